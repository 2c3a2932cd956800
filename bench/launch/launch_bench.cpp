// What usb-launch costs a test: whole launches of `/bin/true` with the emulated maker's reader,
// interleaved run by run:
//   launch     usb-launch --device vr7400 -- /bin/true (the small starter, then the launcher
//              once, under umockdev's preload library);
//   re-exec    usb-launch-server started directly without the preload library, so it starts,
//              re-executes itself under it and starts again (how usb-launch worked before);
//   true       /bin/true alone (the command's own start).
// Median and spread (p10, p90) of each, the first run apart (cold caches).
//   bench-launch [RUNS]
#include "wholeprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

using WholeProcess::percentile;
using WholeProcess::timedRun;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(2, atoi(argv[1])) : 20;
    const QDir bin(QCoreApplication::applicationDirPath());
    const QStringList launched{"--device", "vr7400", "--", "/bin/true"};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("LD_PRELOAD");

    struct Side {
        const char* name;
        QString program;
        QStringList arguments;
        std::vector<double> times;
    } sides[] = {{"launch", bin.filePath("usb-launch"), launched, {}},
                 {"re-exec", bin.filePath("usb-launch-server"), launched, {}},
                 {"true", "/bin/true", {}, {}}};
    for (int i = 0; i < runs; ++i) {
        for (Side& side : sides) {
            const double ms = timedRun(side.program, side.arguments, environment);
            if (ms < 0)
                return 1;
            side.times.push_back(ms);
        }
    }
    std::printf("usb-launch --device vr7400 -- /bin/true, %d runs each, interleaved\n", runs);
    for (const Side& side : sides) {
        const std::vector<double> warm(side.times.begin() + 1, side.times.end());
        std::printf("  %-8s first %7.1f ms  median %7.1f ms  (p10 %.1f, p90 %.1f)\n", side.name,
                    side.times.front(), percentile(warm, 0.5), percentile(warm, 0.1),
                    percentile(warm, 0.9));
    }
    const double launch = percentile(std::vector<double>(sides[0].times.begin() + 1,
                                                         sides[0].times.end()),
                                     0.5);
    const double reexec = percentile(std::vector<double>(sides[1].times.begin() + 1,
                                                         sides[1].times.end()),
                                     0.5);
    std::printf("  launch / re-exec %.2f\n", launch / reexec);
    return 0;
}
