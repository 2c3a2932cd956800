/*
 * Creates the transport compiled in for the platform and passes it the given parent.
 */
#include "frontendfactory.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "winhttpfrontend.h"
#else
#include "websocketfrontend.h"
#endif

FrontEndInterface* createFrontEnd(QObject* parent) {
#ifdef Q_OS_WIN
    return new WinHttpFrontend(parent);
#else
    return new WebsocketFrontend(parent);
#endif
}
