#pragma once

#include <QObject>
#include <QString>

class CallGate;
class QWebSocket;
class ReaderHost;

// One page's WebSocket connection, in the network thread: it reads the
// page's requests, answers what it can at once (malformed requests, a call
// while another runs) and queues the rest to the reader thread, whose
// answers the server hands back through send().
class Session : public QObject {
    Q_OBJECT
public:
    // Takes ownership of `socket`, an accepted connection of a page of `origin`.
    Session(int id, QWebSocket* socket, CallGate& gate, ReaderHost* host);

    int id() const { return id_; }
    QString origin() const { return origin_; }
    void send(const QString& message);

signals:
    void closed(int id);

private:
    void received(const QString& text);

    int id_;
    QWebSocket* socket_;
    CallGate& gate_;
    ReaderHost* host_;
    QString origin_;
};
