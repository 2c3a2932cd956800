#pragma once

#include <QObject>
#include <QTimer>

class QTcpSocket;

// The start of one new TCP connection on the bridge's port: once the request
// head is in, a WebSocket handshake is handed on (with its bytes still
// unread), a page request gets its file, anything else an error. A head that
// does not arrive in time, or grows too large, ends the connection. A
// connection from another user's program (or one whose owner cannot be told)
// is dropped at once, unread; handshakes not addressed to this machine's
// loopback names get 403.
class Frontdoor : public QObject {
    Q_OBJECT
public:
    static constexpr int HeadTimeoutMs = 10000;

    Frontdoor(QTcpSocket* socket, quint16 port, QObject* parent);

signals:
    // The frontdoor lets go of `socket`, which carries a WebSocket handshake.
    void webSocket(QTcpSocket* socket);

private:
    void inspect();
    void answer(const QByteArray& response);

    QTcpSocket* socket_;
    quint16 port_;
    QTimer timer_;
};
