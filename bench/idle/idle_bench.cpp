// What a desk program costs while nothing happens, on the emulated maker's
// reader: CPU per second and wake-ups (run slices of all threads) per second
//   - of this process while it holds the reader open through the C
//     interface and does nothing (target: at most 0.2 ms CPU per second);
//   - of `cardread watch --interval 60000` between two reads (target: no
//     wake-up more often than the interval needs, about none per second).
// Linux only (/proc).
//   usb-launch --device vr7400 -- bench-idle [SECONDS]
#include "vr7400api.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdio>

namespace {

struct Figures {
    double cpuMs = 0; // all threads, from the scheduler's nanosecond figures
    double wakes = 0; // run slices of all threads: each one a wake-up
};

Figures figuresOf(qint64 pid) {
    Figures f;
    const QString base = QStringLiteral("/proc/%1/task/").arg(pid);
    for (const QString& task : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(base + task + "/schedstat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
        f.cpuMs += fields.value(0).toDouble() / 1e6;
        f.wakes += fields.value(2).toDouble();
    }
    return f;
}

void report(const char* what, qint64 pid, int seconds) {
    const Figures before = figuresOf(pid);
    QThread::sleep(unsigned(seconds));
    const Figures after = figuresOf(pid);
    std::printf("  %-44s %6.2f ms CPU/s  %7.1f wake-ups/s\n", what,
                (after.cpuMs - before.cpuMs) / seconds, (after.wakes - before.wakes) / seconds);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 30;
    // The window's own end wakes this process once (about 1 ms of CPU): with a 1 s window that
    // alone reads as 1 ms per second, so the default window is long.
    std::printf("idle costs over %d s (per-thread scheduler figures from /proc)\n", seconds);

    if (VR7400_OpenDevice(32, nullptr) != 0 || VR7400_ReadCard() != 0) {
        std::fprintf(stderr, "no emulated reader\n");
        return 1;
    }
    QThread::msleep(500); // the read's own aftermath is not idling
    report("this process, maker's reader open, idle", QCoreApplication::applicationPid(), seconds);
    VR7400_CloseDevice();

    QProcess watch;
    watch.setProgram(QDir(QCoreApplication::applicationDirPath()).filePath("cardread"));
    watch.setArguments({"watch", "--interval", "60000"});
    watch.start();
    if (!watch.waitForStarted() || !watch.waitForReadyRead(20000)) {
        std::fprintf(stderr, "cardread watch did not start\n");
        return 1;
    }
    // The first read is done when the card line came.
    while (!watch.readAll().contains("card") && watch.waitForReadyRead(20000)) {
    }
    QThread::msleep(500);
    report("cardread watch --interval 60000, between reads", watch.processId(), seconds);
    watch.terminate();
    watch.waitForFinished(5000);
    return 0;
}
