// What a connection leaves behind in the bridge once it closed: page after page
// connects to an in-process BridgeServer, takes its hello and closes, and every
// STEP connections the program prints its resident memory, the heap's bytes in
// use, and the objects under the server. Then the heap is trimmed once, to
// tell what the allocator merely keeps from what is still in use.
//   bench-connections [CONNECTIONS] [STEP]
// or against a running bridge, its resident memory only:
//   bench-connections CONNECTIONS STEP PORT PID
#include "bridgeserver.h"
#include "bridgesettings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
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
