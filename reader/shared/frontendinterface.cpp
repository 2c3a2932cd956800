/*
 * Wraps outgoing messages as compact JSON and turns received text into a signal, while the count
 * of unsent bytes shows whether the service still reads. Above HeldUnsentBytes a PING goes
 * unanswered and received data no longer counts as life; above MaxUnsentBytes the queued check
 * drops the connection. Peer messages carry the token last given to setSessionToken.
 */
#include "frontendinterface.h"

#include "jsontext.h"
#include "logtext.h"
#include "readerlog.h"
#include "servicemessages.h"

#include <QJsonDocument>

namespace {
// Enough to tell the kind of message; the rest may be personal data.
constexpr int LoggedMessageChars = 24;
} // namespace

FrontEndInterface::FrontEndInterface(QObject* parent) : QObject(parent) {}

FrontEndInterface::~FrontEndInterface() = default;

void FrontEndInterface::sendPeerMessage(const QString& to, const QVariantMap& msg) {
    sendPeerMessage(to, QJsonObject::fromVariantMap(msg));
}

void FrontEndInterface::sendPeerMessage(const QString& to, const QJsonObject& msg) {
    sendJsonMessage(ServiceMessages::envelope(to, sessionToken, msg));
}

void FrontEndInterface::sendPong() {
    if (!serviceTakesWhatIsSent()) {
        // Warns once per stretch of withheld answers; the next PONG that is sent arms the warning
        // again.
        if (!pongsWithheld)
            qCWarning(readerLog).nospace().noquote()
                << "service not reading: PING left unanswered, " << unsentBytes()
                << " bytes wait to be sent";
        pongsWithheld = true;
        return;
    }
    pongsWithheld = false;
    sendMessage(ServiceMessages::pongFrame());
}

// With this answer of 0 neither limit is ever reached.
qint64 FrontEndInterface::unsentBytes() const {
    return 0;
}

bool FrontEndInterface::serviceTakesWhatIsSent() const {
    return unsentBytes() <= HeldUnsentBytes;
}

// Compares with the previous call and stores the new count, so it should run once per received
// message. After 500 unsent bytes, 300 counts as life, but 300 again does not; 0 always does.
bool FrontEndInterface::receivedCountsAsLife() {
    const qint64 unsent = unsentBytes();
    const bool taking = unsent == 0 || unsent < unsentAtLastMessage;
    unsentAtLastMessage = unsent;
    return taking && unsent <= HeldUnsentBytes;
}

void FrontEndInterface::watchUnsent() {
    if (unsentCheckQueued)
        return;
    // Queued: after what the transport itself queued for the data just received (its answers to
    // WebSocket pings), and outside the relay's handling of a message, which a disconnection in
    // the middle would leave half done.
    unsentCheckQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the early return, so later calls can queue a new check.
            unsentCheckQueued = false;
            const qint64 unsent = unsentBytes();
            if (unsent <= MaxUnsentBytes)
                return;
            qCWarning(readerLog).nospace().noquote()
                << "service not reading: " << unsent << " bytes wait to be sent, over "
                << MaxUnsentBytes << ", connection dropped";
            dropConnection();
        },
        Qt::QueuedConnection);
}

void FrontEndInterface::dropConnection() {}

void FrontEndInterface::setSessionToken(const QString& token) {
    sessionToken = token;
}

void FrontEndInterface::sendJsonMessage(const QJsonObject& obj) {
    const QByteArray text = QJsonDocument(obj).toJson(QJsonDocument::Compact);
    sendMessage(QString::fromUtf8(text).toLocal8Bit());
}

void FrontEndInterface::sendJsonMessage(const QVariantMap& map) {
    sendJsonMessage(QJsonObject::fromVariantMap(map));
}

void FrontEndInterface::deliverText(const QString& message) {
    qCDebug(readerLog).nospace().noquote()
        << "received:" << LogText::loggable(message.left(LoggedMessageChars)) << "...";
    // The signal goes out even when parsing leaves an empty object, so receivers have to cope with
    // missing keys.
    QJsonObject obj = JsonText::parse(message.toUtf8()).object();
    emit signalJsonMsgReceived(obj);
}
