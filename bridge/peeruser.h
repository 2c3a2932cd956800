#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

class QTcpSocket;

// Who runs the program at the other end of a loopback connection. The
// browser's Origin header is free text for any other program, so the bridge
// serves only the programs of the user it runs as: on a machine that several
// people use (a terminal server, a shared desk), another account must not
// read the card on this user's reader, nor keep it busy.
namespace PeerUser {

enum class Verdict { Same, Other, Unknown };

struct Finding {
    Verdict verdict = Verdict::Unknown;
    // For the log: whose the connection is ("uid 65534"), or why that cannot be told.
    QString detail;
};

// The user of the program that holds the other end of `socket`, an accepted
// loopback connection, compared with this process's user.
Finding of(const QTcpSocket& socket);

struct Endpoint {
    QHostAddress address;
    quint16 port = 0;
};

// Linux: the owner of the one TCP socket whose local end is `local` and whose
// remote end is `remote`, asked of the kernel for that socket alone
// (sock_diag), so that a flood of connections costs no more per connection
// than one. An IPv4 address is looked for among IPv4 sockets and among IPv6
// sockets connected to it as ::ffff:a.b.c.d. A socket in TIME_WAIT or a
// half-open request has no owner to tell and is not found.
struct SocketOwner {
    qint64 uid = -1; // -1: no such socket, or the kernel could not be asked
    QString error;   // why the kernel could not be asked; empty when it was
};
SocketOwner socketOwner(const Endpoint& local, const Endpoint& remote);

} // namespace PeerUser
