// What a SAM service that floods the shared reader's client costs it: WebSocket pings (the socket
// answers them) or PING messages (the relay answers them, as here), from a service that reads
// what it is sent (the baseline) and from one that never does. For each: how long the connection
// lasted within the window, the bytes the service sent, the most bytes that waited in the client
// to be sent, and the client's resident memory growth. Target: against the deaf service the
// waiting bytes stay under 1 MiB plus one batch and the connection ends (at the bound, or when
// the silence watch, here 5 s for PING messages, runs out); against the baseline it stays and
// memory stays flat.
//   bench-flood [SECONDS (15)] [ROUNDS (2)]
#include "deafservice.h"
#include "servicemessages.h"
#include "websocketfrontend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>

#include <cstdio>

namespace {
using namespace ServiceMessages;

qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

void run(const char* kind, const QByteArray& frame, int timeout, bool reads, int seconds) {
    DeafService service(frame, reads);
    if (!service.listen()) {
        std::printf("%s: cannot listen\n", kind);
        return;
    }
    WebsocketFrontend client;
    bool connected = false;
    bool dropped = false;
    QObject::connect(&client, &FrontEndInterface::signalSocketConnected, [&] { connected = true; });
    QObject::connect(&client, &FrontEndInterface::signalSocketDisconnected,
                     [&] { dropped = true; });
    QObject::connect(&client, &FrontEndInterface::signalJsonMsgReceived, [&](QJsonObject& obj) {
        if (obj.value(Key::Cmd) == Cmd::Ping)
            client.sendPong();
    });
    const qint64 before = residentKiB();
    client.startClient(
        QJsonObject{{OpenKey::CmsUrl, service.url().toString()}, {OpenKey::Timeout, timeout}});
    QElapsedTimer clock;
    clock.start();
    qint64 most = 0;
    qint64 peak = before;
    while (!dropped && clock.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        most = qMax(most, client.unsentBytes());
        peak = qMax(peak, residentKiB());
    }
    std::printf(
        "%-14s %-6s %-9s %6.1f s  sent %8.1f MB  most waiting %8.1f KiB  memory +%7.1f MB\n", kind,
        reads ? "reads" : "deaf",
        !connected ? "no conn"
        : dropped  ? "dropped"
                   : "stayed",
        clock.elapsed() / 1000.0, service.sent() / 1e6, most / 1024.0, (peak - before) / 1024.0);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vr7400reader*=false"));
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 15;
    const int rounds = argc > 2 ? qMax(1, atoi(argv[2])) : 2;
    for (int round = 0; round < rounds; ++round) {
        for (bool reads : {true, false}) {
            // WebSocket pings are no sign of life: the default silence watch, longer than the
            // window.
            run("WebSocket ping", DeafService::pingFrame(), DefaultTimeoutMs, reads, seconds);
            run("PING message", DeafService::textFrame(R"({"cmd":"PING"})"), 5000, reads, seconds);
        }
    }
    return 0;
}
