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

// Linux: in a table as /proc/net/tcp or /proc/net/tcp6 lists it, the uid of the
// socket whose local end is `local` and whose remote end is `remote`; -1 when
// no entry matches. IPv4-mapped IPv6 addresses match their IPv4 address.
qint64 uidInTable(const QByteArray& table, const Endpoint& local, const Endpoint& remote);

} // namespace PeerUser
