/*
 * Carries one page's requests to the reader thread and the answers back. A message reaching
 * received() is parsed, checked against the bounds and, for a call, the gate; a wrong or refused
 * request is answered on the spot through send(), and one that passes is posted to the ReaderHost.
 * inHand_ holds one size per posted item, so each answered() must match exactly one post, in the
 * same order. Once closing_ is set, nothing more is sent or taken in, and closeGrace_ cuts a
 * connection that lingers.
 */
#include "session.h"

#include "callgate.h"
#include "logtext.h"
#include "pagesocket.h"
#include "protocol.h"
#include "readerhost.h"
#include "waitinglimit.h"

#include <QDebug>
#include <QRegularExpression>

using namespace BridgeProtocol;

namespace {
// A member's name as the page sent it, unless it could disturb the log.
QString loggable(const QString& name) {
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,63}$"));
    return identifier.match(name).hasMatch() ? name
                                             : QStringLiteral("(a name that is no identifier)");
}
} // namespace

Session::Session(int id, PageSocket* socket, CallGate& gate, WaitingLimit& waiting,
                 ReaderHost* host)
    : id_(id), socket_(socket), gate_(gate), waiting_(waiting), host_(host),
      origin_(socket->origin()) {
    // answered() takes one entry off for the hello as well. Its 0 adds no bytes but fills a slot:
    // until it is answered, 63 requests fit beside it, not 64.
    inHand_.enqueue(0); // the hello
    socket_->setParent(this);
    socket_->setMaxMessageBytes(MaxMessageBytes);
    connect(socket_, &PageSocket::textMessageReceived, this, &Session::received);
    connect(socket_, &PageSocket::binaryMessageReceived, this, [this] {
        send(error(QJsonValue::Null,
                   badMessage(QStringLiteral("requests are JSON text, not binary messages"))));
    });
    connect(socket_, &PageSocket::disconnected, this, [this] {
        if (socket_->closeCode() == PageSocket::CloseTooMuchData)
            qWarning().noquote() << "cardbridge closes connection" << id_ << "after a message over"
                                 << MaxMessageBytes << "bytes";
        qInfo().noquote() << "cardbridge connection" << id_ << "closed";
        emit closed(id_);
    });
    closeGrace_.setSingleShot(true);
    connect(&closeGrace_, &QTimer::timeout, socket_, &PageSocket::abort);
    qInfo().noquote() << "cardbridge connection" << id_ << "from" << LogText::loggable(origin_);
    // The lambda runs later in the host's thread, when this session may be gone, so it captures
    // copies and not the session itself.
    ReaderHost* target = host_;
    const QString origin = origin_;
    QMetaObject::invokeMethod(
        target, [target, id, origin] { target->open(id, origin); }, Qt::QueuedConnection);
}

qint64 Session::waitingBytes() const {
    return inHandBytes_ + socket_->bytesToWrite();
}

void Session::answered(const QString& message) {
    // The reader thread answers each connection's requests in the order they came.
    if (!inHand_.isEmpty())
        inHandBytes_ -= inHand_.dequeue();
    // Tested only after the dequeue: an answer with nothing to send still ends its request, and a
    // leftover entry would shift the sizes of those after it.
    if (!message.isEmpty())
        send(message);
}

void Session::send(const QString& message) {
    if (closing_)
        return;
    socket_->sendTextMessage(message);
    overflowing();
}

// Exactly 4,194,304 unsent bytes still pass; one more closes the connection. True also means
// already closing, so received() stops there.
bool Session::overflowing() {
    if (closing_)
        return true;
    const qint64 unsent = socket_->bytesToWrite();
    if (unsent <= MaxUnsentBytes)
        return false;
    closing_ = true;
    qWarning().noquote() << "cardbridge closes connection" << id_ << "with" << unsent
                         << "bytes of answers unread, over" << MaxUnsentBytes;
    socket_->close(PageSocket::ClosePolicyViolated, QStringLiteral("too many answers left unread"));
    // A page that reads nothing never takes the close frame either.
    closeGrace_.start(CloseGraceMs);
    return true;
}

void Session::received(const QString& text) {
    if (overflowing())
        return;
    const Parsed parsed = parse(text);
    if (!parsed.ok) {
        qInfo().noquote() << "cardbridge connection" << id_
                          << "sent a wrong request:" << parsed.error.code;
        send(error(parsed.request.id, parsed.error));
        return;
    }
    const Request& request = parsed.request;
    // The refusals from here on leave inHand_ alone, since the reader thread never sees those
    // requests.
    if (inHand_.size() >= MaxRequestsInHand) {
        send(error(request.id,
                   busy(QStringLiteral("%1 requests of this page wait for their answers; wait "
                                       "for them before sending more")
                            .arg(inHand_.size()))));
        return;
    }
    if (!waiting_.admitsAnother()) {
        send(error(request.id,
                   busy(QStringLiteral("the bridge holds as many requests and unread answers "
                                       "of all pages together as it may; try again in a moment"))));
        return;
    }
    // The gate comes last: a refusal after tryAcquire() had succeeded would leave it held for a
    // call that was never posted.
    if (request.kind == Request::Kind::Call) {
        if (!gate_.tryAcquire(id_)) {
            send(error(request.id,
                       busy(gate_.holder() == id_
                                ? QStringLiteral("the reader is still busy with this page's "
                                                 "last call; call again when it has answered")
                                : QStringLiteral("the reader is busy with another page's "
                                                 "call; try again in a moment"))));
            return;
        }
        // The member's name only: arguments and answers may be personal data.
        qInfo().noquote() << "cardbridge connection" << id_ << "calls" << loggable(request.member);
    }
    // What the request holds while it waits: its text, as parsed.
    const qint64 bytes = qint64(text.size()) * qint64(sizeof(QChar));
    // Counted in UTF-16 units of two bytes, so a text of 1,000 units weighs 2,000. answered()
    // later subtracts this same number.
    inHand_.enqueue(bytes);
    inHandBytes_ += bytes;
    ReaderHost* target = host_;
    const int id = id_;
    QMetaObject::invokeMethod(
        target, [target, id, request] { target->handle(id, request); }, Qt::QueuedConnection);
}
