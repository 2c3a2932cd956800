/*
 * Registers the compiled-in card images and picks a Qt platform for machines without a display.
 */
#include "cardres.h"

#include <QByteArray>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initCardResources() {
    Q_INIT_RESOURCE(cardres);
}

namespace CardRes {

void init() {
    initCardResources();
}

void preferOffscreenWithoutDisplay() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Must run before the application object exists, since Qt picks its platform then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
#endif
}

} // namespace CardRes
