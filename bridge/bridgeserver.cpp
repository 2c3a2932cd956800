/*
 * Serves pages on loopback TCP sockets and links each admitted WebSocket to a reader host in a
 * second thread. listen() or adopt() opens the sockets and settles the port, and only then are the
 * site list built and the thread started, because the bridge's own origins contain the port. A TCP
 * connection goes to a Frontdoor, a handshake from there to the WebSocket server, and an accepted
 * socket becomes a Session. Answers return by connection number rather than by pointer, so one
 * that comes after its page has gone finds no session and is dropped.
 */
#include "bridgeserver.h"

#include "frontdoor.h"
#include "listenaddress.h"
#include "logtext.h"
#include "pagesocket.h"
#include "readerhost.h"
#include "session.h"
#include "staticfiles.h"

#include <QDebug>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
constexpr int BindAttempts = 10;
} // namespace

BridgeServer::BridgeServer(const BridgeSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings),
      webSockets_(PageSocketServer::create(
          [this](const QString& origin) {
              // Reads siteList_ at each call, so the list that startReaderThread() fills in after
              // construction is the one that counts.
              const bool allowed = siteList_.allows(origin);
              if (!allowed)
                  qWarning().noquote()
                      << "cardbridge refuses a page: origin not allowed:" << LogText::quoted(origin);
              return allowed;
          },
          this)),
      waiting_(settings.maxWaitingBytes) {
    StaticFiles::registerResources();
    readerThread_.setObjectName(QStringLiteral("card reader"));
    connect(webSockets_, &PageSocketServer::newConnection, this, &BridgeServer::acceptWebSockets);
}

// The order matters. Listeners close first so that no connection comes in; sessions_ is emptied
// before the sessions are deleted, so a closed signal sent meanwhile finds nothing in
// sessionClosed() and deletes nothing twice; and waiting_ drops its entries while the sessions
// still exist.
BridgeServer::~BridgeServer() {
    closeListeners();
    const QList<Session*> sessions = sessions_.values();
    sessions_.clear();
    for (Session* session : sessions)
        waiting_.remove(session);
    qDeleteAll(sessions);
    // A call still running ends first: the device is never dropped mid-exchange.
    readerThread_.quit();
    readerThread_.wait();
}

bool BridgeServer::listen(QList<QHostAddress> addresses, quint16 port) {
    for (const QHostAddress& address : addresses) {
        if (!ListenAddress::allowed(address)) {
            error_ = ListenAddress::refusal(address.toString());
            return false;
        }
    }
    // Must be noted before the defaults replace the empty list: an address asked for by name has
    // to work, a default ::1 need not.
    const bool ipv6Optional = addresses.isEmpty();
    if (addresses.isEmpty())
        addresses = ListenAddress::defaults();
    // Port 0: the first address gets a free port, which another address may
    // already have in use; then try again with another.
    for (int attempt = 0; attempt < BindAttempts; ++attempt) {
        if (bind(addresses, port, ipv6Optional)) {
            startReaderThread();
            return true;
        }
        // A fixed port is tried once; another attempt would ask for the same one.
        if (port != 0)
            break;
    }
    return false;
}

bool BridgeServer::adopt(const QList<qintptr>& descriptors) {
    closeListeners();
    for (const qintptr descriptor : descriptors) {
        auto* server = new QTcpServer(this);
        // Listed before it is checked, so that closeListeners() below also deletes a refused
        // server. The first server is then compared with its own port, and each later one with the
        // first: 17400 followed by 17401 is refused.
        listeners_ << server;
        if (!server->setSocketDescriptor(descriptor)) {
            error_ = QStringLiteral("cannot serve on the socket passed as descriptor %1: %2")
                         .arg(descriptor)
                         .arg(server->errorString());
        } else if (!ListenAddress::allowed(server->serverAddress())) {
            error_ = ListenAddress::refusal(
                ListenAddress::withPort(server->serverAddress(), server->serverPort()));
        } else if (server->serverPort() != listeners_.first()->serverPort()) {
            error_ = QStringLiteral("the sockets passed listen on different ports (%1 and %2)")
                         .arg(listeners_.first()->serverPort())
                         .arg(server->serverPort());
        } else {
            connect(server, &QTcpServer::newConnection, this,
                    [this, server] { acceptTcp(server); });
            continue;
        }
        // Reached by a refused socket only, as a good one continues the loop. The error text is
        // already built, since it reads from servers deleted here.
        closeListeners();
        return false;
    }
    if (listeners_.isEmpty()) {
        error_ = QStringLiteral("no socket was passed");
        return false;
    }
    port_ = listeners_.first()->serverPort();
    startReaderThread();
    return true;
}

bool BridgeServer::bind(const QList<QHostAddress>& addresses, quint16 port, bool ipv6Optional) {
    closeListeners();
    for (const QHostAddress& address : addresses) {
        auto* server = new QTcpServer(this);
        // The first address takes the port asked for, the later ones the port it really got: with
        // 0 the system may give 50123, and ::1 is then asked for 50123 too.
        if (!server->listen(address, listeners_.isEmpty() ? port : port_)) {
            // A port in use is no sign of missing IPv6. It fails the whole bind, so that listen()
            // can try another free port when it was given 0.
            const bool noIpv6 = address.protocol() == QAbstractSocket::IPv6Protocol &&
                                server->serverError() != QAbstractSocket::AddressInUseError;
            // Needs a listener already open, so skipping ::1 cannot leave the bridge with no
            // address at all.
            if (noIpv6 && ipv6Optional && !listeners_.isEmpty()) {
                qWarning().noquote() << "cardbridge cannot listen on ::1, only on 127.0.0.1:"
                                     << server->errorString();
                delete server;
                continue;
            }
            error_ = QStringLiteral("cannot listen on %1: %2")
                         .arg(ListenAddress::withPort(address, listeners_.isEmpty() ? port : port_),
                              server->errorString());
            delete server;
            closeListeners();
            return false;
        }
        if (listeners_.isEmpty())
            port_ = server->serverPort();
        connect(server, &QTcpServer::newConnection, this, [this, server] { acceptTcp(server); });
        listeners_ << server;
    }
    return true;
}

void BridgeServer::closeListeners() {
    qDeleteAll(listeners_);
    listeners_.clear();
}

QList<QHostAddress> BridgeServer::addresses() const {
    QList<QHostAddress> list;
    for (const QTcpServer* server : listeners_)
        list << server->serverAddress();
    return list;
}

QString BridgeServer::pageUrl() const {
    const QList<QHostAddress> list = addresses();
    return list.isEmpty()
               ? QString()
               : QStringLiteral("http://%1/").arg(ListenAddress::withPort(list.first(), port_));
}

QStringList BridgeServer::ownOrigins() const {
    const QString port = QString::number(port_);
    // A browser's Origin keeps the host as it was typed, so the same page can come under any of
    // these three.
    return {"http://127.0.0.1:" + port, "http://localhost:" + port, "http://[::1]:" + port};
}

void BridgeServer::startReaderThread() {
    QStringList entries = ownOrigins();
    if (settings_.allowedOrigins)
        entries << *settings_.allowedOrigins;
    siteList_ = OriginPolicy(entries);
    for (const QString& entry : siteList_.invalidEntries())
        qWarning().noquote() << "cardbridge ignores an allowedOrigins entry, not an origin:"
                             << entry;
    // Created without a parent, because an object with one cannot be moved to another thread.
    host_ = new ReaderHost(siteList_, settings_.cardImageQuality, settings_.readerIdleCloseMs);
    host_->moveToThread(&readerThread_);
    // Deletes the host as its thread finishes; the destructor's quit() and wait() bring that
    // about.
    connect(&readerThread_, &QThread::finished, host_, &QObject::deleteLater);
    // The host lives in the other thread, so its signal is queued and answered() runs in the
    // server's thread; gate_ and sessions_ therefore need no lock here.
    connect(host_, &ReaderHost::answered, this, &BridgeServer::answered);
    readerThread_.start();
}

void BridgeServer::acceptTcp(QTcpServer* server) {
    // One newConnection signal may stand for several connections, so all that are pending are
    // taken.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        auto* door = new Frontdoor(socket, port_, this);
        connect(door, &Frontdoor::webSocket, this,
                [this](QTcpSocket* handshake) { webSockets_->handleConnection(handshake); });
    }
}

void BridgeServer::acceptWebSockets() {
    while (PageSocket* socket = webSockets_->nextPendingConnection()) {
        // Numbers count up and are not given out again when a page leaves, so a late answer cannot
        // reach a newer connection.
        const int id = nextConnection_++;
        auto* session = new Session(id, socket, gate_, waiting_, host_);
        session->setParent(this);
        sessions_.insert(id, session);
        waiting_.add(session);
        connect(session, &Session::closed, this, &BridgeServer::sessionClosed);
    }
}

void BridgeServer::answered(int connection, const QString& message, bool call) {
    // Comes before the session lookup and does not depend on it. If connection 3 closes during its
    // call, sessionClosed() leaves the gate held, and the call's answer frees it here although
    // session 3 is gone.
    if (call && gate_.holder() == connection)
        gate_.release();
    if (Session* session = sessions_.value(connection))
        session->answered(message);
}

void BridgeServer::sessionClosed(int connection) {
    // Taking the entry out makes a second signal for the same connection do nothing.
    Session* session = sessions_.take(connection);
    if (!session)
        return;
    waiting_.remove(session);
    // The session is still emitting the signal that led here, so it is deleted later from the
    // event loop.
    session->deleteLater();
    ReaderHost* host = host_;
    // Queued so that close() runs in the reader thread, after any call in progress there. The
    // lambda copies the host pointer and the number and does not touch the server.
    QMetaObject::invokeMethod(
        host, [host, connection] { host->close(connection); }, Qt::QueuedConnection);
}
