#pragma once

#include "frontendinterface.h"
#include "servicemessages.h"

#include <memory>

class QTimer;

// FrontEndInterface over WinHTTP's WebSocket (Windows 8 and later): the same messages, keep-alive
// answer, silence watch and reports as WebsocketFrontend, with TLS left to the platform (the
// Windows certificate store decides; certificate errors are never ignored). WinHTTP's calls block,
// so each connection is opened and read on a thread of its own; what it learns reaches this
// object, in its own thread, through queued calls.
class VR7400READER_EXPORT WinHttpFrontend : public FrontEndInterface {
    Q_OBJECT
public:
    explicit WinHttpFrontend(QObject* parent = nullptr);
    ~WinHttpFrontend() override;

    using FrontEndInterface::sendJsonMessage;

    // Above this size a message from the service ends the connection (close code 1009),
    // as with the Qt transport.
    static constexpr int MaxMessageBytes = ServiceMessages::MaxMessageBytes;

    class Link; // one connection and its thread (winhttpfrontend.cpp)

public slots:
    // Opens the connection to "cmsUrl" (ws:// or wss://) and starts the silence watch ("timeout"
    // ms, 60000 when absent); does not wait for the connection.
    bool startClient(const QJsonObject& param) override;
    // Closes with code 1000 and stops the silence watch.
    bool stopClient() override;
    void sendMessage(const QByteArray& msg) override;
    void sendJsonMessage(const QJsonObject& obj) override;
    virtual void onTextMessageReceived(const QString& message);
    void onSocketTimeout();

private:
    // Reports of the current connection's thread, in this object's thread.
    void onConnected();
    void onClosed(int closeCode);
    void onFailed(int error, const QString& text, bool wasConnected);
    // Ends the current connection without a close handshake.
    void abortLink();

    std::shared_ptr<Link> link;
    QTimer* inactivityTimer;
};
