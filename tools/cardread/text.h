#pragma once

#include <QCoreApplication>

// cardread's own messages (causes, help, warnings), in the user's language:
// Text::tr("...") in the sources, translations/cardread_*.ts beside them.
struct Text {
    Q_DECLARE_TR_FUNCTIONS(cardread)
};
