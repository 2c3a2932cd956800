#pragma once

#include <QString>
#include <QStringList>

// Which extension the browser started the host for. The browser names it in
// the arguments, which a web page cannot influence:
//   Chromium: chrome-extension://ID/ [--parent-window=N on Windows]
//   Firefox:  /path/of/the/host/manifest.json EXTENSION_ID
// The host serves only the product's own extension.
namespace NativeCaller {

// The extension's id in Chromium and Edge, fixed by the public key in its
// manifest: the tree's key, or the deployer's (CARDBRIDGE_EXTENSION_PUBLIC_KEY).
#ifdef CARDBRIDGE_CHROMIUM_EXTENSION_ID
constexpr const char* ChromiumExtensionId = CARDBRIDGE_CHROMIUM_EXTENSION_ID;
#else
constexpr const char* ChromiumExtensionId = "fipcgpemdpmbohnhmlaombgabfcfjbbm";
#endif
// Its id in Firefox (browser_specific_settings.gecko.id).
constexpr const char* FirefoxExtensionId = "reader@cardbridge.org";

struct Check {
    bool ok = false;
    QString caller; // the extension as the browser named it
    QString error;  // why it was refused, one line
};

// `arguments`: the program's arguments after --native-messaging.
Check check(const QStringList& arguments);

} // namespace NativeCaller
