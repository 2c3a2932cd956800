#pragma once

#include "pagesocket.h"
#include "websocketframes.h"

#include <QList>
#include <QPointer>
#include <QTimer>

// PageSocket over a plain QTcpSocket: the bridge's own WebSocket layer, for
// builds without Qt WebSockets. The client's frames are read as they come,
// at most a chunk at a time, so a page that floods the bridge finds the
// kernel's buffers full rather than the bridge's memory.
class TcpPageSocket : public PageSocket {
    Q_OBJECT
public:
    // How long the peer has to answer a close frame before the connection is cut.
    static constexpr int CloseGraceMs = 5000;
    static constexpr qint64 ReadChunkBytes = 16 * 1024;
    // Messages over this many bytes are refused unless set otherwise.
    static constexpr qint64 DefaultMaxMessageBytes = 1024 * 1024;

    // Takes ownership of `socket`, whose handshake has been answered.
    TcpPageSocket(QTcpSocket* socket, const QString& origin);

    QString origin() const override { return origin_; }
    void setMaxMessageBytes(qint64 bytes) override { reader_.setMaxMessageBytes(bytes); }
    void sendTextMessage(const QString& text) override;
    void close(CloseCode code, const QString& reason) override;
    void abort() override;
    qint64 bytesToWrite() const override;
    quint16 closeCode() const override { return closeCode_; }

private:
    void readFrames();
    void handle(const WebSocketReader::Event& event);
    void sendClose(quint16 code, const QString& reason);

    QTcpSocket* socket_;
    QString origin_;
    WebSocketReader reader_;
    bool closeSent_ = false;
    bool closeReceived_ = false;
    quint16 closeCode_ = CloseAbnormalDisconnection;
    QTimer closeGrace_;
};

// PageSocketServer over the bridge's own layer.
class TcpPageSocketServer : public PageSocketServer {
    Q_OBJECT
public:
    TcpPageSocketServer(OriginCheck check, QObject* parent);

    void handleConnection(QTcpSocket* socket) override;
    PageSocket* nextPendingConnection() override;

private:
    OriginCheck check_;
    QList<QPointer<TcpPageSocket>> pending_;
};
