#include "readerclient.h"
#include "readerlog.h"
#include "vr7400api.h"

#include "frontendfactory.h"
#include "frontendinterface.h"
#include "logtext.h"
#include "readsteps.h"
#include "samvprotocal.h"
#include "servicemessages.h"
#include "serviceurl.h"
#include "vr7400hidcommands.h"

#include <QDebug>
#include <QHash>
#include <QIODevice>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

namespace {
using namespace ServiceMessages;

constexpr int PacketSize = 64;
constexpr int TokenWaitMs = 3000;      // startClient waits this long for the remote token
constexpr int ThreadStopWaitMs = 3000; // the destructor waits this long for the worker
constexpr int SelectTimeoutMs = 1500;
constexpr int DeviceTypeTimeoutMs = 2000;
constexpr int DrainWaitMs = 1000; // a local command waits this long for stale frames to go
constexpr int LoggedFrameBytes = 20;

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}
} // namespace

ReaderClient::ReaderClient()
    : QObject(nullptr), stepFrames(ReadSteps::frames()), workerThread(new QThread) {
    workerThread->setObjectName(QStringLiteral("ReaderClient"));
    moveToThread(workerThread);
    connect(workerThread, &QThread::started, this, &ReaderClient::onThreadStarted);
    connect(workerThread, &QThread::finished, this, &ReaderClient::onThreadFinished);
    workerThread->start(QThread::InheritPriority);
}

ReaderClient::~ReaderClient() {
    QIODevice* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        std::swap(device, usbDevice_);
    }
    retire(device, false);
    workerThread->quit();
    if (workerThread->wait(ThreadStopWaitMs)) {
        (void)workerDone.load(std::memory_order_acquire);
        delete workerThread;
        return;
    }
    qCWarning(readerLog).nospace().noquote() << "wait thread stop error";
    leaveWorkerThread();
}

// The worker is stuck: it keeps running after this object is gone. What lives in it is handed to
// the thread to delete when it ends, and the thread deletes itself once finished.
void ReaderClient::leaveWorkerThread() {
    workerThread->disconnect(this);
    for (QObject* object : {static_cast<QObject*>(readTimer), static_cast<QObject*>(selectTimer),
                            static_cast<QObject*>(frontend.exchange(nullptr))}) {
        if (object) {
            object->disconnect(this);
            object->setParent(nullptr);
            object->deleteLater();
        }
    }
    readTimer = selectTimer = nullptr;
    connect(workerThread, &QThread::finished, workerThread, &QObject::deleteLater);
}

void ReaderClient::onThreadStarted() {
    qCDebug(readerLog).nospace() << "client thread start begin " << QThread::currentThread();
    FrontEndInterface* transport = createFrontEnd(this);
    connect(transport, &FrontEndInterface::signalJsonMsgReceived, this,
            &ReaderClient::slotClientJsonMessage);
    connect(transport, &FrontEndInterface::signalSocketConnected, this,
            &ReaderClient::slotClientConnected);
    connect(transport, &FrontEndInterface::signalSocketDisconnected, this,
            &ReaderClient::slotClientDisconnected);
    connect(transport, &FrontEndInterface::signalSocketError, this, &ReaderClient::slotClientError);
    // Neither limit may end a read early: precise timers.
    readTimer = new QTimer(this);
    readTimer->setSingleShot(true);
    readTimer->setTimerType(Qt::PreciseTimer);
    connect(readTimer, &QTimer::timeout, this, [this] { readCardEnd(VR7400_ERR_TIMEOUT); });
    selectTimer = new QTimer(this);
    selectTimer->setSingleShot(true);
    selectTimer->setTimerType(Qt::PreciseTimer);
    selectTimer->setInterval(SelectTimeoutMs);
    connect(selectTimer, &QTimer::timeout, this, [this] { readCardEnd(129); });
    frontend = transport;
    remoteToken.give();
    qCDebug(readerLog).nospace().noquote() << "client thread start end";
}

void ReaderClient::onThreadFinished() {
    delete readTimer;
    readTimer = nullptr;
    delete selectTimer;
    selectTimer = nullptr;
    delete frontend.exchange(nullptr);
    qCDebug(readerLog).nospace().noquote() << "read thread finished";
    workerDone.store(true, std::memory_order_release);
}

// --- owner's thread ---

int ReaderClient::startClient(const QJsonObject& param, int timeout) {
    if (param.isEmpty())
        return VR7400_ERR_PARAMETER;
    if (state_ != 0)
        return VR7400_ERR_STATE;
    QString refusal;
    const ServiceUrl::Verdict verdict = ServiceUrl::check(param, &refusal);
    if (verdict == ServiceUrl::Verdict::Refused) {
        qCWarning(readerLog).nospace().noquote()
            << "startClient refused " << logText(param.value(OpenKey::CmsUrl).toString()) << ": "
            << refusal;
        return VR7400_ERR_LOGIN;
    }
    plainLogin = verdict == ServiceUrl::Verdict::PlainAllowed;
    if (!remoteToken.take(TokenWaitMs))
        return VR7400_ERR_BUSY;
    const QString name = param.value(OpenKey::UserName).toString();
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        userName = name;
        userPwd = param.value(OpenKey::UserPwd).toString();
    }
    qCDebug(readerLog).nospace().noquote() << "startClient userName " << LogText::loggable(name);
    FrontEndInterface* transport = frontend;
    if (!transport) {
        remoteToken.give();
        qCWarning(readerLog).nospace().noquote() << "ws client is not init";
        return VR7400_ERR_STATE;
    }
    QMetaObject::invokeMethod(transport, "startClient", Qt::AutoConnection,
                              Q_ARG(QJsonObject, param));
    int result = waitRemoteAnswer(timeout);
    if (result == VR7400_ERR_TIMEOUT) {
        const int now = state_;
        result = now <= 0 ? VR7400_ERR_CONNECT : now <= 2 ? VR7400_ERR_LOGIN : VR7400_ERR_TIMEOUT;
    }
    qCDebug(readerLog).nospace().noquote() << "start client end " << result;
    return result;
}

void ReaderClient::stopClient() {
    qCDebug(readerLog).nospace().noquote() << "ReaderClient::stopClient start";
    if (FrontEndInterface* transport = frontend)
        QMetaObject::invokeMethod(transport, "stopClient", Qt::AutoConnection);
    else
        qCCritical(readerLog).nospace().noquote() << "front client empty";
    state_ = 0;
}

int ReaderClient::readDeviceType(QString& type) {
    QByteArray data;
    const int result =
        readLocalCommand(char(VR7400Hid::DeviceType.cmd), char(VR7400Hid::DeviceType.para), data,
                         DeviceTypeTimeoutMs);
    if (result == VR7400_SAM_OK)
        type = QString::fromLatin1(data.constData(), int(qstrnlen(data.constData(), data.size())));
    return result;
}

int ReaderClient::readLocalCommand(char cmd, char para, QByteArray& data, int timeout) {
    if (!usbDevice())
        return VR7400_ERR_OPEN_PORT;
    // A read's frames would be taken for the command's answer.
    if (isReadState()) {
        qCWarning(readerLog).nospace().noquote()
            << "readLocalCommand---card read running, state " << state_;
        return VR7400_ERR_BUSY;
    }
    if (!localLock.tryTake()) {
        qCWarning(readerLog).nospace().noquote()
            << "readLocalCommand---try acquer local read sam error,somebody use ?";
        return VR7400_ERR_BUSY;
    }
    drainStaleFrames();
    waitingLocalCommand = uchar(cmd);
    SAMVInputProtocal command;
    command.cmd = quint8(cmd);
    command.para = quint8(para);
    command.data = data;
    QByteArray frame = command.encode();
    if (writeToDevice(frame) != 0) {
        waitingLocalCommand = 0;
        localLock.give();
        return VR7400_ERR_OPEN_PORT;
    }
    if (!localLock.take(timeout)) {
        // A late answer must not pass for the next command's.
        waitingLocalCommand = 0;
        localLock.give();
        return VR7400_ERR_TIMEOUT;
    }
    localLock.give();
    const int result = answerCode_;
    if (result == VR7400_SAM_OK)
        data = answerData();
    return result;
}

// Frames the device sent before this command (the rest of a read that ended early, a late answer
// to a command that timed out) are nobody's answer. Bounded: a busy worker is not waited for, and
// what it takes in later is told apart by its preamble.
void ReaderClient::drainStaleFrames() {
    const auto drained = std::make_shared<BinaryToken>(false);
    QMetaObject::invokeMethod(
        this,
        [this, drained] {
            ReadUsbCommand();
            drained->give();
        },
        Qt::QueuedConnection);
    if (!drained->take(DrainWaitMs))
        qCDebug(readerLog).nospace().noquote()
            << "readLocalCommand---worker busy, stale frames not drained";
}

int ReaderClient::waitRemoteAnswer(int timeout) {
    qCDebug(readerLog).nospace().noquote() << "ReaderClient::waitRemoteAnswer start " << timeout;
    if (remoteToken.take(timeout)) {
        remoteToken.give();
        qCDebug(readerLog).nospace().noquote() << "ReaderClient::waitRemoteAnswer end ";
        return answerCode_;
    }
    remoteToken.give();
    qCDebug(readerLog).nospace().noquote() << "ReaderClient::waitRemoteAnswer wait timeout ";
    return VR7400_ERR_TIMEOUT;
}

int ReaderClient::waitLocalAnswer(int timeout) {
    if (localLock.take(timeout)) {
        localLock.give();
        return answerCode_;
    }
    localLock.give();
    return VR7400_ERR_TIMEOUT;
}

void ReaderClient::setUsbDevice(QIODevice* device) {
    QIODevice* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        old = usbDevice_;
        usbDevice_ = device;
        if (device != old)
            ++deviceGeneration;
    }
    if (old != device)
        retire(old, false);
    if (device && device != old) {
        // Queued even when the device reports from the worker's own thread (its write finds it
        // gone): the relay's slots never run inside a call to the device.
        connect(device, &QIODevice::readyRead, this, &ReaderClient::ReadUsbCommand,
                Qt::QueuedConnection);
        connect(device, &QIODevice::readChannelFinished, this, &ReaderClient::slotDeviceClosed,
                Qt::QueuedConnection);
    }
}

void ReaderClient::retire(QIODevice* device, bool later) {
    if (!device)
        return;
    std::lock_guard<std::recursive_mutex> using_(deviceUse);
    device->disconnect(this);
    if (later)
        device->deleteLater();
    else
        delete device;
}

QIODevice* ReaderClient::usbDevice() const {
    std::lock_guard<std::mutex> lock(deviceMutex);
    return usbDevice_;
}

QByteArray ReaderClient::answerData() const {
    std::lock_guard<std::mutex> lock(dataMutex);
    return answerData_;
}

// --- both threads ---

// 0 once the device took the bytes; 1 without a device or when it refused them (it is gone: its
// end reaches slotDeviceClosed through the event loop).
int ReaderClient::writeToDevice(QByteArray& data) {
    std::lock_guard<std::recursive_mutex> using_(deviceUse);
    QIODevice* device = usbDevice();
    if (!device) {
        qCCritical(readerLog).nospace().noquote() << "usb device not exist";
        return VR7400_ERR_OPEN_PORT;
    }
    qCDebug(readerLog).nospace().noquote()
        << "write to device  " << hex(data.left(LoggedFrameBytes));
    if (device->write(data) < 0) {
        qCWarning(readerLog).nospace().noquote() << "write to device failed";
        return VR7400_ERR_OPEN_PORT;
    }
    return 0;
}

// --- worker thread ---

void ReaderClient::ReadUsbCommand() {
    QList<QByteArray> frames;
    {
        std::lock_guard<std::recursive_mutex> using_(deviceUse);
        QIODevice* device = nullptr;
        {
            std::lock_guard<std::mutex> lock(deviceMutex);
            device = usbDevice_;
            if (device && bufferGeneration != deviceGeneration) {
                // Bytes of a device that is gone belong to no frame of this one.
                usbBuffer.clear();
                bytesToRead = PacketSize;
                bufferGeneration = deviceGeneration;
            }
        }
        if (!device) {
            qCWarning(readerLog).nospace().noquote()
                << "SAMVClient::ReadUsbCommand---usbio is not exist";
            return;
        }
        while (device->bytesAvailable() >= bytesToRead) {
            usbBuffer += device->read(bytesToRead);
            SAMVProtocal frame;
            const int missing = frame.check(usbBuffer);
            if (missing == 0) {
                frames << usbBuffer;
                usbBuffer.clear();
                bytesToRead = PacketSize;
            } else if (missing < 0) {
                const qint64 available = device->bytesAvailable();
                const qint64 rest = available % PacketSize;
                qCWarning(readerLog).nospace().noquote()
                    << "check error, remain data " << available << "  to read " << rest;
                device->read(rest);
                usbBuffer.clear();
                bytesToRead = PacketSize;
            } else {
                // The whole packets that complete the frame (a frame ending on a packet boundary
                // needs no further one).
                bytesToRead = (missing + PacketSize - 1) / PacketSize * PacketSize;
            }
        }
    }
    for (const QByteArray& frame : frames)
        HandleLocalCommand(frame);
}

void ReaderClient::HandleLocalCommand(QByteArray data) {
    if (waitingLocalCommand != 0 && SAMVFrame::preambleTypeOf(data) != 1) {
        // A card frame (the reader may go on with a read that has ended) answers no command.
        qCDebug(readerLog).nospace().noquote()
            << "stale card frame dropped " << hex(data.left(LoggedFrameBytes));
        return;
    }
    const int waiting = waitingLocalCommand.exchange(0);
    if (waiting == 0) {
        handleReadFrame(data);
        return;
    }
    qCDebug(readerLog).nospace().noquote()
        << " recv at local cmd " << waiting << "data" << hex(data.left(LoggedFrameBytes));
    SAMVOutputProtocal reply;
    if (reply.decode(data)) {
        setAnswer(reply.sw3, reply.data);
    } else {
        qCWarning(readerLog).nospace().noquote() << "decode local cmd error " << hex(data);
        answerCode_ = VR7400_ERR_CHECKSUM;
    }
    localLock.give();
}

void ReaderClient::setAnswer(int code, const QByteArray& data) {
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        answerData_ = data;
    }
    answerCode_ = code;
}

void ReaderClient::slotDeviceClosed() {
    QIODevice* gone = nullptr;
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        // Only the current device: a late report of one already replaced changes nothing.
        if (usbDevice_ && (!sender() || sender() == usbDevice_)) {
            std::swap(gone, usbDevice_);
            ++deviceGeneration;
        }
    }
    if (!gone)
        return;
    retire(gone, true);
    qCWarning(readerLog).nospace().noquote() << "ReaderClient::onDeviceClosed";
    // Without the card's reader the read cannot go on: end it now rather than at its time limit.
    if (isReadState())
        readCardEnd(VR7400_ERR_OPEN_PORT);
}

void ReaderClient::slotClientConnected() {
    qCDebug(readerLog).nospace() << "WebSocket connected login " << QThread::currentThread();
    state_ = 1;
    if (plainLogin)
        qCWarning(readerLog).nospace().noquote()
            << "login over plain ws:// to another machine: the password travels in the clear";
    QJsonObject login;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        login = loginMessage(userName, userPwd);
    }
    if (FrontEndInterface* transport = frontend)
        transport->sendJsonMessage(login);
}

void ReaderClient::slotClientDisconnected() {
    state_ = 0;
}

void ReaderClient::slotClientError(int) {
    // Only before a connection was made: a waiting login learns of it at once.
    if (state_ < 1) {
        answerCode_ = VR7400_ERR_LOGIN;
        remoteToken.give();
    }
}

void ReaderClient::slotClientJsonMessage(QJsonObject& json) {
    using Handler = void (ReaderClient::*)(const QJsonObject&);
    static const QHash<QString, Handler> handlers{
        {Cmd::Ping, &ReaderClient::onPing},
        {Cmd::LoginAnswer, &ReaderClient::onLoginAnswer},
        {Cmd::Message, &ReaderClient::onPeerMessage},
        {Cmd::GetSamvServerAnswer, &ReaderClient::onSamvServer},
        {Cmd::Control, &ReaderClient::onControl},
        {Cmd::MessageAnswer, &ReaderClient::onMessageAnswer},
    };
    const QString cmd = json.value(Key::Cmd).toString();
    const Handler handler = handlers.value(cmd);
    if (handler)
        (this->*handler)(json);
    else
        qCWarning(readerLog).nospace().noquote() << "not process cmd " << LogText::loggable(cmd);
}

void ReaderClient::onPing(const QJsonObject&) {
    if (FrontEndInterface* transport = frontend)
        transport->sendPong();
}

void ReaderClient::onLoginAnswer(const QJsonObject& json) {
    // Only the answer to this connection's login: one at any other time would end a card read.
    if (state_ != 1) {
        qCWarning(readerLog).nospace().noquote()
            << "not process cmd " << Cmd::LoginAnswer << " state " << state_;
        return;
    }
    const QJsonValue value = json.value(Key::ResultCode);
    if (resultOf(value) != 0) {
        qCCritical(readerLog).nospace().noquote() << "login error " << logText(value);
        readCardEnd(VR7400_ERR_LOGIN);
        return;
    }
    if (FrontEndInterface* transport = frontend)
        transport->setSessionToken(json.value(Key::SessionToken).toString());
    state_ = 3;
    readCardEnd(0);
}

void ReaderClient::onPeerMessage(const QJsonObject& json) {
    const QString from = json.value(Key::From).toString();
    if (!isReadState()) {
        qCDebug(readerLog).nospace().noquote() << "peer message outside a read ignored";
        return;
    }
    // Only the unit this read was assigned may drive it: another party the service lets address
    // this client could relay commands to the card or forge the unit's answer.
    if (!fromBoundUnit(from)) {
        qCWarning(readerLog).nospace().noquote()
            << "peer message ignored, not from the read's unit: " << logText(json.value(Key::From));
        return;
    }
    handlePeerMessage(from, json.value(Key::Msg).toObject());
}

bool ReaderClient::fromBoundUnit(const QString& from) const {
    return !deviceToken.isEmpty() && from == deviceToken;
}

void ReaderClient::onControl(const QJsonObject& json) {
    const QString action = json.value(Key::Action).toString();
    qCInfo(readerLog).nospace().noquote() << "read card control " << LogText::loggable(action);
    emit controlCommand(action);
}

void ReaderClient::onMessageAnswer(const QJsonObject& json) {
    const QJsonValue value = json.value(Key::ResultCode);
    if (resultOf(value) != 0)
        qCWarning(readerLog).nospace().noquote() << "resp message " << logText(value);
}

void ReaderClient::readCardEnd(int code) {
    if (readTimer)
        readTimer->stop();
    if (selectTimer)
        selectTimer->stop();
    answerCode_ = code;
    const int ended = state_;
    if (ended > 4) {
        QVariantMap unbind{{Key::Type, Type::UnbindSamv}, {Key::SamvId, samvID}};
        sendToUnit(unbind);
    }
    // Back to 3 before the waiter wakes, so that its next read does not find this one running.
    int now = ended;
    while (now > 3 && !state_.compare_exchange_weak(now, 3)) {
    }
    remoteToken.give();
    qCDebug(readerLog).nospace() << "ReaderClient::readCardEnd - state " << ended << " count "
                                 << retryCount << " sam  " << remoteToken.count() << " "
                                 << QThread::currentThread();
}

bool ReaderClient::isReadState() const {
    const int now = state_;
    return now >= 4 && now <= 9;
}
