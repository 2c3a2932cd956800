/*
 * Runs WebSocket connections over plain TCP sockets. The server half answers the handshake and
 * keeps each accepted page until nextPendingConnection() hands it out; the socket half feeds
 * received bytes to the WebSocketReader and turns its events into signals or reply frames.
 * closeSent_ stops messages in both directions, while closeReceived_ ends the reading. closeGrace_
 * aborts the connection if the peer leaves either closing step hanging.
 */
#include "tcppagesocket.h"

#include "requesthead.h"
#include "websockethandshake.h"

#include <QTcpSocket>

using namespace WebSocketFrames;

TcpPageSocket::TcpPageSocket(QTcpSocket* socket, const QString& origin)
    : socket_(socket), origin_(origin), reader_(DefaultMaxMessageBytes) {
    socket_->setParent(this);
    // What the reader cannot take yet stays in the kernel.
    socket_->setReadBufferSize(4 * ReadChunkBytes);
    connect(socket_, &QTcpSocket::readyRead, this, &TcpPageSocket::readFrames);
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        closeGrace_.stop();
        emit disconnected();
    });
    closeGrace_.setSingleShot(true);
    connect(&closeGrace_, &QTimer::timeout, this, &TcpPageSocket::abort);
    // Frames sent right behind the handshake wait until the owner has connected.
    QMetaObject::invokeMethod(this, &TcpPageSocket::readFrames, Qt::QueuedConnection);
}

void TcpPageSocket::sendTextMessage(const QString& text) {
    if (closeSent_ || socket_->state() != QAbstractSocket::ConnectedState)
        return;
    socket_->write(encode(Text, text.toUtf8()));
}

void TcpPageSocket::close(CloseCode code, const QString& reason) {
    sendClose(code, reason);
}

void TcpPageSocket::abort() {
    socket_->abort();
}

qint64 TcpPageSocket::bytesToWrite() const {
    return socket_->bytesToWrite();
}

void TcpPageSocket::sendClose(quint16 code, const QString& reason) {
    if (closeSent_)
        return;
    // Set even without a connection, so the first code stays in closeCode_ whatever closes follow.
    closeSent_ = true;
    closeCode_ = code;
    if (socket_->state() != QAbstractSocket::ConnectedState)
        return;
    socket_->write(encode(Close, closePayload(code, reason)));
    // The peer answers with its close frame, upon which the connection ends.
    closeGrace_.start(CloseGraceMs);
}

void TcpPageSocket::readFrames() {
    // A receiver of the signals handle() emits may delete this object; the loop tests the pointer
    // before it touches a member again.
    const QPointer<TcpPageSocket> alive(this);
    WebSocketReader::Event event;
    while (alive && !closeReceived_) {
        if (reader_.next(&event)) {
            handle(event);
            continue;
        }
        if (socket_->bytesAvailable() <= 0)
            return;
        // Reached only when next() has no event left to give, so buffered frames are handled
        // before another 16 KiB comes in.
        reader_.append(socket_->read(ReadChunkBytes));
    }
}

void TcpPageSocket::handle(const WebSocketReader::Event& event) {
    using Kind = WebSocketReader::Event::Kind;
    switch (event.kind) {
    case Kind::Text:
        // Messages are dropped once our close is sent, but reading goes on to find the peer's
        // close frame.
        if (!closeSent_)
            emit textMessageReceived(event.text);
        break;
    case Kind::Binary:
        if (!closeSent_)
            emit binaryMessageReceived(event.data);
        break;
    case Kind::Ping:
        if (!closeSent_)
            socket_->write(encode(Pong, event.data));
        break;
    case Kind::Pong:
        break;
    case Kind::Close:
        closeReceived_ = true;
        if (!closeSent_) {
            closeSent_ = true;
            closeCode_ = event.code;
            // The no-status code stands for a close frame without a code and may not be sent
            // itself, so the reply is empty too.
            socket_->write(encode(Close, event.code == CloseNoStatusCode
                                             ? QByteArray()
                                             : closePayload(event.code, QString())));
        }
        // The server ends the TCP connection once both close frames are sent.
        closeGrace_.start(CloseGraceMs);
        // The timer is started first because this call can emit disconnected at once, and that
        // handler stops it.
        socket_->disconnectFromHost();
        break;
    case Kind::Failure:
        sendClose(event.code, event.failure);
        break;
    }
}

TcpPageSocketServer::TcpPageSocketServer(OriginCheck check, QObject* parent)
    : PageSocketServer(parent), check_(std::move(check)) {}

void TcpPageSocketServer::handleConnection(QTcpSocket* socket) {
    RequestHead head;
    const QByteArray bytes = socket->peek(RequestHead::MaxBytes);
    const bool complete = RequestHead::parse(bytes, &head) == RequestHead::State::Complete;
    const WebSocketHandshake::Answer answer =
        complete
            ? WebSocketHandshake::answer(head, check_(QString::fromUtf8(head.field("origin"))))
            : WebSocketHandshake::Answer{false, "HTTP/1.1 400 Bad Request\r\n"
                                                "Content-Length: 0\r\nConnection: close\r\n\r\n"};
    if (!answer.accepted) {
        // Unread request bytes would turn the close into a reset that can
        // cost the client the response.
        socket->readAll();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->write(answer.response);
        socket->disconnectFromHost();
        // Already unconnected means the signal may have passed before the connect above, so
        // deletion is asked for here too; asking twice does no harm.
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
        return;
    }
    // Takes the head alone: with the blank line found at 200, 204 bytes go, and frames sent behind
    // it stay for readFrames().
    socket->read(bytes.indexOf("\r\n\r\n") + 4);
    socket->write(answer.response);
    auto* page = new TcpPageSocket(socket, QString::fromUtf8(head.field("origin")));
    page->setParent(this);
    pending_ << page;
    emit newConnection();
}

PageSocket* TcpPageSocketServer::nextPendingConnection() {
    while (!pending_.isEmpty()) {
        TcpPageSocket* page = pending_.takeFirst();
        if (!page)
            continue;
        // Until here the server owned the page; now the caller does.
        page->setParent(nullptr);
        return page;
    }
    return nullptr;
}
