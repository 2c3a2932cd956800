#pragma once

#include "frontendinterface.h"

#include <QAbstractSocket>
#include <QList>
#include <QSslError>

class QTimer;
class QWebSocket;

// FrontEndInterface over one WebSocket connection: JSON as text messages, the keep-alive answer
// as a binary message, and a silence watch that aborts the connection when the service has sent
// no text message for the open parameter's "timeout" (or none while it does not read what it is
// sent). Certificate errors are never ignored.
class VR7400READER_EXPORT WebsocketFrontend : public FrontEndInterface {
    Q_OBJECT
public:
    explicit WebsocketFrontend(QObject* parent = nullptr);
    ~WebsocketFrontend() override;

    using FrontEndInterface::sendJsonMessage;

    // The longest message, and frame, taken from the service.
    static const quint64 MaxIncomingMessageBytes;

    // What the socket holds for the service: its own buffer and, over TLS, what is encrypted
    // and not yet sent. Answers to the service's WebSocket pings count too.
    qint64 unsentBytes() const override;

public slots:
    // Opens the connection to "cmsUrl" and starts the silence watch ("timeout" ms, 60000 when
    // absent); does not wait for the connection.
    bool startClient(const QJsonObject& param) override;
    // Closes with code 1000 and stops the silence watch.
    bool stopClient() override;
    void sendMessage(const QByteArray& msg) override;
    void sendJsonMessage(const QJsonObject& obj) override;
    virtual void onTextMessageReceived(const QString& message);
    virtual void onSslErrors(const QList<QSslError>& errors);
    void onWebSocketError(QAbstractSocket::SocketError error);
    void onWebSocketDisconnected();
    void onWebSocketStateChanged(QAbstractSocket::SocketState state);
    void onSocketTimeout();
    void onWebSocketConnected();

protected:
    void dropConnection() override;

private:
    QWebSocket* socket;
    QTimer* inactivityTimer;
};
