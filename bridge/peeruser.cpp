#include "peeruser.h"

#include <QFile>
#include <QList>
#include <QTcpSocket>
#include <QtEndian>

#include <cstring>

#if defined(Q_OS_LINUX)
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include "winpeer.h"
#endif

namespace PeerUser {

namespace {
// "0100007F:D0B8" (address words in the kernel's byte order, port in hex)
bool parseEndpoint(const QByteArray& text, Endpoint* endpoint) {
    const int colon = text.indexOf(':');
    const QByteArray hex = text.left(colon);
    if (colon < 0 || (hex.size() != 8 && hex.size() != 32))
        return false;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || port > 0xffff)
        return false;
    // Each 32-bit word is printed as the number the kernel holds in memory:
    // its bytes in memory order are the address bytes.
    quint8 bytes[16] = {};
    for (int word = 0; word < hex.size() / 8; ++word) {
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (hex.size() == 8)
        endpoint->address.setAddress(qFromBigEndian<quint32>(bytes));
    else
        endpoint->address.setAddress(bytes);
    endpoint->port = quint16(port);
    return true;
}

bool same(const Endpoint& a, const Endpoint& b) {
    return a.port == b.port && a.address.isEqual(b.address, QHostAddress::ConvertV4MappedToIPv4);
}
} // namespace

qint64 uidInTable(const QByteArray& table, const Endpoint& local, const Endpoint& remote) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    const QList<QByteArray> lines = table.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> columns = lines.at(i).simplified().split(' ');
        if (columns.size() < 8)
            continue;
        Endpoint entryLocal;
        Endpoint entryRemote;
        if (!parseEndpoint(columns.at(1), &entryLocal) ||
            !parseEndpoint(columns.at(2), &entryRemote))
            continue;
        if (!same(entryLocal, local) || !same(entryRemote, remote))
            continue;
        bool ok = false;
        const uint uid = columns.at(7).toUInt(&ok);
        if (ok)
            return uid;
    }
    return -1;
}

Finding of(const QTcpSocket& socket) {
    const Endpoint peer{socket.peerAddress(), socket.peerPort()};
    const Endpoint ours{socket.localAddress(), socket.localPort()};
    Finding finding;
    if (peer.address.isNull() || peer.port == 0) {
        finding.detail = QStringLiteral("the connection has no peer address");
        return finding;
    }
#if defined(Q_OS_LINUX)
    // The program's socket: its local end is our peer, its remote end is us.
    // An IPv6 socket connected to 127.0.0.1 is listed in tcp6.
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const qint64 uid = uidInTable(file.readAll(), peer, ours);
        if (uid < 0)
            continue;
        finding.verdict = uid == qint64(geteuid()) ? Verdict::Same : Verdict::Other;
        finding.detail = QStringLiteral("uid %1").arg(uid);
        return finding;
    }
    finding.detail = QStringLiteral("no entry for port %1 in /proc/net/tcp or tcp6").arg(peer.port);
#elif defined(Q_OS_WIN)
    WinPeer::Endpoint winPeer;
    WinPeer::Endpoint winOurs;
    const auto fill = [](const Endpoint& from, WinPeer::Endpoint* to) {
        bool v4 = false;
        const quint32 ipv4 = from.address.toIPv4Address(&v4);
        to->ipv6 = !v4;
        if (v4)
            qToBigEndian(ipv4, to->address);
        else
            std::memcpy(to->address, from.address.toIPv6Address().c, 16);
        to->port = from.port;
    };
    fill(peer, &winPeer);
    fill(ours, &winOurs);
    std::string detail;
    switch (WinPeer::owner(winPeer, winOurs, &detail)) {
    case WinPeer::Owner::Same:
        finding.verdict = Verdict::Same;
        break;
    case WinPeer::Owner::Other:
        finding.verdict = Verdict::Other;
        break;
    case WinPeer::Owner::Unknown:
        break;
    }
    finding.detail = QString::fromStdString(detail);
#else
    finding.detail = QStringLiteral("this system offers no way to tell");
#endif
    return finding;
}

} // namespace PeerUser
