#include "peeruser.h"

#include <QTcpSocket>
#include <QtEndian>

#include <cstring>

#if defined(Q_OS_LINUX)
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#elif defined(Q_OS_WIN)
#include "winpeer.h"
#endif

namespace PeerUser {

#if defined(Q_OS_LINUX)
namespace {
// TCP states as the kernel numbers them for sock_diag.
constexpr unsigned TimeWaitState = 6;
constexpr unsigned NewSynReceivedState = 12;

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

QString systemError(const char* what, int error) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(error)));
}

// Asks the kernel for the TCP socket of `family` with these ends (addresses in
// network order, `size` bytes each).
SocketOwner ask(int family, const void* localAddress, quint16 localPort, const void* remoteAddress,
                quint16 remotePort, size_t size) {
    SocketOwner owner;
    const Descriptor netlink{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (netlink.fd < 0) {
        owner.error = systemError("the kernel's socket query (sock_diag) cannot be opened", errno);
        return owner;
    }
    // The kernel answers while it takes the request; the limit only guards against a hang.
    const timeval limit{1, 0};
    ::setsockopt(netlink.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = 1;
    query.request.sdiag_family = quint8(family);
    query.request.sdiag_protocol = IPPROTO_TCP;
    // Every state with an owner: not TIME_WAIT, not a half-open request.
    query.request.idiag_states = ~((1u << TimeWaitState) | (1u << NewSynReceivedState));
    query.request.id.idiag_sport = qToBigEndian(localPort);
    query.request.id.idiag_dport = qToBigEndian(remotePort);
    std::memcpy(query.request.id.idiag_src, localAddress, size);
    std::memcpy(query.request.id.idiag_dst, remoteAddress, size);
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.fd, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != ssize_t(sizeof query)) {
        owner.error = systemError("the kernel's socket query (sock_diag) failed", errno);
        return owner;
    }

    alignas(nlmsghdr) char answer[8192];
    const ssize_t got = ::recv(netlink.fd, answer, sizeof answer, 0);
    if (got < 0) {
        owner.error = systemError("the kernel's socket query (sock_diag) gave no answer", errno);
        return owner;
    }
    int length = int(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type == NLMSG_ERROR &&
            header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
            // No such socket (or, alike, no TCP query in this kernel).
            if (error != ENOENT)
                owner.error = systemError("the kernel's socket query (sock_diag) failed", error);
            return owner;
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        // The kernel looked the socket up by both ends; an IPv6 socket found
        // for IPv4 ends comes back with its own (mapped) addresses.
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (qFromBigEndian(found->id.idiag_sport) == localPort &&
            qFromBigEndian(found->id.idiag_dport) == remotePort) {
            // A lookup of one socket passes over the states asked for: such a
            // socket, which the kernel lists as root's, has no owner to tell.
            if (found->idiag_state != TimeWaitState && found->idiag_state != NewSynReceivedState)
                owner.uid = found->idiag_uid;
            return owner;
        }
    }
    owner.error = QStringLiteral("the kernel's socket query (sock_diag) named another socket");
    return owner;
}

// The address as the kernel writes an IPv4 socket's (4 bytes) or an IPv6 one's.
bool ipv4(const QHostAddress& address, quint8 bytes[4]) {
    bool isIpv4 = false;
    const quint32 value = address.toIPv4Address(&isIpv4);
    if (isIpv4)
        qToBigEndian(value, bytes);
    return isIpv4;
}
} // namespace

SocketOwner socketOwner(const Endpoint& local, const Endpoint& remote) {
    quint8 local4[4];
    quint8 remote4[4];
    if (ipv4(local.address, local4) && ipv4(remote.address, remote4)) {
        const SocketOwner owner =
            ask(AF_INET, local4, local.port, remote4, remote.port, sizeof local4);
        if (owner.uid >= 0 || !owner.error.isEmpty())
            return owner;
        // A program's IPv6 socket connected to 127.0.0.1.
        quint8 local6[16] = {};
        quint8 remote6[16] = {};
        local6[10] = local6[11] = remote6[10] = remote6[11] = 0xff;
        std::memcpy(local6 + 12, local4, 4);
        std::memcpy(remote6 + 12, remote4, 4);
        return ask(AF_INET6, local6, local.port, remote6, remote.port, sizeof local6);
    }
    const Q_IPV6ADDR local6 = local.address.toIPv6Address();
    const Q_IPV6ADDR remote6 = remote.address.toIPv6Address();
    return ask(AF_INET6, local6.c, local.port, remote6.c, remote.port, sizeof local6.c);
}
#endif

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
    const SocketOwner owner = socketOwner(peer, ours);
    if (owner.uid >= 0) {
        finding.verdict = owner.uid == qint64(geteuid()) ? Verdict::Same : Verdict::Other;
        finding.detail = QStringLiteral("uid %1").arg(owner.uid);
    } else if (!owner.error.isEmpty()) {
        finding.detail = owner.error;
    } else {
        finding.detail = QStringLiteral("the kernel knows no socket of a program at port %1 that "
                                        "connected to port %2")
                             .arg(peer.port)
                             .arg(ours.port);
    }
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
