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

    QString sessionToken;
};
