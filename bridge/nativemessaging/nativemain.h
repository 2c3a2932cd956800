#pragma once

#include <QStringList>

// `cardbridge --native-messaging`: the host a browser starts for the card
// reader extension. `arguments` are the ones after the option, as the browser
// gives them. Needs the application object; returns the exit code.
namespace NativeMessaging {
int run(const QStringList& arguments);
}
