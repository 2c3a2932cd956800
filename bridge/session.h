#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class CallGate;
class PageSocket;
class ReaderHost;

// One page's WebSocket connection, in the network thread: it reads the
// page's requests, answers what it can at once (malformed requests, a call
// while another runs) and queues the rest to the reader thread, whose
// answers the server hands back through answered().
//
// What one connection may hold of the bridge's memory is bounded: at most
// MaxRequestsInHand requests wait in the reader thread (more are answered
// "busy"), and a page that leaves more than MaxUnsentBytes of answers unread
// is closed with code 1008 (policy violation).
class Session : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaxUnsentBytes = 4 * 1024 * 1024;
    static constexpr int MaxRequestsInHand = 64;
    // How long a closed page has to take the close frame before the connection is cut.
    static constexpr int CloseGraceMs = 5000;

    // Takes ownership of `socket`, an accepted connection of a page of `origin`.
    Session(int id, PageSocket* socket, CallGate& gate, ReaderHost* host);

    int id() const { return id_; }
    QString origin() const { return origin_; }
    // The reader thread's answer to the hello or to one request (empty: none to send).
    void answered(const QString& message);

signals:
    void closed(int id);

private:
    void received(const QString& text);
    void send(const QString& message);
    // Closes the connection when too much waits to be sent; true when it did.
    bool overflowing();

    int id_;
    PageSocket* socket_;
    CallGate& gate_;
    ReaderHost* host_;
    QString origin_;
    int inHand_ = 1; // the hello
    bool closing_ = false;
    QTimer closeGrace_;
};
