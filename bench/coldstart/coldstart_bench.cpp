// A desk program's cold start: whole `cardread` processes reading the sample
// card through the file reader (start, load the libraries, read, print, exit),
// interleaved run by run with `cardread --version` (start, load, exit), so the
// difference is the read itself and the rest is the start. Then the dynamic
// loader's own share of one read run (LD_DEBUG=statistics, in cycles). The
// baseline: this program started again to construct a Qt application object
// and end (target: the read at most 1.5 times that). Then what loading each
// of the reader library's libraries costs a start.
//   bench-coldstart [RUNS]
#include "wholeprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <vector>

using WholeProcess::percentile;
using WholeProcess::timedRun;

int main(int argc, char** argv) {
    // This program started again: load one library (with what it needs) and end, or only start
    // a Qt application object and end, the baseline a desk program cannot beat.
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0)
        return argv[2][0] == '\0' || dlopen(argv[2], RTLD_NOW) ? 0 : 1;
    QCoreApplication app(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--qt-only") == 0)
        return 0;
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString cardread = bin.filePath("cardread");
    QTemporaryDir files;

    // The file reader takes its files away: written afresh before each read (not timed).
    auto freshParam = [&]() -> QString {
        QProcess kit;
        kit.start(bin.filePath("cardkit-files"), {"--card", "tester", "--dir", files.path()});
        kit.waitForFinished(30000);
        return QString::fromUtf8(kit.readAllStandardOutput()).trimmed();
    };

    std::vector<double> read, start, qtOnly;
    for (int i = 0; i < runs; ++i) {
        const QString param = freshParam();
        const double r = timedRun(cardread, {"--type", "16", "--param", param});
        const double s = timedRun(cardread, {"--version"});
        const double q = timedRun(QCoreApplication::applicationFilePath(), {"--qt-only"});
        if (r < 0 || s < 0 || q < 0)
            return 1;
        read.push_back(r);
        start.push_back(s);
        qtOnly.push_back(q);
    }
    std::printf("cardread, whole processes, %d runs interleaved (median, p10 to p90)\n", runs);
    std::printf("  file-reader read   %6.1f ms  (%.1f to %.1f)\n", percentile(read, 0.5),
                percentile(read, 0.1), percentile(read, 0.9));
    std::printf("  --version          %6.1f ms  (%.1f to %.1f)\n", percentile(start, 0.5),
                percentile(start, 0.1), percentile(start, 0.9));
    std::printf("  Qt application only %5.1f ms  (%.1f to %.1f)\n", percentile(qtOnly, 0.5),
                percentile(qtOnly, 0.1), percentile(qtOnly, 0.9));
    std::printf("  read / Qt application only %.2f  (target <= 1.5)\n",
                percentile(read, 0.5) / percentile(qtOnly, 0.5));

    // What each library costs beyond Qt Core, with the libraries it needs (loaded at once, as
    // the product's are): a start that loads it, less a start that loads nothing.
    const QStringList libraries{bin.filePath("libVR7400Reader.so.2"), "libQt5Gui.so.5",
                                "libQt5Network.so.5", "libQt5WebSockets.so.5", "libusb-1.0.so.0"};
    std::vector<double> nothing;
    std::vector<std::vector<double>> loads(size_t(libraries.size()));
    for (int i = 0; i < runs; ++i) {
        nothing.push_back(timedRun(QCoreApplication::applicationFilePath(), {"--load", ""}));
        for (int l = 0; l < libraries.size(); ++l)
            loads[size_t(l)].push_back(
                timedRun(QCoreApplication::applicationFilePath(), {"--load", libraries[l]}));
    }
    std::printf("  loading, beyond a start that loads nothing (%.1f ms):\n",
                percentile(nothing, 0.5));
    for (int l = 0; l < libraries.size(); ++l)
        std::printf("    %-24s %+6.1f ms\n", qPrintable(QFileInfo(libraries[l]).fileName()),
                    percentile(loads[size_t(l)], 0.5) - percentile(nothing, 0.5));

    QProcess traced;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_DEBUG", "statistics");
    traced.setProcessEnvironment(env);
    traced.start(cardread, {"--type", "16", "--param", freshParam()});
    traced.waitForFinished(30000);
    const QString stats = QString::fromUtf8(traced.readAllStandardError());
    static const QRegularExpression total("total startup time in dynamic loader: +(\\d+) cycles");
    const QRegularExpressionMatch match = total.match(stats);
    if (match.hasMatch())
        std::printf("  dynamic loader in one read run: %.1f M cycles\n",
                    match.captured(1).toDouble() / 1e6);
    return 0;
}
