// A card read in Debian's headless chromium through idcardreader.js and the
// bridge, against the same read through the C interface on the same emulated
// maker's reader, alternating read by read (ABAB):
//   C       VR7400_ReadCard on a reader opened once, then every text field;
//   page    reader.ReadCard() in the bridge's demo page (the client as a site
//           serves it), then every property, timed in the page; and once
//           more with the card image, as for a page that shows it (not in
//           the target).
// Warm figures over ROUNDS reads each; the page's first ReadCard after it
// connected; then the clerk's pace, CLERK_ROUNDS reads of each side after 6 s
// without a read. Needs node and the browser kit (./project.sh installs it).
// Target: warm page median <= C median + 3 ms.
//   usb-launch --device vr7400 -- bench-pagechromium [ROUNDS] [CLERK_ROUNDS]
#include "bridgeserver.h"
#include "cardres.h"
#include "vr7400api.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int DefaultRounds = 50;
constexpr int DefaultClerkRounds = 3;
constexpr int ClerkPauseMs = 6000;
constexpr double TargetExtraMs = 3;
const int TextFields[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1) + 0.5)];
}

bool cRead() {
    static QByteArray buffer(64 * 1024, '\0');
    if (VR7400_ReadCard() != 0)
        return false;
    for (int index : TextFields)
        if (VR7400_GetCardInfo(index, buffer.data(), buffer.size()) != 0)
            return false;
    return true;
}

// The driver's next line, the bridge served meanwhile (it runs in this thread).
QByteArray nextLine(QProcess& driver) {
    QByteArray line;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&driver, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
    QObject::connect(&driver, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    limit.start(60000);
    while (!driver.canReadLine() && limit.isActive() && driver.state() != QProcess::NotRunning)
        loop.exec();
    return driver.canReadLine() ? driver.readLine().trimmed() : QByteArray();
}

// One page read; milliseconds as the page timed it, -1 when it failed.
double pageRead(QProcess& driver, bool withImage) {
    driver.write(withImage ? "image\n" : "read\n");
    const QByteArray line = nextLine(driver);
    if (!line.startsWith("MS ")) {
        std::fprintf(stderr, "page: %s\n", line.constData());
        return -1;
    }
    return line.mid(3).toDouble();
}

double cTimed() {
    QElapsedTimer timer;
    timer.start();
    return cRead() ? timer.nsecsElapsed() / 1e6 : -1;
}

void pause() {
    QEventLoop idle;
    QTimer::singleShot(ClerkPauseMs, &idle, &QEventLoop::quit);
    idle.exec();
}

void print(const char* what, const std::vector<double>& values) {
    std::printf("  %-22s median %7.2f ms  (p10 %.2f, p90 %.2f, %zu reads)\n", what,
                percentile(values, 0.5), percentile(values, 0.1), percentile(values, 0.9),
                values.size());
}

} // namespace

int main(int argc, char** argv) {
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    CardRes::preferOffscreenWithoutDisplay();
    QGuiApplication app(argc, argv);
    CardRes::init();
    const int rounds = argc > 1 ? std::max(2, atoi(argv[1])) : DefaultRounds;
    const int clerkRounds = argc > 2 ? std::max(0, atoi(argv[2])) : DefaultClerkRounds;

    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        std::fprintf(stderr, "node is missing (./project.sh installs it)\n");
        return 1;
    }
    BridgeServer bridge{BridgeSettings()};
    if (!bridge.listen({QHostAddress(QHostAddress::LocalHost)}, 0)) {
        std::fprintf(stderr, "bridge: %s\n", qPrintable(bridge.errorString()));
        return 1;
    }
    QProcess driver;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NODE_PATH"), QStringLiteral(BROWSER_KIT_DIR "/node_modules"));
    // The browser must not see the emulated bus, nor load the preload library.
    environment.remove(QStringLiteral("LD_PRELOAD"));
    driver.setProcessEnvironment(environment);
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(node, {QStringLiteral(DRIVER_SCRIPT),
                        QStringLiteral("http://127.0.0.1:%1/").arg(bridge.port()),
                        QStringLiteral(CHROMIUM_HELPER)});
    const QByteArray ready = nextLine(driver);
    if (ready != "READY") {
        std::fprintf(stderr, "the page did not start (node, the browser kit, chromium): %s\n",
                     ready.constData());
        return 1;
    }
    if (VR7400_OpenDevice(32, nullptr) != 0) {
        std::fprintf(stderr, "no reader\n");
        return 1;
    }
    // The page's first read (the bridge opens the reader), and the C side's first.
    const double firstPage = pageRead(driver, true);
    const double firstC = cTimed();
    std::vector<double> c, page, image, clerkC, clerkPage;
    for (int i = 0; i < rounds; ++i) {
        const double a = cTimed(), b = pageRead(driver, false), d = pageRead(driver, true);
        if (a < 0 || b < 0 || d < 0)
            return 1;
        c.push_back(a);
        page.push_back(b);
        image.push_back(d);
    }
    for (int i = 0; i < clerkRounds; ++i) {
        pause();
        const double a = cTimed();
        pause();
        const double b = pageRead(driver, false);
        if (a < 0 || b < 0)
            return 1;
        clerkC.push_back(a);
        clerkPage.push_back(b);
    }
    driver.write("end\n");
    driver.waitForFinished(30000);
    VR7400_CloseDevice();

    std::printf("card read, C interface against a page in chromium through the bridge "
                "(%d rounds, ABAB)\n", rounds);
    std::printf("  first C read %.2f ms, first page ReadCard (reader opened, card image) %.2f ms\n",
                firstC, firstPage);
    print("warm C", c);
    print("warm page", page);
    print("warm page, card image", image);
    const double extra = percentile(page, 0.5) - percentile(c, 0.5);
    std::printf("  warm page - C %.2f ms  target <= %.0f ms: %s\n", extra, TargetExtraMs,
                extra <= TargetExtraMs ? "met" : "NOT met");
    if (clerkRounds > 0) {
        print("clerk C", clerkC);
        print("clerk page", clerkPage);
        std::printf("  clerk page - C %.2f ms\n",
                    percentile(clerkPage, 0.5) - percentile(clerkC, 0.5));
    }
    return 0;
}
