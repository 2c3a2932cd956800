#pragma once

// A small stand-in for the shared reader's relay, so that the simulated service and the card side
// of the emulated device can be tested together before and apart from the product's relay: it logs
// in over a WebsocketFrontend, asks for and binds a SAM unit, selects the card, pre-reads it in the
// documented batches, passes the unit's two authentication commands to the card and reports the
// outcome. The card is the device's CardSide, driven directly (answers arrive at once, padded to
// whole 64-byte packets as the USB reader hands them over). Hooks break it on purpose.
#include "cardside.h"
#include "samvprotocal.h"
#include "servicemessages.h"
#include "websocketfrontend.h"

#include <QtTest>

#include <functional>
#include <memory>

class ScriptedRelay {
public:
    // The two frames the relay writes itself: ATTRIB and the select of the info file.
    static QByteArray attribFrame() {
        return QByteArray::fromHex("aaaaaa5aa5000a1d000000000008010816");
    }
    static QByteArray selectFrame() {
        return QByteArray::fromHex("aaaaaa5aa5000800a40000026002cc");
    }

    explicit ScriptedRelay(const QJsonObject& cardSettings = {})
        : card(std::make_unique<SharedDevice::CardSide>(cardSettings)) {
        QObject::connect(&frontend, &FrontEndInterface::signalJsonMsgReceived,
                         [this](QJsonObject& obj) { onMessage(obj); });
        QObject::connect(&frontend, &FrontEndInterface::signalSocketDisconnected,
                         [this] { disconnected = true; });
    }

    bool connectTo(const QUrl& url) {
        bool connected = false;
        QObject::connect(&frontend, &FrontEndInterface::signalSocketConnected,
                         [&connected] { connected = true; });
        frontend.startClient({{"cmsUrl", url.toString()}});
        return QTest::qWaitFor([&] { return connected; }, 10000);
    }

    // Sends the login; the answer lands in `received` (resultCode -1 until it came).
    int login(const QString& name, const QString& password) {
        userName = name;
        frontend.sendJsonMessage(ServiceMessages::loginMessage(name, password));
        QJsonObject answer;
        (void)QTest::qWaitFor([&] { return !(answer = last("RESP_LOGIN")).isEmpty(); }, 10000);
        frontend.setSessionToken(answer.value("sessionToken").toString());
        return answer.value("resultCode").toInt(-1);
    }

    // One whole read; the code the relay would end it with (-1: no end within 10 s).
    int read() {
        result = -1;
        attempts = 0;
        bound = false;
        baseMessage.clear();
        frontend.sendJsonMessage(QJsonObject{{"cmd", "SEND_GETSAMVSERVER"}});
        (void)QTest::qWaitFor([this] { return result >= 0 || disconnected; }, 10000);
        return result;
    }

    QJsonObject last(const QString& kind) const {
        for (int i = received.size() - 1; i >= 0; --i) {
            const QJsonObject& m = received.at(i);
            if (m.value("cmd") == kind || m.value("msg").toObject().value("type") == kind)
                return m;
        }
        return QJsonObject();
    }

    WebsocketFrontend frontend;
    std::unique_ptr<SharedDevice::CardSide> card;
    QList<QJsonObject> received;
    QString userName;
    QString deviceToken;
    QString deviceMac;
    double samvId = 0;
    bool bound = false;
    bool disconnected = false;
    int attempts = 0;
    int result = -1;
    QByteArray baseMessage;
    int forwarded = 0; // card commands of the unit written to the card
    int dropped = 0;   // and those not

    // Hooks: change the card's answer to INTERNAL AUTHENTICATE (its raw bytes) before it goes to
    // the unit, or the unit's EXTERNAL AUTHENTICATE frame before it goes to the card; ship the
    // cached entries at an early end (which the relay must not).
    std::function<void(QByteArray&)> alterInternalAnswer;
    std::function<void(QByteArray&)> alterExternalCommand;
    bool shipAtEarlyEnd = false;
    // What the report names (defaults: the card's fields when the read succeeded).
    std::function<void(QJsonObject&)> alterReport;

private:
    static QByteArray padded(QByteArray frame) {
        if (frame.size() % 64)
            frame.append(QByteArray(64 - frame.size() % 64, '\0'));
        return frame;
    }
    static bool isAuthentication(const QByteArray& frame) {
        return frame.mid(10, 3) == QByteArray::fromHex("520af0");
    }

    void send(const QJsonObject& msg) { frontend.sendPeerMessage(deviceToken, msg); }

    void onMessage(const QJsonObject& message) {
        received << message;
        const QString cmd = message.value("cmd").toString();
        if (cmd == "PING") {
            frontend.sendPong();
        } else if (cmd == "RESP_GETSAMVSERVER" && result < 0) {
            deviceToken = message.value("deviceToken").toString();
            deviceMac = message.value("deviceMac").toString();
            if (message.value("resultCode").toInt() != 0 || deviceToken.isEmpty())
                end(105);
            else
                send({{"type", "BINDSAMV"}, {"userName", userName}});
        } else if (cmd == "SEND_MESSAGE" && result < 0) {
            const QJsonObject msg = message.value("msg").toObject();
            const QString type = msg.value("type").toString();
            if (type == "BINDSAMV") {
                if (msg.value("result").toInt() != 0)
                    return end(105);
                bound = true;
                samvId = msg.value("samvID").toDouble();
                select();
            } else if (type == "PREREAD" && msg.value("result").toInt() != 0) {
                end(177);
            } else if (type == "VRIDLP") {
                remoteFrame(QByteArray::fromBase64(msg.value("data").toString().toLatin1()));
            }
        }
    }

    void select() {
        ++attempts;
        step = 2;
        preReadEnded = false;
        cache = QVariantMap();
        const QList<QByteArray> answers = card->answer(attribFrame());
        SAMVProtocal frame;
        if (answers.isEmpty() || !frame.decode(answers.first()) ||
            frame.data.startsWith(QByteArray::fromHex("6d0000")))
            return end(129);
        step = 3;
        local(card->answer(selectFrame()));
    }

    void local(const QList<QByteArray>& answers) {
        for (const QByteArray& answer : answers) {
            const QByteArray raw = padded(answer);
            SAMVProtocal frame;
            frame.decode(raw);
            const QString key = QString::number(step);
            if (step == 3) {
                cache.insert(key, raw.toBase64());
                step = 4;
            } else if (step == 4) {
                cache.insert(key, raw.toBase64());
                ship();
                relay(ServiceMessages::readRequestFrame());
            } else if (step == 5) {
                QByteArray alterable = raw;
                if (alterInternalAnswer)
                    alterInternalAnswer(alterable);
                step = 6;
                relay(alterable);
            } else if (step == 6) {
                cache.insert(key, raw.toBase64());
                ship();
            } else if (step >= 7 && !preReadEnded) {
                cache.insert(key, raw.toBase64());
                if (step == 7 || step == 16 || step == 30 || step == 44)
                    ship();
                if (step > 31 && (frame.data.startsWith(QByteArray(6, '\0')) || step == 44)) {
                    preReadEnded = true;
                    if (shipAtEarlyEnd && step != 44)
                        ship();
                } else if (step < 44) {
                    ++step;
                }
            }
        }
    }

    void remoteFrame(const QByteArray& data) {
        SAMVOutputProtocal frame;
        if (!frame.decode(data))
            return;
        if (frame.preambleType == 1) {
            if (frame.sw3 == 0x90)
                return end(0x90, frame.data);
            if (attempts >= 3)
                return end(frame.sw3);
            preReadEnded = false;
            return select();
        }
        if (!isAuthentication(data)) {
            ++dropped;
            return;
        }
        ++forwarded;
        ++step;
        QByteArray command = data;
        if (step == 7 && alterExternalCommand)
            alterExternalCommand(command);
        local(card->answer(command));
    }

    void relay(const QByteArray& frame) {
        send({{"type", "VRIDLP"},
              {"samvID", samvId},
              {"data", QString::fromLatin1(frame.toBase64())}});
    }

    void ship() {
        QVariantMap batch = cache;
        batch.insert("type", "PREREAD");
        batch.insert("samvID", samvId);
        frontend.sendPeerMessage(deviceToken, batch);
        cache.clear();
    }

    void end(int code, const QByteArray& base = QByteArray()) {
        if (bound)
            send({{"type", "UNBINDSAMV"}, {"samvID", samvId}});
        baseMessage = base;
        QJsonObject report{{"cmd", "SEND_READRESULT"},
                           {"deviceToken", deviceToken},
                           {"deviceMac", deviceMac},
                           {"samvID", samvId},
                           {"result", code},
                           {"cardName", ""},
                           {"cardNum", ""},
                           {"cardAddress", ""}};
        if (code == 0x90) {
            const QString text = textOf(base);
            report.insert("cardName", text.mid(0, 15).trimmed());
            report.insert("cardAddress", text.mid(26, 35).trimmed());
            report.insert("cardNum", text.mid(61, 18).trimmed());
        }
        if (alterReport)
            alterReport(report);
        frontend.sendJsonMessage(report);
        result = code;
    }

    static QString textOf(const QByteArray& base) {
        const int length = (uchar(base.at(0)) << 8) | uchar(base.at(1));
        const QByteArray block = base.mid(6, length);
        QString text;
        for (int i = 0; i + 1 < block.size(); i += 2)
            text += QChar(ushort(uchar(block.at(i)) | uchar(block.at(i + 1)) << 8));
        return text;
    }

    int step = 0;
    bool preReadEnded = false;
    QVariantMap cache;
};
