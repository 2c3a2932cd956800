#pragma once

#include <QCoreApplication>

// cardbridge's own messages (help, usage, settings warnings), in the user's
// language: BridgeText::tr("...") in the sources, tools/translations/cardbridge_*.ts.
struct BridgeText {
    Q_DECLARE_TR_FUNCTIONS(cardbridge)
};
