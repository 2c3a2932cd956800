// ReaderClient's card read with a remote SAM unit: the unit's assignment and binding, the select,
// the pre-read in batches, the relay of the two authentication commands, and the unit's reply.
#include "readerclient.h"
#include "readerlog.h"
#include "vr7400api.h"

#include "frontendinterface.h"
#include "logtext.h"
#include "readsteps.h"
#include "samvprotocal.h"
#include "servicemessages.h"

#include <QDebug>
#include <QJsonValue>
#include <QThread>
#include <QTimer>

namespace {
using namespace ServiceMessages;

constexpr int MaxAttempts = 3;
constexpr int EarlyEndZeros = 6; // a fingerprint chunk starting so ends the pre-read

// "samvID" is unsigned 32-bit; a JSON number above the signed range must keep its value.
quint32 unsignedValue(const QJsonValue& value) {
    if (value.isDouble()) {
        const double number = value.toDouble();
        return number >= 0 && number <= 4294967295.0 ? quint32(number) : 0;
    }
    if (value.isString())
        return value.toString().toUInt();
    return value.isBool() && value.toBool() ? 1 : 0;
}

QByteArray stepFrame(const QStringList& frames, int step) {
    return QByteArray::fromHex(frames.at(step).toLatin1());
}
} // namespace

int ReaderClient::startReadCard(int timeout) {
    const int now = state_;
    if (now <= 0)
        return VR7400_ERR_CONNECT;
    if (now < 3)
        return VR7400_ERR_LOGIN;
    if (now >= 4)
        return VR7400_ERR_READ_RUNNING;
    if (!remoteToken.tryTake()) {
        qCWarning(readerLog).nospace().noquote()
            << "startReadCard---try acquer remote read sam error";
        return VR7400_ERR_BUSY;
    }
    if (!localLock.tryTake()) {
        remoteToken.give();
        qCWarning(readerLog).nospace().noquote()
            << "startReadCard---try acquer local read sam error,somebody use ?";
        return VR7400_ERR_BUSY;
    }
    localLock.give();
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        answerData_.clear();
    }
    // The connection may have dropped since the check above.
    int expected = 3;
    if (!state_.compare_exchange_strong(expected, 4)) {
        remoteToken.give();
        return expected <= 0  ? VR7400_ERR_CONNECT
               : expected < 3 ? VR7400_ERR_LOGIN
                              : VR7400_ERR_READ_RUNNING;
    }
    // The timer and the transport live in the worker thread: queued calls, in this order.
    QMetaObject::invokeMethod(
        this, [this] { beginRead(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(readTimer, "start", Qt::AutoConnection, Q_ARG(int, timeout));
    const QJsonObject request{{Key::Cmd, Cmd::GetSamvServer}};
    if (FrontEndInterface* transport = frontend)
        QMetaObject::invokeMethod(transport, "sendJsonMessage", Qt::AutoConnection,
                                  Q_ARG(QJsonObject, request));
    return 0;
}

// The worker's part of a read's start: what the last read left behind goes, its unit included, so
// that until this read's unit is assigned no peer message is taken. (In the worker rather than in
// startReadCard: a late frame of the unit may touch these in the worker at any time.)
void ReaderClient::beginRead() {
    lastRemoteFrame.clear();
    prereadCache.clear();
    retryCount = 0;
    std::lock_guard<std::mutex> lock(dataMutex);
    deviceToken.clear();
    deviceMac.clear();
}

void ReaderClient::sendReadResult(int result, const QString& name, const QString& cardNum,
                                  const QString& address) {
    QVariantMap report;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        report = readResultMessage(deviceToken, deviceMac, samvID, result, name, cardNum, address);
    }
    if (FrontEndInterface* transport = frontend)
        QMetaObject::invokeMethod(transport, "sendJsonMessage", Qt::AutoConnection,
                                  Q_ARG(QVariantMap, report));
}

void ReaderClient::onSamvServer(const QJsonObject& json) {
    // A late answer to a read that has ended must not start a select.
    if (state_ != 4) {
        qCWarning(readerLog).nospace().noquote()
            << "not process cmd " << Cmd::GetSamvServerAnswer << " state " << state_;
        return;
    }
    const QJsonValue result = json.value(Key::ResultCode);
    if (resultOf(result) != 0) {
        qCWarning(readerLog).nospace().noquote() << "GETSAMVSERVER error " << logText(result);
        readCardEnd(VR7400_ERR_REMOTE_SAM);
        return;
    }
    QString token;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        deviceToken = token = json.value(Key::DeviceToken).toString();
        deviceMac = json.value(Key::DeviceMac).toString();
    }
    qCDebug(readerLog).nospace().noquote() << "RESP_GETSAMVSERVER  " << LogText::loggable(token);
    if (token.isEmpty()) {
        readCardEnd(VR7400_ERR_REMOTE_SAM);
        return;
    }
    QVariantMap bind{{Key::Type, Type::BindSamv}};
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        bind.insert(Key::UserName, userName);
    }
    sendToUnit(bind);
}

void ReaderClient::handlePeerMessage(const QString&, const QJsonObject& msg) {
    const QString type = msg.value(Key::Type).toString();
    if (type == Type::Vridlp) {
        QByteArray data = QByteArray::fromBase64(msg.value(Key::Data).toString().toLatin1());
        HandleRemoteCommand(data);
    } else if (type == Type::BindSamv) {
        onBound(msg);
    } else if (type == Type::Preread) {
        const QJsonValue result = msg.value(Key::Result);
        // Only a pre-read that runs can be rejected; a late answer must not end anything else.
        if (resultOf(result) != 0 && isReadState()) {
            qCWarning(readerLog).nospace().noquote() << "preread error " << logText(result);
            readCardEnd(VR7400_ERR_PREREAD);
        }
    }
}

void ReaderClient::onBound(const QJsonObject& msg) {
    if (state_ != 4) {
        qCWarning(readerLog).nospace().noquote()
            << "not process " << Type::BindSamv << " state " << state_;
        return;
    }
    const QJsonValue result = msg.value(Key::Result);
    if (resultOf(result) != 0) {
        qCWarning(readerLog).nospace().noquote() << "BINDSAMV error " << logText(result);
        readCardEnd(VR7400_ERR_REMOTE_SAM);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        samvID = unsignedValue(msg.value(Key::SamvId));
    }
    qCDebug(readerLog).nospace().noquote() << "bind samv success " << samvID;
    selectCard();
}

void ReaderClient::selectCard() {
    waitingLocalCommand = 0;
    qCDebug(readerLog).nospace().noquote() << "select card " << retryCount;
    // Answers an attempt cached but never shipped (a pre-read that ended early) must not travel
    // with the next attempt's first batch.
    prereadCache.clear();
    selectTimer->start();
    state_ = 6;
    stepIndex = ReadSteps::Attrib;
    localFrameCount = 1;
    QByteArray frame = stepFrame(stepFrames, ReadSteps::Attrib);
    writeToDevice(frame);
}

void ReaderClient::readBaseInfo() {
    waitingLocalCommand = 0;
    qCDebug(readerLog).nospace().noquote() << "read base info";
    selectTimer->stop();
    lastRemoteFrame.clear();
    state_ = 7;
    stepIndex = ReadSteps::SelectInfo;
    localFrameCount = 2;
    QByteArray frame = stepFrame(stepFrames, ReadSteps::SelectInfo);
    writeToDevice(frame);
}

void ReaderClient::handleReadFrame(const QByteArray& frame) {
    const QString text = QString::fromLatin1(frame.toHex());
    if (text == lastLocalFrame && localFrameCount == stepIndex) {
        qCWarning(readerLog).nospace().noquote() << "local data is equal last " << text;
        return;
    }
    lastLocalFrame = text;
    ++localFrameCount;
    SAMVProtocal decoded;
    if (!decoded.decode(frame)) {
        qCWarning(readerLog).nospace().noquote() << "decode local  error! " << stepIndex;
        return;
    }
    qCDebug(readerLog).nospace().noquote()
        << "loacl reader " << localFrameCount << " " << QString::fromLatin1(frame.left(10).toHex());
    switch (state_) {
    case 6:
        if (decoded.data.startsWith(QByteArray::fromHex("6d0000")))
            qCWarning(readerLog).nospace().noquote() << "select card error  with 6d";
        else
            readBaseInfo();
        break;
    case 7:
    case 8:
    case 9:
        prereadStep(frame, decoded.data);
        break;
    default:
        qCWarning(readerLog).nospace().noquote() << "recv local cmd at unknown state";
        break;
    }
}

void ReaderClient::prereadStep(const QByteArray& frame, const QByteArray& frameData) {
    const int step = stepIndex;
    const QString key = stepKey(step);
    const QString raw = QString::fromLatin1(frame.toBase64());
    if (step >= ReadSteps::ExternalAuthenticate) {
        prereadCache.insert(key, raw);
        if (ReadSteps::endsBatch(step))
            shipBatch();
        const bool ended =
            step > ReadSteps::SelectFingerprint &&
            (frameData.startsWith(QByteArray(EarlyEndZeros, '\0')) || step == ReadSteps::Last);
        if (ended) {
            qCDebug(readerLog).nospace().noquote() << "preread end " << step << " state " << state_;
            if (state_ == 9)
                selectCard();
            else
                state_ = 8;
        } else if (step < ReadSteps::Last) {
            ++stepIndex;
        }
    } else if (step == ReadSteps::GetChallenge) {
        // Moves on only when the unit's second authentication command is relayed.
        prereadCache.insert(key, raw);
        shipBatch();
    } else if (step == ReadSteps::InternalAuthenticate) {
        stepIndex = ReadSteps::GetChallenge;
        sendRelayData(frame);
    } else if (step == ReadSteps::ReadInfo) {
        // Moves on only when the unit's first authentication command is relayed.
        prereadCache.insert(key, raw);
        shipBatch();
        qCDebug(readerLog).nospace().noquote() << "read base fp info";
        sendRelayData(readRequestFrame());
    } else if (step == ReadSteps::SelectInfo) {
        prereadCache.insert(key, raw);
        stepIndex = ReadSteps::ReadInfo;
    }
}

void ReaderClient::shipBatch() {
    QVariantMap batch = prereadCache;
    batch.insert(Key::Type, Type::Preread);
    batch.insert(Key::SamvId, samvID);
    sendToUnit(batch);
    prereadCache.clear();
}

void ReaderClient::sendRelayData(const QByteArray& frame) {
    sendToUnit({{Key::Type, Type::Vridlp},
                {Key::SamvId, samvID},
                {Key::Data, QString::fromLatin1(frame.toBase64())}});
}

void ReaderClient::sendToUnit(const QVariantMap& msg) {
    if (FrontEndInterface* transport = frontend)
        transport->sendPeerMessage(deviceToken, msg);
}

void ReaderClient::HandleRemoteCommand(QByteArray& data) {
    if (data.isEmpty()) {
        qCDebug(readerLog).nospace().noquote() << "remote data is empty ";
        return;
    }
    SAMVOutputProtocal frame;
    if (!frame.decode(data)) {
        qCWarning(readerLog).nospace().noquote()
            << "decode remote command error! "
            << LogText::loggable(QString::fromLatin1(data.toHex()));
        return;
    }
    const int now = state_;
    if (frame.preambleType == 1) {
        // The unit's reply to the read request.
        if (now < 6 || now > 9) {
            qCDebug(readerLog).nospace().noquote() << "in no handle state";
            return;
        }
        {
            std::lock_guard<std::mutex> lock(dataMutex);
            answerData_ = frame.data;
        }
        const int status = frame.sw3;
        if (now == 6) {
            if (status == VR7400_SAM_OK)
                readBaseInfo();
            else
                readCardEnd(status);
            return;
        }
        qCDebug(readerLog).nospace().noquote() << "readcard return " << status;
        ++retryCount;
        if (status == VR7400_SAM_OK) {
            readCardEnd(VR7400_SAM_OK);
        } else if (retryCount >= MaxAttempts) {
            readCardEnd(status);
        } else if (now == 8 || stepIndex < ReadSteps::ExternalAuthenticate) {
            qCDebug(readerLog).nospace().noquote() << "read again " << retryCount;
            selectCard();
        } else {
            qCDebug(readerLog).nospace().noquote() << " need reread,wait preread end ";
            state_ = 9;
        }
        return;
    }
    // A card command from the unit: the one frame, never what follows it in the message.
    SAMVProtocal command;
    command.decode(data);
    QByteArray commandFrame = data.left(SAMVFrame::HeaderSize + command.length);
    const QString text = QString::fromLatin1(commandFrame.toHex());
    if (text == lastRemoteFrame) {
        qCInfo(readerLog).nospace().noquote() << "no send data is equal last " << logText(text);
        return;
    }
    lastRemoteFrame = text;
    // Only the two authentication commands, each when the read waits for it (INTERNAL
    // AUTHENTICATE after the read request, EXTERNAL AUTHENTICATE after the card's challenge):
    // the card answers every other command of the sequence by itself, and nothing else reaches it.
    const int step = ReadSteps::authenticationStep(command.data);
    const int awaited = now != 7                               ? 0
                        : stepIndex == ReadSteps::ReadInfo     ? ReadSteps::InternalAuthenticate
                        : stepIndex == ReadSteps::GetChallenge ? ReadSteps::ExternalAuthenticate
                                                               : 0;
    if (step != 0 && step == awaited) {
        ++stepIndex;
        qCDebug(readerLog).nospace().noquote() << "remote samv_b " << stepIndex;
        writeToDevice(commandFrame);
    } else if (step == 0 && stepFrames.contains(text)) {
        qCInfo(readerLog).nospace().noquote() << " no send samv msg " << logText(text);
    } else {
        // Not a command of the sequence, or an authentication command out of its turn.
        qCWarning(readerLog).nospace().noquote()
            << "relayed command refused, protocol error: " << logText(text) << " state " << now
            << " step " << stepIndex;
    }
}
