// A card read as a web page sees it against the same read through the C
// interface, on the same emulated maker's reader in one process, alternating
// read by read (ABAB):
//   C     VR7400_ReadCard on a reader opened once (as a desk program keeps
//         it), then every text field and the photo path fetched;
//   page  ReadCard through the bridge (BridgeServer, its reader thread) from
//         a WebSocket client as the web client sends it (the card image on
//         request): the call sent, the answer received and parsed, the fields
//         taken from it; and once more with the card image fetched right
//         behind the call, as for a page that shows it (not in the target).
// Warm figures are medians over ROUNDS reads each. First calls are measured
// in fresh processes (this program started again): the C side's open and
// first read, and the page's first ReadCard after the bridge started.
// Then the clerk's pace: CLERK_ROUNDS reads of each side (default 5), each
// made after 6 s without a read (a clerk takes the next customer's card), C
// and page alternating; the bridge gives the reader back 5 s after its last
// page left, not while a page that used it stays.
// Targets: page median <= C median + 5 ms, warm and at the clerk's pace;
// first page call <= 100 ms.
//   usb-launch --device vr7400 -- bench-pageread [ROUNDS] [CLERK_ROUNDS]
#include "bridgeserver.h"
#include "cardres.h"
#include "programrun.h"
#include "vr7400api.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int DefaultRounds = 200;
constexpr int DefaultClerkRounds = 5;
constexpr int ClerkPauseMs = 6000;
constexpr int FirstCallRuns = 7;
constexpr double TargetExtraMs = 5;
constexpr double TargetFirstMs = 100;
const int TextFields[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[size_t(p * (values.size() - 1))];
}

// The C side: one read and every field; false when any step failed.
bool cRead() {
    static QByteArray buffer(64 * 1024, '\0');
    if (VR7400_ReadCard() != 0)
        return false;
    for (int index : TextFields)
        if (VR7400_GetCardInfo(index, buffer.data(), buffer.size()) != 0)
            return false;
    return true;
}

// A page: connects with the bridge's own origin and makes calls, waiting for
// each answer in this thread's event loop (the bridge's network side runs here too).
class Page {
public:
    explicit Page(quint16 port)
        : socket_(QStringLiteral("http://127.0.0.1:%1").arg(port)) {
        limit_.setSingleShot(true);
        QObject::connect(&limit_, &QTimer::timeout, [this] { loop_.quit(); });
        QObject::connect(&socket_, &QWebSocket::textMessageReceived,
                         [this](const QString& text) {
                             last_ = text;
                             loop_.quit();
                         });
        QObject::connect(&socket_, &QWebSocket::disconnected, [this] { loop_.quit(); });
        socket_.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        connected_ = !wait().isEmpty(); // the hello
    }
    bool connected() const { return connected_; }

    // ReadCard, and what a page takes from the answer; false unless it read the card. As the
    // web client sends it: the card image on request, fetched with the read (right behind it)
    // when `withImage`, as for a page that shows it.
    bool readCard(bool withImage = false) {
        socket_.sendTextMessage(QStringLiteral("{\"id\":%1,\"call\":\"ReadCard\","
                                               "\"onRequest\":[\"CardImage\"]}")
                                    .arg(++id_));
        if (withImage)
            socket_.sendTextMessage(
                QStringLiteral("{\"id\":%1,\"get\":\"CardImage\"}").arg(++id_));
        const QJsonObject answer = QJsonDocument::fromJson(wait().toUtf8()).object();
        const QJsonObject state = answer.value(QLatin1String("state")).toObject();
        fields_.clear();
        for (auto it = state.begin(); it != state.end(); ++it)
            fields_ << it.value().toString();
        bool ok = answer.value(QLatin1String("value")).toString() == QLatin1String("0") &&
                  state.value(QLatin1String("Name")).toString().size() > 0;
        if (withImage) {
            const QJsonObject image = QJsonDocument::fromJson(wait().toUtf8()).object();
            ok = ok && image.value(QLatin1String("value")).toString().size() > 1000;
        }
        if (!ok)
            std::fprintf(stderr, "page answer: %s\n",
                         qPrintable(QJsonDocument(answer).toJson().left(300)));
        return ok;
    }

private:
    QString wait() {
        last_.clear();
        limit_.start(10000);
        loop_.exec();
        limit_.stop();
        return last_;
    }

    QWebSocket socket_;
    QEventLoop loop_;
    QTimer limit_;
    QString last_;
    QStringList fields_;
    bool connected_ = false;
    int id_ = 0;
};

std::unique_ptr<BridgeServer> startBridge() {
    auto bridge = std::make_unique<BridgeServer>(BridgeSettings());
    if (!bridge->listen({QHostAddress(QHostAddress::LocalHost)}, 0)) {
        std::fprintf(stderr, "bridge: %s\n", qPrintable(bridge->errorString()));
        return nullptr;
    }
    return bridge;
}

double ms(const QElapsedTimer& timer) {
    return timer.nsecsElapsed() / 1e6;
}

// In a fresh process: the first read of one side, in milliseconds (-1: failed).
double firstCall(const QString& side) {
    QElapsedTimer timer;
    if (side == QLatin1String("c")) {
        timer.start();
        const bool ok = VR7400_OpenDevice(32, nullptr) == 0 && cRead();
        const double elapsed = ms(timer);
        VR7400_CloseDevice();
        return ok ? elapsed : -1;
    }
    const auto bridge = startBridge();
    if (!bridge)
        return -1;
    Page page(bridge->port());
    if (!page.connected())
        return -1;
    timer.start();
    return page.readCard(true) ? ms(timer) : -1;
}

struct Spread {
    double median, low, high;
};
Spread spread(const std::vector<double>& values) {
    return {median(values), percentile(values, 0.1), percentile(values, 0.9)};
}

// Fresh processes, one side each, alternating; empty when one failed.
bool firstCalls(std::vector<double>& c, std::vector<double>& page) {
    for (int i = 0; i < FirstCallRuns; ++i) {
        for (const char* side : {"c", "page"}) {
            const CardKit::ProgramRun run = CardKit::runProgram(
                QCoreApplication::applicationFilePath(), {"--first", side},
                QProcessEnvironment::systemEnvironment());
            const double value = run.exitCode == 0 ? run.out.trimmed().toDouble() : -1;
            if (value < 0) {
                std::fprintf(stderr, "first %s call failed: %s\n", side, run.err.constData());
                return false;
            }
            (side[0] == 'c' ? c : page).push_back(value);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // As the bridge runs by default (no debug lines), with nothing printed
    // during the timing but failures.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    CardRes::preferOffscreenWithoutDisplay();
    QGuiApplication app(argc, argv);
    CardRes::init();
    const QStringList args = app.arguments();

    if (args.size() == 3 && args.at(1) == QLatin1String("--first")) {
        const double elapsed = firstCall(args.at(2));
        std::printf("%.2f\n", elapsed);
        return elapsed < 0 ? 1 : 0;
    }
    const int rounds = args.size() > 1 ? qMax(1, args.at(1).toInt()) : DefaultRounds;

    std::vector<double> firstC, firstPage;
    if (!firstCalls(firstC, firstPage))
        return 1;

    const auto bridge = startBridge();
    if (!bridge)
        return 1;
    Page page(bridge->port());
    if (!page.connected() || VR7400_OpenDevice(32, nullptr) != 0) {
        std::fprintf(stderr, "no page connection or no reader\n");
        return 1;
    }
    // Both sides once before timing: opens, first compositions.
    if (!cRead() || !page.readCard(true)) {
        std::fprintf(stderr, "warm-up read failed\n");
        return 1;
    }
    std::vector<double> c, pageTimes, imageTimes, differences;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const bool cOk = cRead();
        const double cMs = ms(timer);
        timer.restart();
        const bool pageOk = page.readCard();
        const double pageMs = ms(timer);
        timer.restart();
        const bool imageOk = page.readCard(true);
        const double imageMs = ms(timer);
        if (!cOk || !pageOk || !imageOk) {
            std::fprintf(stderr, "read %d failed (C %d, page %d, with image %d)\n", i, cOk,
                         pageOk, imageOk);
            return 1;
        }
        c.push_back(cMs);
        pageTimes.push_back(pageMs);
        imageTimes.push_back(imageMs);
        differences.push_back(pageMs - cMs);
    }
    // The clerk's pace: the event loop runs through each pause, so the bridge's timers fire.
    const int clerkRounds = args.size() > 2 ? qMax(0, args.at(2).toInt()) : DefaultClerkRounds;
    std::vector<double> cClerk, pageClerk;
    auto pause = [] {
        QEventLoop idle;
        QTimer::singleShot(ClerkPauseMs, &idle, &QEventLoop::quit);
        idle.exec();
    };
    for (int i = 0; i < clerkRounds; ++i) {
        pause();
        QElapsedTimer timer;
        timer.start();
        const bool cOk = cRead();
        cClerk.push_back(ms(timer));
        pause();
        timer.restart();
        const bool pageOk = page.readCard();
        pageClerk.push_back(ms(timer));
        if (!cOk || !pageOk) {
            std::fprintf(stderr, "clerk's read %d failed (C %d, page %d)\n", i, cOk, pageOk);
            return 1;
        }
    }
    VR7400_CloseDevice();

    const Spread cw = spread(c), pw = spread(pageTimes), dw = spread(differences);
    const Spread cf = spread(firstC), pf = spread(firstPage);
    std::printf("card read, C interface against a page through the bridge (%d rounds, ABAB)\n",
                rounds);
    std::printf("  warm  C     median %6.2f ms  (p10 %.2f, p90 %.2f)\n", cw.median, cw.low, cw.high);
    std::printf("  warm  page  median %6.2f ms  (p10 %.2f, p90 %.2f)\n", pw.median, pw.low, pw.high);
    std::printf("  warm  page - C     %6.2f ms  (p10 %.2f, p90 %.2f)  target <= %.0f ms\n",
                pw.median - cw.median, dw.low, dw.high, TargetExtraMs);
    std::printf("  warm  page / C     %6.2f\n", pw.median / cw.median);
    const Spread iw = spread(imageTimes);
    std::printf("  warm  page with the card image  median %6.2f ms  (p10 %.2f, p90 %.2f)\n",
                iw.median, iw.low, iw.high);
    std::printf("  first C (open + read)  median %6.2f ms  (%.2f to %.2f, %d processes)\n",
                cf.median, *std::min_element(firstC.begin(), firstC.end()),
                *std::max_element(firstC.begin(), firstC.end()), FirstCallRuns);
    std::printf("  first page ReadCard    median %6.2f ms  (%.2f to %.2f)  target <= %.0f ms\n",
                pf.median, *std::min_element(firstPage.begin(), firstPage.end()),
                *std::max_element(firstPage.begin(), firstPage.end()), TargetFirstMs);
    std::printf("  first page - C %.2f ms, ratio %.2f\n", pf.median - cf.median,
                pf.median / cf.median);
    bool clerkMet = true;
    if (clerkRounds > 0) {
        const Spread cc = spread(cClerk), pc = spread(pageClerk);
        std::printf("  clerk C     median %6.2f ms  (%.2f to %.2f, %d reads after %d s idle)\n",
                    cc.median, *std::min_element(cClerk.begin(), cClerk.end()),
                    *std::max_element(cClerk.begin(), cClerk.end()), clerkRounds,
                    ClerkPauseMs / 1000);
        std::printf("  clerk page  median %6.2f ms  (%.2f to %.2f)\n", pc.median,
                    *std::min_element(pageClerk.begin(), pageClerk.end()),
                    *std::max_element(pageClerk.begin(), pageClerk.end()));
        std::printf("  clerk page - C     %6.2f ms  target <= %.0f ms\n", pc.median - cc.median,
                    TargetExtraMs);
        clerkMet = pc.median <= cc.median + TargetExtraMs;
    }
    const bool met =
        pw.median <= cw.median + TargetExtraMs && pf.median <= TargetFirstMs && clerkMet;
    std::printf("%s\n", met ? "targets met" : "targets NOT met");
    return 0;
}
