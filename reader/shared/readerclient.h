#pragma once

#include "binarytoken.h"
#include "vr7400reader_global.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <mutex>

class FrontEndInterface;
class QIODevice;
class QThread;
class QTimer;

// The shared reader's relay: logs in to the remote SAM service, reads and writes SAM frames on the
// local USB device, offers a local command channel to the reader, and reads an identity card with
// a remote SAM unit (the pre-read and the two relayed authentication commands).
//
// Threads: the relay lives in a worker thread of its own, where the transport, the timers, every
// service message and every USB frame are handled. The owner's thread (the reader's) calls the
// blocking operations, which wait on two binary tokens with time limits: `remoteToken` for a login
// or a card read, `localLock` for a local command. A second user of a channel gets 179 at once.
//
// State: 0 idle, 1 connected and login sent, 3 logged in; a card read runs through 4 (SAM unit
// requested and being bound), 6 (selecting the card), 7 (pre-read), 8 (pre-read ended, waiting
// for the unit's reply), 9 (the unit's reply failed during the pre-read: select again at its end),
// and every read ends back in 3 through readCardEnd.
class VR7400READER_EXPORT ReaderClient : public QObject {
    Q_OBJECT
public:
    ReaderClient();
    // Drops the device and stops the worker thread, waiting at most 3000 ms for it.
    ~ReaderClient() override;

    // Logs in with "cmsUrl", "timeout", "userName" and "userPwd" of `param`, waiting up to
    // `timeout` ms for the answer: 0, or 8 (empty parameter), 180 (already started or no
    // transport), 179 (token taken), 178 (refused, the connection failed before the login
    // answer, or a plain ws:// address of another machine without "allowPlainWs"), 7 (no
    // connection at all), 2.
    virtual int startClient(const QJsonObject& param, int timeout);
    virtual void stopClient();
    // The local reader's type text (command 0x09 0x01); the status, 144 on success.
    virtual int readDeviceType(QString& type);

    // One command to the local reader: the reply's status byte (144 on success, then `data` holds
    // the reply data), or 1 (no device, or it refused the write), 2 (no answer within `timeout`
    // ms), 16 (the answer does not decode), 179 (the channel is in use, or a card read is
    // running). Only a reply frame (AA AA AA 96 69) answers it: card frames a read left behind are
    // dropped first and whenever they come.
    int readLocalCommand(char cmd, char para, QByteArray& data, int timeout);
    // Takes ownership of `device` (null: drops and deletes the current one).
    void setUsbDevice(QIODevice* device);
    // Ends a login or a card read with `code` (worker thread).
    void readCardEnd(int code);

    // Starts one card read limited to `timeout` ms and returns at once: 0, or 7 (not connected),
    // 178 (not logged in), 160 (a read is running), 179 (a token is taken). The caller then waits
    // with waitRemoteAnswer; 144 means the base message is in answerData().
    int startReadCard(int timeout);
    // Reports the outcome of a read to the service ("SEND_READRESULT").
    void sendReadResult(int result, const QString& name, const QString& cardNum,
                        const QString& address);

    QIODevice* usbDevice() const;
    int state() const { return state_; }
    int answerCode() const { return answerCode_; }
    QByteArray answerData() const;

signals:
    void controlCommand(QString action);

public slots:
    virtual void ReadUsbCommand();
    virtual int writeToDevice(QByteArray& data);
    int waitRemoteAnswer(int timeout);
    int waitLocalAnswer(int timeout);
    void slotDeviceClosed();
    void slotClientConnected();
    void slotClientDisconnected();
    void slotClientError(int error);
    void slotClientJsonMessage(QJsonObject& json);
    void HandleRemoteCommand(QByteArray& data);
    void HandleLocalCommand(QByteArray data);
    void onThreadStarted();
    void onThreadFinished();

private:
    // The card read (remotecardread.cpp), in the worker thread.
    void beginRead();
    void onSamvServer(const QJsonObject& json);
    void handlePeerMessage(const QString& from, const QJsonObject& msg);
    void onBound(const QJsonObject& msg);
    void selectCard();
    void readBaseInfo();
    void handleReadFrame(const QByteArray& frame);
    void prereadStep(const QByteArray& frame, const QByteArray& frameData);
    void shipBatch();
    void sendRelayData(const QByteArray& frame);
    void sendToUnit(const QVariantMap& msg);
    bool isReadState() const;
    bool fromBoundUnit(const QString& from) const;
    // Owner's thread: lets the worker take in and drop what the device has sent so far.
    void drainStaleFrames();

    // Service messages by "cmd" (worker thread).
    void onPing(const QJsonObject& json);
    void onLoginAnswer(const QJsonObject& json);
    void onPeerMessage(const QJsonObject& json);
    void onControl(const QJsonObject& json);
    void onMessageAnswer(const QJsonObject& json);

    void setAnswer(int code, const QByteArray& data);
    // Deletes a device no longer set, once no thread uses it.
    void retire(QIODevice* device, bool later);
    void leaveWorkerThread();

    std::atomic<int> answerCode_{0};
    QByteArray answerData_;
    QTimer* readTimer = nullptr;
    QTimer* selectTimer = nullptr;
    QString deviceToken;
    QString deviceMac;
    quint32 samvID = 0;
    // Bytes the read loop waits for before its next read. A frame may be 65542 bytes long, so this
    // is an int: a 16-bit count would wrap and leave the loop reading nothing for ever.
    int bytesToRead = 64;
    QByteArray usbBuffer;
    QIODevice* usbDevice_ = nullptr;
    QString userName;
    QString userPwd;
    std::atomic<FrontEndInterface*> frontend{nullptr};
    QString lastRemoteFrame;
    QString lastLocalFrame;
    quint16 stepIndex = 0;
    quint16 localFrameCount = 0;
    std::atomic<int> state_{0};
    QVariantMap prereadCache;
    QStringList stepFrames;
    BinaryToken remoteToken{false};
    BinaryToken localLock{true};
    int retryCount = 0;
    std::atomic<int> waitingLocalCommand{0};
    QThread* workerThread;

    // Guards usbDevice_ (set by the owner, dropped by the worker when the device goes). Held only
    // to read or change the pointer, never while the device is called.
    mutable std::mutex deviceMutex;
    // Held while a thread reads from or writes to the device, and to delete one: a device is not
    // deleted under a call. Recursive, as a device may report its end from inside write(); its
    // reports reach the relay queued, never inside the call.
    std::recursive_mutex deviceUse;
    // The login goes over plain ws:// to another machine (allowed by the open parameter): each
    // login says so in the log.
    std::atomic<bool> plainLogin{false};
    // Guards what one thread writes and the other reads: answerData_; deviceToken, deviceMac and
    // samvID (the worker's, read for the read report); userName and userPwd (the owner's).
    mutable std::mutex dataMutex;
    // Counts the devices set (guarded by deviceMutex), and the one usbBuffer's bytes came from
    // (worker). Not their addresses: a new device may be made where a lost one was.
    quint64 deviceGeneration = 0;
    quint64 bufferGeneration = 0;
    // Set last thing in the worker thread; read once it has stopped, so that what the worker did
    // is ordered before the destruction for thread checkers too (QThread::wait is not seen).
    std::atomic<bool> workerDone{false};
};
