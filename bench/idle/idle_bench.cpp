// What a desk program costs while nothing happens, on the emulated maker's
// reader: CPU per second and wake-ups (context switches) per second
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
#include <unistd.h>

namespace {

struct Figures {
    double cpuMs = 0;   // user + system
    long switches = 0; // voluntary and involuntary, all threads
};

Figures figuresOf(qint64 pid) {
    Figures f;
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    QFile stat(base + "/stat");
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // utime and stime are fields 14 and 15 of the whole line.
        f.cpuMs = (fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1000.0 /
                  sysconf(_SC_CLK_TCK);
    }
    for (const QString& task : QDir(base + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(base + "/task/" + task + "/status");
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches"))
                f.switches += line.mid(line.indexOf(':') + 1).trimmed().toLong();
    }
    return f;
}

void report(const char* what, qint64 pid, int seconds) {
    const Figures before = figuresOf(pid);
    QThread::sleep(unsigned(seconds));
    const Figures after = figuresOf(pid);
    std::printf("  %-44s %6.2f ms CPU/s  %7.1f wake-ups/s\n", what,
                (after.cpuMs - before.cpuMs) / seconds,
                double(after.switches - before.switches) / seconds);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 10;
    std::printf("idle costs over %d s (CPU from /proc, clock ticks of 10 ms: short windows "
                "round)\n",
                seconds);

    if (VR7400_OpenDevice(32, nullptr) != 0 || VR7400_ReadCard() != 0) {
        std::fprintf(stderr, "no emulated reader\n");
        return 1;
    }
    report("this process, maker's reader open, idle", QCoreApplication::applicationPid(),
           seconds);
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
