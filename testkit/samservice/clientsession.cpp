/*
 * Plays the service's side of one WebSocket connection: it answers logins, assigns and binds a SAM
 * unit, relays messages to and from that unit, and checks the client's final read report. Incoming
 * frames are recorded on arrival and then pass through a delay queue to the command handlers;
 * answers pass through the same queue on their way out. A client is expected to log in, ask for a
 * unit, bind it, read through it and report the result, and each step depends on state left by the
 * earlier ones. Deviations are recorded as protocol errors, often without stopping the exchange,
 * while the settings decide whether a request is accepted, refused or left unanswered.
 */
#include "clientsession.h"

#include "jsontext.h"
#include "samservice.h"
#include "samunit.h"
#include "servicemessages.h"

#include <QDebug>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace SamService {

using namespace ServiceMessages;

namespace {
constexpr int TextBlockChars = 128;

// The handlers compare this list with a literal one, and list comparison depends on order. Their
// expected keys must therefore be written in the same sorted order, with capitals before small
// letters.
QStringList sortedKeys(const QJsonObject& object) {
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

QString keysText(const QJsonObject& object) {
    return QLatin1Char('{') + sortedKeys(object).join(QLatin1Char(',')) + QLatin1Char('}');
}

// A field of the base message's text block, as a reader's getter returns it (trimmed).
QString textField(const QByteArray& baseMessage, int first, int count) {
    // The first six bytes are a header, of which only the text length in the first two is used
    // here.
    if (baseMessage.size() < 6)
        return QString();
    // The length is big-endian, unlike the text itself: 01 00 means 256 bytes, which is 128
    // characters. Larger values are capped to the text block, and mid() copes with a message
    // shorter than it claims.
    const int textLength = (uchar(baseMessage.at(0)) << 8) | uchar(baseMessage.at(1));
    const QByteArray block = baseMessage.mid(6, qMin(textLength, TextBlockChars * 2));
    QString text;
    // Two bytes make one character, low byte first: 2D 4E becomes 0x4E2D. A single byte left over
    // at the end is ignored.
    for (int i = 0; i + 1 < block.size(); i += 2) // UCS-2, little-endian
        text += QChar(ushort(uchar(block.at(i)) | uchar(block.at(i + 1)) << 8));
    return text.mid(first, count).trimmed();
}
} // namespace

// Takes ownership of the socket and connects its signals before anything is sent. Pushes meant for
// the moment of connecting come last, when the clock and the timers they rely on are ready.
ClientSession::ClientSession(Service* service, QWebSocket* socket, int id)
    : QObject(service), service_(service), socket_(socket), id_(id), pingTimer_(new QTimer(this)),
      queueTimer_(new QTimer(this)) {
    socket_->setParent(this);
    clock_.start();
    queueTimer_->setSingleShot(true);
    // A coarse timer may be off by some percent, which would blur the configured delay.
    queueTimer_->setTimerType(Qt::PreciseTimer);
    connect(queueTimer_, &QTimer::timeout, this, &ClientSession::runDue);
    connect(pingTimer_, &QTimer::timeout, this, &ClientSession::onPingTimer);
    connect(socket_, &QWebSocket::textMessageReceived, this, &ClientSession::onText);
    connect(socket_, &QWebSocket::binaryMessageReceived, this, &ClientSession::onBinary);
    connect(socket_, &QWebSocket::disconnected, this, &ClientSession::onDisconnected);
    // Notes that the connection is closing in an orderly way; onDisconnected uses it to decide
    // whether a close code exists.
    connect(socket_, &QWebSocket::aboutToClose, this, [this] { closeFrame_ = true; });
    service_->recordEvent(id_, QStringLiteral("connected"));
    qInfo().nospace().noquote() << "samservice: client " << id_ << " connected from "
                                << socket_->peerAddress().toString();
    restartPing();
    pushes(Push::At::Connect);
}

ClientSession::~ClientSession() {
    // The socket is a child and is destroyed after this destructor has run. Without the
    // disconnect, its last signals could reach a session that is already half gone.
    socket_->disconnect(this);
    releaseUnit();
}

void ClientSession::restartPing() {
    if (service_->settings().pingMs > 0)
        pingTimer_->start(service_->settings().pingMs);
    else
        pingTimer_->stop();
}

// Runs a step after the configured delay, keeping the order of calls. With no delay and nothing
// waiting it runs at once, but behind waiting steps it has to queue, or it would overtake them.
// Receiving and sending both go through here, so with a delay of 200 ms a message that arrives at
// 1000 is handled at 1200 and its answer leaves at about 1400.
void ClientSession::later(std::function<void()> step) {
    const int delay = service_->settings().delayMs;
    if (delay <= 0 && queue_.empty()) {
        step();
        return;
    }
    queue_.push_back({clock_.elapsed() + delay, std::move(step)});
    // The timer is set for the front entry. If it is already running it serves an earlier step,
    // and runDue starts it again for the rest.
    if (!queueTimer_->isActive())
        queueTimer_->start(int(qMax<qint64>(0, queue_.front().due - clock_.elapsed())));
}

// Looks at the front of the queue alone, so a step queued with a shorter delay still waits for
// those before it.
void ClientSession::runDue() {
    while (!queue_.empty() && queue_.front().due <= clock_.elapsed()) {
        // The step is moved out and removed before it runs, because it may append to the queue or,
        // by ending the connection, clear it.
        const std::function<void()> step = std::move(queue_.front().step);
        queue_.pop_front();
        step();
    }
    if (!queue_.empty())
        queueTimer_->start(int(qMax<qint64>(0, queue_.front().due - clock_.elapsed())));
}

void ClientSession::sendJson(const QJsonObject& message) {
    sendText(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

// A positive `frameSize` applies to this message alone; zero or less keeps the socket's usual
// size.
void ClientSession::sendText(const QString& text, int frameSize) {
    later([this, text, frameSize] {
        // Checked when the step runs, since the connection may have ended during the delay. A
        // message that is not sent is not recorded either.
        if (socket_->state() != QAbstractSocket::ConnectedState)
            return;
        // The frame size is a lasting setting of the socket, so it is put back after the message.
        const quint64 usual = socket_->outgoingFrameSize();
        if (frameSize > 0)
            socket_->setOutgoingFrameSize(quint64(frameSize));
        socket_->sendTextMessage(text);
        socket_->setOutgoingFrameSize(usual);
        service_->recordMessage(id_, false, false, text.toUtf8());
    });
}

void ClientSession::sendBinary(const QByteArray& bytes) {
    later([this, bytes] {
        if (socket_->state() != QAbstractSocket::ConnectedState)
            return;
        socket_->sendBinaryMessage(bytes);
        service_->recordMessage(id_, false, true, bytes);
    });
}

// Counts the PING as unanswered before it enters the delay queue; onBinary counts it down when the
// PONG is handled.
void ClientSession::sendPing() {
    ++pingsSent_;
    ++pingsUnanswered_;
    sendJson({{Key::Cmd, Cmd::Ping}});
}

// The previous PING has had one full interval to be answered. The count is reset after the
// complaint, so a missing PONG is reported once and not again at each later tick.
void ClientSession::onPingTimer() {
    if (pingsUnanswered_ > 0)
        protocolError(QStringLiteral("no PONG to PING %1").arg(pingsSent_));
    pingsUnanswered_ = 0;
    sendPing();
}

void ClientSession::push(const Push& push) {
    switch (push.send) {
    case Push::Send::Control:
        sendJson({{Key::Cmd, Cmd::Control}, {Key::Action, push.action}});
        break;
    case Push::Send::UnknownCmd:
        sendJson({{Key::Cmd, "SERVICE_NOTICE"}, {"text", "maintenance at midnight"}});
        break;
    case Push::Send::NotJson:
        sendText(QStringLiteral("this is not JSON"));
        break;
    case Push::Send::Binary:
        // A PING as a binary frame: the client reads text frames only, so no PONG may follow.
        sendBinary(
            QJsonDocument(QJsonObject{{Key::Cmd, Cmd::Ping}}).toJson(QJsonDocument::Compact));
        break;
    case Push::Send::Ping:
        sendPing();
        break;
    }
}

void ClientSession::pushes(Push::At at) {
    for (const Push& push : service_->settings().pushes) {
        // The loop variable hides the method of the same name, hence this->push.
        if (push.at == at)
            this->push(push);
    }
}

// Ends the connection without a close frame. The flag is set before abort(), which can emit the
// disconnected signal before it returns.
void ClientSession::drop() {
    dropped_ = true;
    socket_->abort();
}

void ClientSession::close(int code) {
    socket_->close(QWebSocketProtocol::CloseCode(code));
}

// Does its work once, however often it is called. Steps still queued are discarded, so no message
// is handled or sent after the end, and the unit becomes free for other clients. The recorded code
// is -1 when no close frame was exchanged.
void ClientSession::onDisconnected() {
    if (closing_)
        return;
    closing_ = true;
    pingTimer_->stop();
    queueTimer_->stop();
    queue_.clear();
    releaseUnit();
    // Without a close frame (an abort, a dropped connection) there is no close code.
    // (Aborting emits aboutToClose as well.)
    closeFrame_ = closeFrame_ && !dropped_;
    const int code = closeFrame_ ? int(socket_->closeCode()) : -1;
    service_->recordEvent(id_, QStringLiteral("disconnected"), code);
    qInfo().nospace().noquote() << "samservice: client " << id_ << " disconnected"
                                << (closeFrame_ ? ", close code " + QString::number(code)
                                                : QStringLiteral(" without a close frame"));
    emit closed(id_);
}

void ClientSession::onText(const QString& text) {
    // Recorded on arrival and before parsing, so the log also keeps frames that turn out to be
    // malformed, and its times do not include the delay.
    service_->recordMessage(id_, true, false, text.toUtf8());
    later([this, text] {
        const QJsonDocument document = JsonText::parse(text.toUtf8());
        if (!document.isObject()) {
            protocolError(QStringLiteral("a text frame that is not a JSON object"));
            return;
        }
        handle(document.object());
    });
}

// The one binary frame accepted from a client is the exact PONG. Each PONG settles one open PING,
// and the count never drops below zero here.
void ClientSession::onBinary(const QByteArray& bytes) {
    service_->recordMessage(id_, true, true, bytes);
    later([this, bytes] {
        if (bytes != pongFrame()) {
            protocolError(QStringLiteral("a binary frame that is not PONG: %1")
                              .arg(QString::fromLatin1(bytes.toHex(' '))));
            return;
        }
        if (pingsUnanswered_ == 0)
            protocolError(QStringLiteral("PONG without a PING"));
        else
            --pingsUnanswered_;
    });
}

void ClientSession::protocolError(const QString& text) {
    service_->addProtocolError(id_, text);
}

// Dispatches by command. Login and PONG are looked at before the login check, because a client
// must be able to send both while not logged in: PINGs already run from the moment of connecting.
void ClientSession::handle(const QJsonObject& message) {
    const QString cmd = message.value(Key::Cmd).toString();
    if (cmd == Cmd::Login) {
        login(message);
    } else if (cmd == Cmd::Pong) {
        protocolError(QStringLiteral("PONG as a text frame"));
        // The PONG is in the wrong kind of frame but still settles the PING, so the same mistake
        // is not reported a second time as a missing answer.
        pingsUnanswered_ = qMax(0, pingsUnanswered_ - 1);
    } else if (!loggedIn_) {
        protocolError(QStringLiteral("%1 before a login").arg(cmd));
        // Requests that have an answer are refused with one, so that the client is not left
        // waiting; other commands before a login are just recorded.
        const int refusal = service_->settings().refusalCode;
        if (cmd == Cmd::GetSamvServer)
            sendJson({{Key::Cmd, Cmd::GetSamvServerAnswer},
                      {Key::ResultCode, refusal},
                      {Key::DeviceToken, QString()},
                      {Key::DeviceMac, QString()}});
        else if (cmd == Cmd::Message)
            sendJson({{Key::Cmd, Cmd::MessageAnswer}, {Key::ResultCode, refusal}});
    } else if (cmd == Cmd::GetSamvServer) {
        getSamvServer();
    } else if (cmd == Cmd::Message) {
        peerMessage(message);
    } else if (cmd == Cmd::ReadResult) {
        readResult(message);
    } else {
        protocolError(QStringLiteral("unknown cmd \"%1\"").arg(cmd));
    }
}

// Wrong keys are recorded but do not decide the outcome, whereas a wrong role also prevents
// acceptance. A refused login clears the user and the session token, so it ends an earlier
// successful one too.
void ClientSession::login(const QJsonObject& message) {
    const Config& config = service_->settings();
    const QStringList expectedKeys = {QStringLiteral("cmd"), QStringLiteral("name"),
                                      QStringLiteral("pwd"), QStringLiteral("role")};
    if (sortedKeys(message) != expectedKeys)
        protocolError(QStringLiteral("SEND_LOGIN with the keys %1").arg(keysText(message)));
    const QString name = message.value(Key::Name).toString();
    const QString role = message.value(Key::Role).toString();
    if (role != ClientRole)
        protocolError(QStringLiteral("SEND_LOGIN with the role \"%1\"").arg(role));
    // Returns before any state changes: an earlier login and its unit stay as they were.
    if (config.login == Config::Login::Silent) {
        qInfo().nospace().noquote()
            << "samservice: client " << id_ << ": login of " << name << " left unanswered";
        return;
    }
    const QString password = message.value(Key::Pwd).toString();
    bool accepted = false;
    // Any other login setting leaves `accepted` false, so the login is refused.
    if (config.login == Config::Login::Check && role == ClientRole) {
        for (const User& user : config.users)
            accepted = accepted || (user.name == name && user.password == password);
    }
    // A unit belongs to the login under which it was assigned, so a new attempt gives it back,
    // whether accepted or not.
    releaseUnit();
    loggedIn_ = accepted;
    user_ = accepted ? name : QString();
    // The token joins the client number and eight hex digits with leading zeros, for example
    // session-3-0000beef. peerMessage later compares the sender with it.
    sessionToken_ = accepted
                        ? QStringLiteral("session-%1-%2")
                              .arg(id_)
                              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
                        : QString();
    sendJson({{Key::Cmd, Cmd::LoginAnswer},
              {Key::ResultCode, accepted ? 0 : config.refusalCode},
              {Key::SessionToken, sessionToken_}});
    qInfo().nospace().noquote() << "samservice: client " << id_ << ": login of " << name
                                << (accepted ? " accepted" : " refused");
    emit service_->loggedIn(id_, name, accepted);
    // Follows the answer, so the client sees its login accepted before any pushed message.
    if (accepted)
        pushes(Push::At::Login);
}

// Gives the unit back to the service; calling it without a unit does nothing. The signals are
// disconnected first, so nothing the unit emits from then on reaches this client, and being
// assigned the same unit again does not double the connections. The last token, status and data
// are kept, because the read report may come after the release.
void ClientSession::releaseUnit() {
    if (!unit_)
        return;
    unit_->disconnect(this);
    unit_->release();
    unit_ = nullptr;
}

void ClientSession::getSamvServer() {
    // A client holds at most one unit. Releasing the old one first also makes it available for the
    // new request, and this happens even if the request is then refused or left unanswered.
    releaseUnit();
    const Config& config = service_->settings();
    // Starts out as a refusal, which is what goes out when the setting says so or no unit is free.
    // The successful cases overwrite the fields they need.
    QJsonObject answer{{Key::Cmd, Cmd::GetSamvServerAnswer},
                       {Key::ResultCode, config.refusalCode},
                       {Key::DeviceToken, QString()},
                       {Key::DeviceMac, QString()}};
    switch (config.assign) {
    case Config::Assign::Silent:
        return;
    case Config::Assign::Refuse:
        break;
    case Config::Assign::EmptyToken:
        answer.insert(Key::ResultCode, 0);
        break;
    case Config::Assign::Unit:
        unit_ = service_->acquireUnit(id_);
        if (!unit_) {
            qInfo().nospace().noquote() << "samservice: client " << id_ << ": no free SAM unit";
            break;
        }
        connect(unit_, &SamUnit::send, this, &ClientSession::sendFromUnit);
        connect(unit_, &SamUnit::protocolError, this, &ClientSession::protocolError);
        connect(unit_, &SamUnit::readRequested, this, [this] { pushes(Push::At::Request); });
        connect(unit_, &SamUnit::batchReceived, this, [this](int number) {
            // The drop is put off to the event loop: it releases the unit, which is still in the
            // middle of emitting this signal.
            if (number == service_->settings().dropAfterBatch)
                QTimer::singleShot(0, this, &ClientSession::drop);
        });
        // Keeps the unit's latest reply, against which readResult checks what the client reports.
        connect(unit_, &SamUnit::replied, this, [this](int status, const QByteArray& data) {
            lastUnitStatus_ = status;
            lastBaseMessage_ = data;
            emit service_->unitReplied(id_, status);
        });
        lastDeviceToken_ = unit_->deviceToken();
        answer.insert(Key::ResultCode, 0);
        answer.insert(Key::DeviceToken, unit_->deviceToken());
        answer.insert(Key::DeviceMac, unit_->deviceMac());
        break;
    }
    sendJson(answer);
}

// Wraps a message as coming from the unit. The tokens are taken now and not when the delay is
// over, so an answer queued just before a release still carries the right ones. Without a unit the
// last assigned token is used.
void ClientSession::sendFromUnit(const QJsonObject& msg) {
    sendJson(envelope(sessionToken_, unit_ ? unit_->deviceToken() : lastDeviceToken_, msg));
}

// Handles a message addressed to the assigned unit. Wrong keys or a wrong sender are recorded and
// the message is still processed, but a wrong receiver is refused, since there is no unit to pass
// it to.
void ClientSession::peerMessage(const QJsonObject& message) {
    const QStringList expectedKeys = {QStringLiteral("cmd"), QStringLiteral("from"),
                                      QStringLiteral("msg"), QStringLiteral("to")};
    if (sortedKeys(message) != expectedKeys)
        protocolError(QStringLiteral("SEND_MESSAGE with the keys %1").arg(keysText(message)));
    const QString from = message.value(Key::From).toString();
    if (from != sessionToken_)
        protocolError(QStringLiteral("SEND_MESSAGE from \"%1\", the session token is \"%2\"")
                          .arg(from, sessionToken_));
    const QString to = message.value(Key::To).toString();
    const QJsonObject msg = message.value(Key::Msg).toObject();
    const QString type = msg.value(Key::Type).toString();
    if (!unit_ || to != unit_->deviceToken()) {
        protocolError(
            QStringLiteral("%1 to \"%2\", which is not this client's unit").arg(type, to));
        sendJson(
            {{Key::Cmd, Cmd::MessageAnswer}, {Key::ResultCode, service_->settings().refusalCode}});
        return;
    }
    if (type == Type::BindSamv) {
        bindUnit(msg);
    } else if (type == Type::UnbindSamv) {
        if (!unit_->isBound())
            protocolError(QStringLiteral("UNBINDSAMV of a unit that is not bound"));
        else if (msg.value(Key::SamvId).toDouble(-1) != double(unit_->samvId()))
            protocolError(QStringLiteral("UNBINDSAMV with samvID %1, bound as %2")
                              .arg(msg.value(Key::SamvId).toVariant().toString())
                              .arg(unit_->samvId()));
        // Answered with success even after the complaints above. The answer goes first and the
        // release second; after that the client needs a new assignment before it can send to a
        // unit again.
        sendFromUnit({{Key::Type, Type::UnbindSamv}, {Key::Result, 0}});
        releaseUnit();
    } else if (type == Type::Preread || type == Type::Vridlp) {
        // Reading requires a bound unit. Without one the error is recorded and the client gets no
        // answer.
        if (!unit_->isBound()) {
            protocolError(QStringLiteral("%1 to a unit that is not bound").arg(type));
            return;
        }
        unit_->handle(msg);
    } else {
        protocolError(QStringLiteral("unknown message type \"%1\"").arg(type));
    }
}

// The name must be that of the login; a different one is refused whatever the bind setting says.
void ClientSession::bindUnit(const QJsonObject& msg) {
    const Config& config = service_->settings();
    const QStringList expectedKeys = {QStringLiteral("type"), QStringLiteral("userName")};
    if (sortedKeys(msg) != expectedKeys)
        protocolError(QStringLiteral("BINDSAMV with the keys %1").arg(keysText(msg)));
    const QString userName = msg.value(Key::UserName).toString();
    if (userName != user_) {
        protocolError(
            QStringLiteral("BINDSAMV for \"%1\", logged in as \"%2\"").arg(userName, user_));
        sendFromUnit({{Key::Type, Type::BindSamv}, {Key::Result, config.refusalCode}});
        return;
    }
    switch (config.bind) {
    case Config::Bind::Silent:
        return;
    case Config::Bind::Refuse:
        sendFromUnit({{Key::Type, Type::BindSamv}, {Key::Result, config.refusalCode}});
        return;
    case Config::Bind::Accept: {
        const quint32 samvId = service_->nextSamvId();
        // The unit is bound before the answer goes out, so a read request that follows at once
        // finds it ready. The ID in the answer is the one the client must repeat when it unbinds.
        unit_->bind(samvId);
        sendFromUnit(
            {{Key::Type, Type::BindSamv}, {Key::Result, 0}, {Key::SamvId, double(samvId)}});
        pushes(Push::At::Bind);
        return;
    }
    }
}

// Compares the client's report with the unit's last reply. Mismatches become protocol errors, and
// the report is passed to the service in every case.
void ClientSession::readResult(const QJsonObject& message) {
    const QStringList expectedKeys = {QStringLiteral("cardAddress"), QStringLiteral("cardName"),
                                      QStringLiteral("cardNum"),     QStringLiteral("cmd"),
                                      QStringLiteral("deviceMac"),   QStringLiteral("deviceToken"),
                                      QStringLiteral("result"),      QStringLiteral("samvID")};
    if (sortedKeys(message) != expectedKeys)
        protocolError(QStringLiteral("SEND_READRESULT with the keys %1").arg(keysText(message)));
    ReadReport report = ReadReport::fromMessage(message);
    report.client = id_;
    report.user = user_;
    report.unitStatus = lastUnitStatus_;
    // Compared with the last assigned token and not with the current unit, because the client may
    // have unbound, and so released, the unit before reporting.
    if (report.deviceToken != lastDeviceToken_)
        protocolError(QStringLiteral("SEND_READRESULT for the unit \"%1\", assigned was \"%2\"")
                          .arg(report.deviceToken, lastDeviceToken_));
    const bool success = report.result == StatusSuccess;
    if (success && lastUnitStatus_ != StatusSuccess) {
        protocolError(
            QStringLiteral("SEND_READRESULT reports success, the unit's last reply was %1")
                .arg(lastUnitStatus_));
    } else if (success) {
        // What the unit read is what the client must report.
        QString name = textField(lastBaseMessage_, 0, 15);
        QString address = textField(lastBaseMessage_, 26, 35);
        QString number = textField(lastBaseMessage_, 61, 18);
        // The other kinds of card (type character at character 124): a 2017
        // foreigner's card has its number and Chinese name elsewhere (the
        // English name where it has no Chinese one) and no address; a 2023
        // one keeps its English name where the address is.
        const QString type = textField(lastBaseMessage_, 124, 1);
        if (type == QLatin1String("I")) {
            name = textField(lastBaseMessage_, 79, 15);
            if (name.isEmpty())
                name = textField(lastBaseMessage_, 0, 60);
            // The number starts at the same place but is 15 characters long here instead of 18.
            number = textField(lastBaseMessage_, 61, 15);
            address.clear();
        } else if (type == QLatin1String("Y") ||
                   (type.isEmpty() && number.startsWith(QLatin1Char('9')))) {
            address.clear();
        }
        // The card's fields were trimmed when they were read, so the reported ones are trimmed
        // too; otherwise padding would count as a difference.
        if (report.cardName.trimmed() != name || report.cardNum.trimmed() != number ||
            report.cardAddress.trimmed() != address)
            protocolError(QStringLiteral("SEND_READRESULT reports %1 / %2 / %3, the card holds "
                                         "%4 / %5 / %6")
                              .arg(report.cardName, report.cardNum, report.cardAddress, name,
                                   number, address));
    } else if (!report.cardName.isEmpty() || !report.cardNum.isEmpty() ||
               !report.cardAddress.isEmpty()) {
        protocolError(QStringLiteral("SEND_READRESULT of a failed read carries card data"));
    }
    // Each unit reply backs one report. After this reset, a second success report without a new
    // reply from the unit is recorded as an error.
    lastUnitStatus_ = -1;
    lastBaseMessage_.clear();
    service_->addReport(report);
}

} // namespace SamService
