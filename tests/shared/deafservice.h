#pragma once

// A hostile SAM service: it takes the WebSocket handshake, then only sends, as fast as the client
// takes it, and never reads. Its socket holds at most a few KiB of what the client sends, so the
// rest stays with the client: what the client lets pile up there is what a test looks at.
#include <QByteArray>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

class DeafService : public QObject {
public:
    // Frames a server sends (unmasked): a text message and a WebSocket ping.
    static QByteArray textFrame(const QByteArray& text) {
        Q_ASSERT(text.size() < 126);
        return QByteArray(1, char(0x81)) + char(text.size()) + text;
    }
    static QByteArray pingFrame() {
        return QByteArray(1, char(0x89)) + char(125) + QByteArray(125, 'p');
    }

    // Listens on 127.0.0.1; after the handshake sends `frame` again and again. With `reads` it
    // takes and drops what the client sends, as a live service would (a benchmark's baseline).
    explicit DeafService(const QByteArray& frame, bool reads = false)
        : frame_(frame), reads_(reads) {
        connect(&server_, &QTcpServer::newConnection, this, &DeafService::accept);
        pump_.setInterval(1);
        connect(&pump_, &QTimer::timeout, this, &DeafService::send);
    }
    // The socket is the server's child and goes after this object's own members: its last
    // signals must not reach a service half destroyed.
    ~DeafService() override {
        pump_.stop();
        if (peer_)
            QObject::disconnect(peer_, nullptr, this, nullptr);
    }
    bool listen() { return server_.listen(QHostAddress::LocalHost, 0); }
    QUrl url() const {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server_.serverPort()));
    }
    // Bytes sent after the handshake, and whether the client has gone.
    qint64 sent() const { return sent_; }
    bool clientGone() const { return gone_; }

private:
    void accept() {
        peer_ = server_.nextPendingConnection();
        if (!reads_)
            peer_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        connect(peer_, &QTcpSocket::readyRead, this, &DeafService::handshake);
        connect(peer_, &QTcpSocket::disconnected, this, [this] {
            gone_ = true;
            pump_.stop();
        });
    }
    void handshake() {
        request_ += peer_->readAll();
        if (!request_.contains("\r\n\r\n"))
            return;
        disconnect(peer_, &QTcpSocket::readyRead, this, &DeafService::handshake);
        if (reads_) {
            connect(peer_, &QTcpSocket::readyRead, this, [this] { (void)peer_->readAll(); });
        } else {
            // From now on nothing is read: the socket's buffer stops taking data once it is full.
            peer_->setReadBufferSize(1024);
        }
        QByteArray key;
        for (const QByteArray& line : request_.split('\n'))
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(18).trimmed();
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                     QCryptographicHash::Sha1)
                .toBase64();
        peer_->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                     accept + "\r\n\r\n");
        pump_.start();
    }
    // Keeps some 32 KiB on the way: the client reads as fast as it can.
    void send() {
        if (!peer_ || peer_->bytesToWrite() > 32 * 1024)
            return;
        QByteArray batch;
        while (batch.size() < 32 * 1024)
            batch += frame_;
        peer_->write(batch);
        sent_ += batch.size();
    }

    const QByteArray frame_;
    const bool reads_;
    QTcpServer server_;
    QPointer<QTcpSocket> peer_;
    QByteArray request_;
    QTimer pump_;
    qint64 sent_ = 0;
    bool gone_ = false;
};
