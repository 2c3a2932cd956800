/*
 * Adapts Qt's WebSocket classes to the PageSocket interfaces. The server is handed TCP connections
 * that are already accepted, lets QWebSocketServer do the handshake, asks the origin check during
 * it, and wraps each finished connection in a QtPageSocket. From then on the wrapper passes calls
 * down to its socket and the socket's signals up.
 */
#include "qtpagesocket.h"

#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>

QtPageSocket::QtPageSocket(QWebSocket* socket) : socket_(socket) {
    // Replaces the parent the socket had, so that it is destroyed with this wrapper.
    socket_->setParent(this);
    connect(socket_, &QWebSocket::textMessageReceived, this, &PageSocket::textMessageReceived);
    connect(socket_, &QWebSocket::binaryMessageReceived, this, &PageSocket::binaryMessageReceived);
    connect(socket_, &QWebSocket::disconnected, this, &PageSocket::disconnected);
}

QString QtPageSocket::origin() const {
    return socket_->origin();
}

void QtPageSocket::setMaxMessageBytes(qint64 bytes) {
    // Both limits are needed, as a message may come in one frame or several. The size must not be
    // negative: the unsigned cast would make it huge.
    socket_->setMaxAllowedIncomingMessageSize(quint64(bytes));
    socket_->setMaxAllowedIncomingFrameSize(quint64(bytes));
}

void QtPageSocket::sendTextMessage(const QString& text) {
    socket_->sendTextMessage(text);
}

void QtPageSocket::close(CloseCode code, const QString& reason) {
    socket_->close(QWebSocketProtocol::CloseCode(code), reason);
}

void QtPageSocket::abort() {
    socket_->abort();
}

qint64 QtPageSocket::bytesToWrite() const {
    return socket_->bytesToWrite();
}

quint16 QtPageSocket::closeCode() const {
    return quint16(socket_->closeCode());
}

QtPageSocketServer::QtPageSocketServer(OriginCheck check, QObject* parent)
    : PageSocketServer(parent),
      server_(QStringLiteral("cardbridge"), QWebSocketServer::NonSecureMode) {
    connect(&server_, &QWebSocketServer::originAuthenticationRequired, this,
            [check](QWebSocketCorsAuthenticator* authenticator) {
                // The verdict must be given before this handler returns, as the server reads it
                // right after the signal.
                authenticator->setAllowed(check(authenticator->origin()));
            });
    connect(&server_, &QWebSocketServer::newConnection, this, &PageSocketServer::newConnection);
}

void QtPageSocketServer::handleConnection(QTcpSocket* socket) {
    server_.handleConnection(socket);
}

PageSocket* QtPageSocketServer::nextPendingConnection() {
    QWebSocket* socket = server_.nextPendingConnection();
    // The wrapper has no parent, so the caller must delete it. Null means no connection is
    // waiting.
    return socket ? new QtPageSocket(socket) : nullptr;
}
