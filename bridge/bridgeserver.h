#pragma once

#include "bridgesettings.h"
#include "callgate.h"
#include "originpolicy.h"
#include "waitinglimit.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QThread>

class PageSocketServer;
class QTcpServer;
class QTcpSocket;
class ReaderHost;
class Session;

// The loopback bridge: IDCardReader for web pages over WebSocket, and the
// bridge's own pages over HTTP, on one port of 127.0.0.1 and ::1. A page is
// admitted at the WebSocket handshake only when its Origin is the bridge's
// own or listed in the "Bridge" group; each admitted connection gets an
// IDCardReader of its own in the reader thread.
class BridgeServer : public QObject {
    Q_OBJECT
public:
    explicit BridgeServer(const BridgeSettings& settings, QObject* parent = nullptr);
    ~BridgeServer() override;

    // Listens on `addresses` (both loopback addresses when empty) at `port`
    // (0: one the system picks, the same on every address). Refuses any
    // address but 127.0.0.1 and ::1 before binding anything. Without IPv6 on
    // the machine, ::1 is left out with a warning when it was not asked for.
    bool listen(QList<QHostAddress> addresses, quint16 port);
    // Serves on listening sockets it is handed (a service manager's), each
    // bound to 127.0.0.1 or ::1, all on one port; refuses any other.
    bool adopt(const QList<qintptr>& descriptors);
    QString errorString() const { return error_; }
    quint16 port() const { return port_; }
    QList<QHostAddress> addresses() const;
    // The demo page's address.
    QString pageUrl() const;
    // The origins of the bridge's own pages: http on 127.0.0.1, localhost and [::1].
    QStringList ownOrigins() const;
    int connectionCount() const { return sessions_.size(); }

private:
    bool bind(const QList<QHostAddress>& addresses, quint16 port, bool ipv6Optional);
    void closeListeners();
    void startReaderThread();
    void acceptTcp(QTcpServer* server);
    void acceptWebSockets();
    void answered(int connection, const QString& message, bool call);
    void sessionClosed(int connection);

    BridgeSettings settings_;
    QString error_;
    quint16 port_ = 0;
    QList<QTcpServer*> listeners_;
    PageSocketServer* webSockets_;
    OriginPolicy siteList_;
    QThread readerThread_;
    ReaderHost* host_ = nullptr;
    CallGate gate_;
    WaitingLimit waiting_;
    QHash<int, Session*> sessions_;
    int nextConnection_ = 1;
};
