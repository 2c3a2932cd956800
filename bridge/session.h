#pragma once

#include <QObject>
#include <QQueue>
#include <QString>
#include <QTimer>

class CallGate;
class PageSocket;
class ReaderHost;
class WaitingLimit;

// One page's WebSocket connection, in the network thread: it reads the
// page's requests, answers what it can at once (malformed requests, a call
// while another runs) and queues the rest to the reader thread, whose
// answers the server hands back through answered().
//
// What one connection may hold of the bridge's memory is bounded: at most
// MaxRequestsInHand requests wait in the reader thread (more are answered
// "busy"), and a page that leaves more than MaxUnsentBytes of answers unread
// is closed with code 1008 (policy violation). What all connections together
// hold is bounded by the WaitingLimit they share.
class Session : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaxUnsentBytes = 4 * 1024 * 1024;
    static constexpr int MaxRequestsInHand = 64;
    // How long a closed page has to take the close frame before the connection is cut.
    static constexpr int CloseGraceMs = 5000;

    // Takes ownership of `socket`, an accepted connection of a page of `origin`.
    Session(int id, PageSocket* socket, CallGate& gate, WaitingLimit& waiting, ReaderHost* host);

    int id() const { return id_; }
    QString origin() const { return origin_; }
    // The bytes of this page's requests in the reader thread and of its answers not yet taken.
    qint64 waitingBytes() const;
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
    WaitingLimit& waiting_;
    ReaderHost* host_;
    QString origin_;
    // The size of each request in the reader thread, in order; the hello first.
    QQueue<qint64> inHand_;
    qint64 inHandBytes_ = 0;
    bool closing_ = false;
    QTimer closeGrace_;
};
