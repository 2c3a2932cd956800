#include "readerclient.h"

#include "frontendfactory.h"
#include "frontendinterface.h"
#include "readsteps.h"
#include "samvprotocal.h"
#include "servicemessages.h"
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
constexpr int LoggedFrameBytes = 20;
constexpr int Success = 144;
constexpr int NoDevice = 1;
constexpr int Timeout = 2;
constexpr int BadParameter = 8;
constexpr int DecodeError = 16;
constexpr int LoginFailed = 178;
constexpr int TokenTaken = 179;
constexpr int StateError = 180;
constexpr int NotConnected = 7;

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
    if (device) {
        device->disconnect(this);
        delete device;
    }
    workerThread->quit();
    if (workerThread->wait(ThreadStopWaitMs)) {
        (void)workerDone.load(std::memory_order_acquire);
        delete workerThread;
        return;
    }
    qWarning().nospace().noquote() << "wait thread stop error";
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
    qDebug().nospace() << "client thread start begin " << QThread::currentThread();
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
    connect(readTimer, &QTimer::timeout, this, [this] { readCardEnd(Timeout); });
    selectTimer = new QTimer(this);
    selectTimer->setSingleShot(true);
    selectTimer->setTimerType(Qt::PreciseTimer);
    selectTimer->setInterval(SelectTimeoutMs);
    connect(selectTimer, &QTimer::timeout, this, [this] { readCardEnd(129); });
    frontend = transport;
    remoteToken.give();
    qDebug().nospace().noquote() << "client thread start end";
}

void ReaderClient::onThreadFinished() {
    delete readTimer;
    readTimer = nullptr;
    delete selectTimer;
    selectTimer = nullptr;
    delete frontend.exchange(nullptr);
    qDebug().nospace().noquote() << "read thread finished";
    workerDone.store(true, std::memory_order_release);
}

// --- owner's thread ---

int ReaderClient::startClient(const QJsonObject& param, int timeout) {
    if (param.isEmpty())
        return BadParameter;
    if (state_ != 0)
        return StateError;
    if (!remoteToken.take(TokenWaitMs))
        return TokenTaken;
    const QString name = param.value(OpenKey::UserName).toString();
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        userName = name;
        userPwd = param.value(OpenKey::UserPwd).toString();
    }
    qDebug().nospace().noquote() << "startClient userName " << name;
    FrontEndInterface* transport = frontend;
    if (!transport) {
        remoteToken.give();
        qWarning().nospace().noquote() << "ws client is not init";
        return StateError;
    }
    QMetaObject::invokeMethod(transport, "startClient", Qt::AutoConnection,
                              Q_ARG(QJsonObject, param));
    int result = waitRemoteAnswer(timeout);
    if (result == Timeout) {
        const int now = state_;
        result = now <= 0 ? NotConnected : now <= 2 ? LoginFailed : Timeout;
    }
    qDebug().nospace().noquote() << "start client end " << result;
    return result;
}

void ReaderClient::stopClient() {
    qDebug().nospace().noquote() << "ReaderClient::stopClient start";
    if (FrontEndInterface* transport = frontend)
        QMetaObject::invokeMethod(transport, "stopClient", Qt::AutoConnection);
    else
        qCritical().nospace().noquote() << "front client empty";
    state_ = 0;
}

int ReaderClient::readDeviceType(QString& type) {
    QByteArray data;
    const int result =
        readLocalCommand(char(VR7400Hid::DeviceType.cmd), char(VR7400Hid::DeviceType.para), data,
                         DeviceTypeTimeoutMs);
    if (result == Success)
        type = QString::fromLatin1(data.constData(), int(qstrnlen(data.constData(), data.size())));
    return result;
}

int ReaderClient::readLocalCommand(char cmd, char para, QByteArray& data, int timeout) {
    if (!usbDevice())
        return NoDevice;
    // A read's frames would be taken for the command's answer.
    if (isReadState()) {
        qWarning().nospace().noquote() << "readLocalCommand---card read running, state " << state_;
        return TokenTaken;
    }
    if (!localLock.tryTake()) {
        qWarning().nospace().noquote()
            << "readLocalCommand---try acquer local read sam error,somebody use ?";
        return TokenTaken;
    }
    waitingLocalCommand = uchar(cmd);
    SAMVInputProtocal command;
    command.cmd = quint8(cmd);
    command.para = quint8(para);
    command.data = data;
    QByteArray frame = command.encode();
    writeToDevice(frame);
    if (!localLock.take(timeout)) {
        // A late answer must not pass for the next command's.
        waitingLocalCommand = 0;
        localLock.give();
        return Timeout;
    }
    localLock.give();
    const int result = answerCode_;
    if (result == Success)
        data = answerData();
    return result;
}

int ReaderClient::waitRemoteAnswer(int timeout) {
    qDebug().nospace().noquote() << "ReaderClient::waitRemoteAnswer start " << timeout;
    if (remoteToken.take(timeout)) {
        remoteToken.give();
        qDebug().nospace().noquote() << "ReaderClient::waitRemoteAnswer end ";
        return answerCode_;
    }
    remoteToken.give();
    qDebug().nospace().noquote() << "ReaderClient::waitRemoteAnswer wait timeout ";
    return Timeout;
}

int ReaderClient::waitLocalAnswer(int timeout) {
    if (localLock.take(timeout)) {
        localLock.give();
        return answerCode_;
    }
    localLock.give();
    return Timeout;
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
    if (old && old != device) {
        old->disconnect(this);
        delete old;
    }
    if (device && device != old) {
        connect(device, &QIODevice::readyRead, this, &ReaderClient::ReadUsbCommand);
        connect(device, &QIODevice::readChannelFinished, this, &ReaderClient::slotDeviceClosed);
    }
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

int ReaderClient::writeToDevice(QByteArray& data) {
    std::lock_guard<std::mutex> lock(deviceMutex);
    if (!usbDevice_) {
        qCritical().nospace().noquote() << "usb device not exist";
        return NoDevice;
    }
    qDebug().nospace().noquote() << "write to device  " << hex(data.left(LoggedFrameBytes));
    usbDevice_->write(data);
    return 0;
}

// --- worker thread ---

void ReaderClient::ReadUsbCommand() {
    QList<QByteArray> frames;
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        if (!usbDevice_) {
            qWarning().nospace().noquote() << "SAMVClient::ReadUsbCommand---usbio is not exist";
            return;
        }
        if (bufferGeneration != deviceGeneration) {
            // Bytes of a device that is gone belong to no frame of this one.
            usbBuffer.clear();
            bytesToRead = PacketSize;
            bufferGeneration = deviceGeneration;
        }
        while (usbDevice_->bytesAvailable() >= bytesToRead) {
            usbBuffer += usbDevice_->read(bytesToRead);
            SAMVProtocal frame;
            const int missing = frame.check(usbBuffer);
            if (missing == 0) {
                frames << usbBuffer;
                usbBuffer.clear();
                bytesToRead = PacketSize;
            } else if (missing < 0) {
                const qint64 available = usbDevice_->bytesAvailable();
                const qint64 rest = available % PacketSize;
                qWarning().nospace().noquote()
                    << "check error, remain data " << available << "  to read " << rest;
                usbDevice_->read(rest);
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
    const int waiting = waitingLocalCommand.exchange(0);
    if (waiting == 0) {
        handleReadFrame(data);
        return;
    }
    qDebug().nospace().noquote() << " recv at local cmd " << waiting << "data"
                                 << hex(data.left(LoggedFrameBytes));
    SAMVOutputProtocal reply;
    if (reply.decode(data)) {
        setAnswer(reply.sw3, reply.data);
    } else {
        qWarning().nospace().noquote() << "decode local cmd error " << hex(data);
        answerCode_ = DecodeError;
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
    gone->disconnect(this);
    gone->deleteLater();
    qWarning().nospace().noquote() << "ReaderClient::onDeviceClosed";
    // Without the card's reader the read cannot go on: end it now rather than at its time limit.
    if (isReadState())
        readCardEnd(NoDevice);
}

void ReaderClient::slotClientConnected() {
    qDebug().nospace() << "WebSocket connected login " << QThread::currentThread();
    state_ = 1;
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
        answerCode_ = LoginFailed;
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
        qWarning().nospace().noquote() << "not process cmd " << cmd;
}

void ReaderClient::onPing(const QJsonObject&) {
    if (FrontEndInterface* transport = frontend)
        transport->sendPong();
}

void ReaderClient::onLoginAnswer(const QJsonObject& json) {
    // Only the answer to this connection's login: one at any other time would end a card read.
    if (state_ != 1) {
        qWarning().nospace().noquote()
            << "not process cmd " << Cmd::LoginAnswer << " state " << state_;
        return;
    }
    const int result = json.value(Key::ResultCode).toInt();
    if (result != 0) {
        qCritical().nospace().noquote() << "login error " << result;
        readCardEnd(LoginFailed);
        return;
    }
    if (FrontEndInterface* transport = frontend)
        transport->setSessionToken(json.value(Key::SessionToken).toString());
    state_ = 3;
    readCardEnd(0);
}

void ReaderClient::onPeerMessage(const QJsonObject& json) {
    handlePeerMessage(json.value(Key::From).toString(), json.value(Key::Msg).toObject());
}

void ReaderClient::onControl(const QJsonObject& json) {
    const QString action = json.value(Key::Action).toString();
    qInfo().nospace().noquote() << "read card control " << action;
    emit controlCommand(action);
}

void ReaderClient::onMessageAnswer(const QJsonObject& json) {
    const int result = json.value(Key::ResultCode).toInt();
    if (result != 0)
        qWarning().nospace().noquote() << "resp message " << result;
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
    qDebug().nospace() << "ReaderClient::readCardEnd - state " << ended << " count " << retryCount
                       << " sam  " << remoteToken.count() << " " << QThread::currentThread();
}

bool ReaderClient::isReadState() const {
    const int now = state_;
    return now >= 4 && now <= 9;
}
