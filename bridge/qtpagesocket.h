/*
 * Declares the Qt WebSockets side of the page connection: a server that makes sockets and the
 * wrapper it hands out for each, so that users of the base interfaces need not touch Qt's classes.
 */
#pragma once

#include "pagesocket.h"

#include <QWebSocketServer>

class QWebSocket;

// PageSocket over Qt WebSockets.
class QtPageSocket : public PageSocket {
    Q_OBJECT
public:
    // Takes ownership of `socket`.
    explicit QtPageSocket(QWebSocket* socket);

    QString origin() const override;
    void setMaxMessageBytes(qint64 bytes) override;
    void sendTextMessage(const QString& text) override;
    void close(CloseCode code, const QString& reason) override;
    void abort() override;
    qint64 bytesToWrite() const override;
    quint16 closeCode() const override;

private:
    // A child of this object since the constructor, hence no delete.
    QWebSocket* socket_;
};

// PageSocketServer over QWebSocketServer.
class QtPageSocketServer : public PageSocketServer {
    Q_OBJECT
public:
    QtPageSocketServer(OriginCheck check, QObject* parent);

    void handleConnection(QTcpSocket* socket) override;
    PageSocket* nextPendingConnection() override;

private:
    // Finishes the handshakes and queues the sockets until nextPendingConnection takes them.
    QWebSocketServer server_;
};
