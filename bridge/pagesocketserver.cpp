// The WebSocket implementation of this build: Qt WebSockets where it was
// found, else (or when CARDBRIDGE_OWN_WEBSOCKETS asks for it) the bridge's own.
#include "pagesocket.h"

#ifdef CARDBRIDGE_OWN_WEBSOCKETS
#include "tcppagesocket.h"
using Implementation = TcpPageSocketServer;
#else
#include "qtpagesocket.h"
using Implementation = QtPageSocketServer;
#endif

PageSocketServer* PageSocketServer::create(OriginCheck check, QObject* parent) {
    return new Implementation(std::move(check), parent);
}
