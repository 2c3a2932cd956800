#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QTcpSocket;

// A page's WebSocket connection as the bridge uses it: text messages in and
// out, the close handshake, and how much waits to be sent. Implemented over
// Qt WebSockets where the build has it, else over the bridge's own layer.
class PageSocket : public QObject {
    Q_OBJECT
public:
    // The close codes the bridge sends or reads.
    enum CloseCode : quint16 {
        CloseNormal = 1000,
        CloseGoingAway = 1001,
        CloseProtocolError = 1002,
        CloseDatatypeNotSupported = 1003,
        CloseMissingStatusCode = 1005,     // never sent: no code was given
        CloseAbnormalDisconnection = 1006, // never sent: the connection broke
        CloseWrongDatatype = 1007,
        ClosePolicyViolated = 1008,
        CloseTooMuchData = 1009,
    };

    using QObject::QObject;

    // The page's Origin as its handshake named it.
    virtual QString origin() const = 0;
    // Messages over this many bytes close the connection with CloseTooMuchData.
    virtual void setMaxMessageBytes(qint64 bytes) = 0;
    virtual void sendTextMessage(const QString& text) = 0;
    // Starts the close handshake.
    virtual void close(CloseCode code, const QString& reason) = 0;
    // Ends the connection at once.
    virtual void abort() = 0;
    // Bytes handed to send that the peer has not yet taken.
    virtual qint64 bytesToWrite() const = 0;
    // The code of the close handshake, either side's: the first one sent.
    virtual quint16 closeCode() const = 0;

signals:
    void textMessageReceived(const QString& text);
    void binaryMessageReceived(const QByteArray& data);
    void disconnected();
};

// Completes the WebSocket handshakes the front door hands on and offers the
// connections that result.
class PageSocketServer : public QObject {
    Q_OBJECT
public:
    // Whether a page of this origin (empty: none named) may connect.
    using OriginCheck = std::function<bool(const QString& origin)>;

    // The implementation this build serves pages with.
    static PageSocketServer* create(OriginCheck check, QObject* parent = nullptr);

    using QObject::QObject;

    // Takes `socket`, whose request head is still unread and has been checked
    // to be a WebSocket upgrade addressed to this machine.
    virtual void handleConnection(QTcpSocket* socket) = 0;
    // The next connection that completed its handshake, owned by the caller; null when none.
    virtual PageSocket* nextPendingConnection() = 0;

signals:
    void newConnection();
};
