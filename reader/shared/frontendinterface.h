#pragma once

#include "vr7400reader_global.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

// The relay's channel to the remote SAM service: sends and receives JSON objects, answers the
// keep-alive and reports connection events. WebsocketFrontend (Qt WebSockets) and, on Windows,
// WinHttpFrontend implement it (createFrontEnd picks); other threads reach an instance only
// through queued invocations by name ("startClient", "stopClient", "sendJsonMessage").
class VR7400READER_EXPORT FrontEndInterface : public QObject {
    Q_OBJECT
public:
    explicit FrontEndInterface(QObject* parent = nullptr);
    ~FrontEndInterface() override;

    // Wraps `msg` in the addressed envelope ("SEND_MESSAGE", "to", "from" = the session token).
    virtual void sendPeerMessage(const QString& to, const QVariantMap& msg);
    virtual void sendPeerMessage(const QString& to, const QJsonObject& msg);
    // The keep-alive answer: {"cmd":"PONG"} as a binary message.
    virtual void sendPong();

    // The token of the service's login answer, used as "from" of addressed messages.
    void setSessionToken(const QString& token);

    // A service that does not take what is sent to it (it does not read) must not make the
    // client pile up answers. Past HeldUnsentBytes waiting to be sent, its PINGs get no PONG and
    // nothing it sends counts as a sign of life for the silence watch; past MaxUnsentBytes the
    // connection is dropped. No single message of the client's comes near either bound.
    static constexpr qint64 HeldUnsentBytes = 256 * 1024;
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;
    // Bytes handed to the connection that the network has not taken yet (0 where a send waits
    // until it is taken).
    virtual qint64 unsentBytes() const;

signals:
    void signalJsonMsgReceived(QJsonObject& obj);
    void signalSocketConnected();
    void signalSocketDisconnected();
    void signalSocketError(int errorCode);

public slots:
    virtual bool startClient(const QJsonObject& param) = 0;
    virtual bool stopClient() = 0;
    // Compact JSON in the local 8-bit encoding, handed to sendMessage.
    virtual void sendJsonMessage(const QJsonObject& obj);
    virtual void sendJsonMessage(const QVariantMap& map);
    virtual void sendMessage(const QByteArray& msg) = 0;

protected:
    // A text message of the service's: logged (its start, escaped) and passed on as an object;
    // anything but a JSON object that names each key once becomes an empty object.
    void deliverText(const QString& message);

    // Whether the PINGs of the service may be answered: only while it takes what it is sent (no
    // more than HeldUnsentBytes wait).
    bool serviceTakesWhatIsSent() const;
    // Whether a message just received counts as a sign of life for the silence watch: only while
    // the service takes what it is sent, that is nothing waits to be sent or less than at its
    // previous message. A service that sends and never reads (a PING flood, say) stops counting
    // once the connection's buffers are full, whatever its pace.
    bool receivedCountsAsLife();
    // After anything that may have added to what waits to be sent (a send, data received that
    // the transport answers by itself): checks, once the event loop has run what is queued, that
    // no more than MaxUnsentBytes wait, and otherwise logs it and calls dropConnection.
    void watchUnsent();
    // Ends the connection at once (reported as a disconnection).
    virtual void dropConnection();

    QString sessionToken;

private:
    bool unsentCheckQueued = false;
    bool pongsWithheld = false;
    qint64 unsentAtLastMessage = 0;
};
