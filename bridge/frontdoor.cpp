/*
 * Decides what becomes of a newly accepted TCP connection. The constructor checks whose program is
 * at the other end, then lets inspect() look at the incoming bytes until they hold a whole request
 * head. From there the connection either gets one response through answer() and is closed, or
 * leaves through the webSocket signal. The object deletes itself in both cases; the socket is
 * deleted with it unless it was handed on.
 */
#include "frontdoor.h"

#include "logtext.h"
#include "peeruser.h"
#include "requesthead.h"
#include "staticfiles.h"

#include <QDebug>
#include <QTcpSocket>

Frontdoor::Frontdoor(QTcpSocket* socket, quint16 port, QObject* parent)
    : QObject(parent), socket_(socket), port_(port) {
    // At once, while the program that connected certainly still holds its end;
    // another user's connection is dropped before a byte of it is read.
    const PeerUser::Finding peer = PeerUser::of(*socket);
    if (peer.verdict != PeerUser::Verdict::Same) {
        qWarning().noquote()
            << (peer.verdict == PeerUser::Verdict::Other
                    ? QStringLiteral("cardbridge refuses a connection: its program runs as another "
                                     "user (%1)")
                    : QStringLiteral("cardbridge refuses a connection: whose program it is cannot "
                                     "be told (%1)"))
                   .arg(peer.detail);
        // abort() closes without waiting for anything, and the return below comes before any
        // signal is connected, so both objects have to be scheduled for deletion here.
        // deleteLater() because the constructor is still running.
        socket_->abort();
        socket_->deleteLater();
        deleteLater();
        return;
    }
    connect(socket_, &QTcpSocket::readyRead, this, &Frontdoor::inspect);
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(socket_, &QTcpSocket::disconnected, socket_, &QObject::deleteLater);
    timer_.setSingleShot(true);
    // The abort emits disconnected, and the two connections above then delete the socket and this
    // object.
    connect(&timer_, &QTimer::timeout, this, [this] { socket_->abort(); });
    timer_.start(HeadTimeoutMs);
    if (socket_->bytesAvailable() > 0)
        inspect();
}

void Frontdoor::inspect() {
    RequestHead head;
    // peek() leaves the bytes in the socket: an incomplete head is parsed again from its start at
    // the next readyRead, and a handshake is still whole for whoever takes the socket.
    switch (RequestHead::parse(socket_->peek(RequestHead::MaxBytes), &head)) {
    case RequestHead::State::Incomplete:
        return;
    case RequestHead::State::TooLarge:
        answer(StaticFiles::plain(431, "The request head is too large."));
        return;
    case RequestHead::State::Malformed:
        answer(StaticFiles::plain(400, "This is no HTTP request."));
        return;
    case RequestHead::State::Complete:
        break;
    }
    // A site whose name points at this machine (DNS rebinding) gets neither the pages nor a
    // connection.
    if (!head.addressedToLoopback(port_)) {
        qWarning().noquote() << "cardbridge refuses a page: Host is not this machine:"
                             << LogText::quoted(QString::fromLatin1(head.field("host")));
        answer(head.isWebSocketUpgrade()
                   ? StaticFiles::plain(403, "This bridge admits connections to 127.0.0.1, "
                                             "localhost and [::1] only.")
                   : StaticFiles::plain(403, "This bridge serves its pages to 127.0.0.1, "
                                             "localhost and [::1] only."));
        return;
    }
    if (head.isWebSocketUpgrade()) {
        timer_.stop();
        // From here the socket belongs to the signal's receiver. Both its ties to this object and
        // its own deleteLater have to go first, or a later disconnect would delete it under the
        // new owner.
        disconnect(socket_, nullptr, this, nullptr);
        disconnect(socket_, &QTcpSocket::disconnected, socket_, &QObject::deleteLater);
        emit webSocket(socket_);
        deleteLater();
        return;
    }
    answer(StaticFiles::respond(head, port_));
}

void Frontdoor::answer(const QByteArray& response) {
    timer_.stop();
    // Otherwise bytes that arrive after the response would run inspect() again and answer twice.
    disconnect(socket_, &QTcpSocket::readyRead, this, &Frontdoor::inspect);
    // Unread request bytes would turn the close into a reset that can cost
    // the client the response.
    socket_->readAll();
    socket_->write(response);
    // Closes only once the response is written out; disconnected then deletes both objects.
    socket_->disconnectFromHost();
}
