// What a connection leaves behind in the bridge once it closed: page after page
// connects to an in-process BridgeServer, takes its hello and closes, and every
// STEP connections the program prints its resident memory, the heap's bytes in
// use, and the objects under the server. Then the heap is trimmed once, to
// tell what the allocator merely keeps from what is still in use.
//   bench-connections [CONNECTIONS] [STEP]
// or against a running bridge, its resident memory only:
//   bench-connections CONNECTIONS STEP PORT PID
// What finding a connection's owner costs among many others, and what a flood
// of another user's connections costs the bridge and the operator's page:
//   bench-connections flood [HELD] [SECONDS]
#include "bridgeserver.h"
#include "bridgesettings.h"
#include "peeruser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <grp.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double residentMb(const QString& pid = QStringLiteral("self")) {
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toDouble() * sysconf(_SC_PAGESIZE) / 1048576.0;
}

double heapInUseMb() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1048576.0;
}

// Pages that vanish without a close handshake (a tab killed): BENCH_ABORT=1.
const bool abortPages = qEnvironmentVariableIntValue("BENCH_ABORT") == 1;

// One page: connects with the bridge's own origin, waits for the hello, closes
// and waits until the bridge has seen the close.
bool visit(quint16 port) {
    QWebSocket socket(QStringLiteral("http://127.0.0.1:%1").arg(port));
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    bool hello = false;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &loop, [&] {
        hello = true;
        loop.quit();
    });
    QObject::connect(&socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    limit.start(10000);
    loop.exec();
    if (!hello)
        return false;
    if (abortPages) {
        socket.abort();
        return true;
    }
    socket.close();
    limit.start(10000);
    if (socket.state() != QAbstractSocket::UnconnectedState)
        loop.exec();
    return true;
}

void settle() {
    // Deferred deletions and the reader thread's queued closes.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A connection to `port` on 127.0.0.1 that stays open and idle; -1 on failure.
int idleConnection(quint16 port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Another user's program (nobody's, where this runs as root) connecting to
// `port` again and again, each connection left idle, until killed.
pid_t startFlood(quint16 port, bool* otherUser) {
    const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    *otherUser = nobody != nullptr;
    const uid_t uid = nobody ? nobody->pw_uid : 0;
    const gid_t gid = nobody ? nobody->pw_gid : 0;
    const pid_t child = fork();
    if (child != 0)
        return child;
    if (*otherUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
        _exit(3);
    std::vector<int> open;
    for (;;) {
        const int fd = idleConnection(port);
        if (fd >= 0)
            open.push_back(fd);
        // Within the descriptor limit: the oldest make room.
        if (open.size() >= 900 || fd < 0) {
            for (int old : open)
                close(old);
            open.clear();
        }
    }
}

// HELD idle connections among which the owner of one is found, the kernel
// asked for that socket against both /proc/net tables read in full (what
// every accepted connection cost before), interleaved; then SECONDS of another
// user's flood against the bridge: its CPU per connection and the operator's
// handshake meanwhile.
int flood(int held, int seconds) {
    // Both ends of every idle connection are this process's descriptors.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    {
        // Gone before the flood: this process's event loop watches none of them then.
        QTcpServer idle;
        idle.setMaxPendingConnections(held + 1);
        if (!idle.listen(QHostAddress(QHostAddress::LocalHost), 0))
            return 1;
        std::vector<int> clients;
        for (int i = 0; i < held; ++i) {
            const int fd = idleConnection(idle.serverPort());
            if (fd < 0) {
                std::fprintf(stderr, "only %d idle connections\n", i);
                break;
            }
            clients.push_back(fd);
            idle.waitForNewConnection(1000);
        }
        QTcpSocket* accepted = nullptr;
        while (QTcpSocket* next = idle.nextPendingConnection())
            accepted = next;
        if (!accepted)
            return 1;
        std::vector<double> tables;
        std::vector<double> query;
        PeerUser::Verdict verdict = PeerUser::Verdict::Unknown;
        for (int round = 0; round < 200; ++round) {
            QElapsedTimer timer;
            timer.start();
            qint64 bytes = 0;
            for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
                QFile table(QString::fromLatin1(path));
                if (table.open(QIODevice::ReadOnly))
                    bytes += table.readAll().size();
            }
            tables.push_back(timer.nsecsElapsed() / 1000.0);
            timer.restart();
            verdict = PeerUser::of(*accepted).verdict;
            query.push_back(timer.nsecsElapsed() / 1000.0);
            if (round == 0)
                std::printf("%zu idle connections, /proc/net tables %lld bytes\n", clients.size(),
                            bytes);
        }
        std::printf(
            "owner of one connection: kernel query %.1f us median (verdict %s), both tables "
            "read %.1f us median, ratio %.1f\n",
            median(query), verdict == PeerUser::Verdict::Same ? "same user" : "not told",
            median(tables), median(tables) / std::max(median(query), 0.001));
        for (int fd : clients)
            close(fd);
    }

    BridgeServer bridge{BridgeSettings()};
    if (!bridge.listen({QHostAddress(QHostAddress::LocalHost)}, 0))
        return 1;
    static int refused = 0;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.startsWith(QLatin1String("cardbridge refuses a connection")))
            ++refused;
    });
    bool otherUser = false;
    const double cpuBefore = cpuSeconds();
    const pid_t child = startFlood(bridge.port(), &otherUser);
    std::vector<double> handshakes;
    QElapsedTimer window;
    window.start();
    while (window.elapsed() < seconds * 1000) {
        // One handshake every 100 ms: the CPU is the flood's.
        QEventLoop pause;
        QTimer::singleShot(100, &pause, &QEventLoop::quit);
        pause.exec();
        QElapsedTimer timer;
        timer.start();
        if (visit(bridge.port()))
            handshakes.push_back(timer.nsecsElapsed() / 1e6);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("flood of %s for %d s: %d connections refused, bridge CPU %.0f %% (%.1f us per "
                "refused connection), the operator's page %zu handshakes, median %.2f ms, "
                "slowest %.2f ms\n",
                otherUser ? "nobody's connections" : "this user's connections (no root)", seconds,
                refused, 100.0 * cpu / seconds, refused ? 1e6 * cpu / refused : 0.0,
                handshakes.size(), median(handshakes),
                handshakes.empty() ? 0.0 : *std::max_element(handshakes.begin(), handshakes.end()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    if (argc > 1 && qstrcmp(argv[1], "flood") == 0)
        return flood(argc > 2 ? qMax(1, atoi(argv[2])) : 5000,
                     argc > 3 ? qMax(1, atoi(argv[3])) : 5);
    const int connections = argc > 1 ? qMax(1, atoi(argv[1])) : 4000;
    const int step = argc > 2 ? qMax(1, atoi(argv[2])) : 500;

    if (argc > 4) {
        const quint16 port = quint16(atoi(argv[3]));
        const QString pid = QString::fromLatin1(argv[4]);
        std::printf("%8s %10s\n", "conns", "RSS MB");
        std::printf("%8d %10.1f\n", 0, residentMb(pid));
        for (int i = 1; i <= connections; ++i) {
            if (!visit(port)) {
                std::fprintf(stderr, "connection %d failed\n", i);
                return 1;
            }
            if (i % step == 0) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                std::printf("%8d %10.1f\n", i, residentMb(pid));
                std::fflush(stdout);
            }
        }
        return 0;
    }

    BridgeServer bridge{BridgeSettings()};
    if (!bridge.listen({QHostAddress(QHostAddress::LocalHost)}, 0)) {
        std::fprintf(stderr, "bridge: %s\n", qPrintable(bridge.errorString()));
        return 1;
    }
    const quint16 port = bridge.port();
    std::printf("%8s %10s %12s %8s\n", "conns", "RSS MB", "heap MB", "objects");
    auto line = [&](int done) {
        settle();
        std::printf("%8d %10.1f %12.2f %8d\n", done, residentMb(), heapInUseMb(),
                    int(bridge.findChildren<QObject*>().size()));
        std::fflush(stdout);
    };
    line(0);
    for (int i = 1; i <= connections; ++i) {
        if (!visit(port)) {
            std::fprintf(stderr, "connection %d failed\n", i);
            return 1;
        }
        if (i % step == 0)
            line(i);
    }
    malloc_trim(0);
    std::printf("after malloc_trim(0): RSS %.1f MB, heap in use %.2f MB\n", residentMb(),
                heapInUseMb());
    return 0;
}
