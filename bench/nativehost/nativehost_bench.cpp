// The native-messaging host against the bridge, both as the programs a
// browser and a desk run (`cardbridge --native-messaging` over pipes with the
// browsers' framing, `cardbridge --port 0` over a WebSocket), on the same
// emulated maker's reader (the programs inherit this process's emulated bus),
// interleaved call by call:
//   warm       ReadCard of an open tab / connection (the card image on
//              request, as the web client sends it);
//   new tab    a new tab of the running host / a new connection to the running
//              bridge: its opening, hello and first ReadCard;
//   cold       a fresh process each: its start, the first tab's or page's
//              opening and first ReadCard (first in the process).
// Median and spread (p10, p90) of each. Targets: warm host <= bridge + 3 ms;
// a new tab's first call <= the bridge's + 20 ms.
//   usb-launch --device vr7400 -- bench-nativehost [ROUNDS]
#include "nativecaller.h"
#include "nativeframing.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int DefaultRounds = 50;
// With only five values percentile() picks index 0 for p10 and index 4 for p90, so the cold line's
// spread is simply its fastest and slowest run.
constexpr int ColdRuns = 5;
constexpr double TargetWarmMs = 3;
constexpr double TargetNewTabMs = 20;
// Host::send puts this origin into each message, and Folder writes the same address as
// allowedOrigins, so change the two together.
const QString Site = QStringLiteral("https://crm.example.com");

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1) + 0.5)];
}

double ms(const QElapsedTimer& timer) {
    return timer.nsecsElapsed() / 1e6;
}

QString readCard(int id) {
    return QStringLiteral("{\"id\":%1,\"call\":\"ReadCard\",\"onRequest\":[\"CardImage\"]}").arg(id);
}

// An empty object, which both sides return on a timeout or a lost program, fails here, so a failed
// call becomes -1 and never a time.
bool readOk(const QJsonObject& answer) {
    return answer.value("value").toString() == QLatin1String("0") &&
           !answer.value("state").toObject().value("Name").toString().isEmpty();
}

// The program's folder: cardbridge, its libraries and its settings.
struct Folder {
    // Needs the QCoreApplication to exist already, since applicationDirPath() depends on it.
    Folder() {
        const QDir bin(QCoreApplication::applicationDirPath());
        for (const char* file : {"cardbridge", "libsdtapi.so", "libwlt.so"})
            ok = QFile::copy(bin.filePath(file), dir.filePath(file)) && ok;
        // A local, so its destructor flushes and closes the file before a program can start and
        // read it.
        QFile ini(dir.filePath("IDCardReaderConfig.ini"));
        ok = ok && ini.open(QIODevice::WriteOnly) &&
             ini.write("[Bridge]\nallowedOrigins=https://crm.example.com\n") > 0;
        QDir(dir.path()).mkdir("runtime");
        QFile::setPermissions(dir.filePath("runtime"), QFileDevice::ReadOwner |
                                                           QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner);
    }
    // Deletes the folder when destroyed, so a Folder must outlive each Host and Bridge started
    // from it; main declares it before them.
    QTemporaryDir dir;
    bool ok = true;
};

// The native host, as the browser's worker drives it: tabs over one pipe.
class Host {
public:
    explicit Host(const Folder& folder) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", folder.dir.filePath("runtime"));
        process_.setProcessEnvironment(environment);
        process_.setStandardErrorFile(QProcess::nullDevice()); // its log
        // Chromium passes a native host the calling extension's origin as an argument, and this
        // start does the same.
        process_.start(folder.dir.filePath("cardbridge"),
                       {"--native-messaging", QStringLiteral("chrome-extension://%1/")
                                                  .arg(NativeCaller::ChromiumExtensionId)});
        started_ = process_.waitForStarted(10000);
    }
    ~Host() {
        // End of input is how a browser tells a native host to finish; the kill is only for one
        // that has not ended within 10 s.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000))
            process_.kill();
    }
    bool started() const { return started_; }
    // Adds the tab and origin to the parsed text, so readCard() can serve both sides unchanged.
    // write() only queues the bytes; they leave while next() waits on the process or an event loop
    // runs.
    void send(int tab, const QString& text) {
        QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        message.insert("tab", tab);
        message.insert("origin", Site);
        process_.write(NativeFraming::frame(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
    // Takes one frame from the pipe: a 4-byte length in native byte order, then that much JSON. A
    // 20-byte body needs 24 bytes buffered and removes 24; anything behind it stays in in_ for the
    // next call. The tab of the answer is not checked, so keep one call outstanding at a time.
    // Returns an empty object after 20 s or when the program has ended.
    QJsonObject next() {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            if (in_.size() >= 4) {
                quint32 length = 0;
                std::memcpy(&length, in_.constData(), 4);
                if (quint32(in_.size()) >= 4 + length) {
                    const QJsonObject message =
                        QJsonDocument::fromJson(in_.mid(4, int(length))).object();
                    in_.remove(0, int(4 + length));
                    return message;
                }
            }
            if (timer.elapsed() > 20000 || process_.state() == QProcess::NotRunning)
                return {};
            // Returns as soon as output arrives, so the 50 ms only bounds how often the time limit
            // and the process state are looked at.
            process_.waitForReadyRead(50);
            in_ += process_.readAllStandardOutput();
        }
    }
    // Opens `tab`, and its first ReadCard; the milliseconds, -1 when it failed.
    double newTab(int tab) {
        QElapsedTimer timer;
        timer.start();
        send(tab, QStringLiteral("{\"v\":1}"));
        if (next().value("type").toString() != QLatin1String("hello"))
            return -1;
        send(tab, readCard(1));
        return readOk(next()) ? ms(timer) : -1;
    }
    double read(int tab, int id) {
        QElapsedTimer timer;
        timer.start();
        send(tab, readCard(id));
        return readOk(next()) ? ms(timer) : -1;
    }
    // Waits for nothing, so closing a tab adds no time to a figure.
    void close(int tab) { send(tab, QStringLiteral("{\"v\":1,\"close\":true}")); }

private:
    QProcess process_;
    QByteArray in_;
    bool started_ = false;
};

// The bridge program and its pages.
class Bridge {
public:
    explicit Bridge(const Folder& folder) {
        process_.setStandardErrorFile(QProcess::nullDevice()); // its log
        // Port 0 lets the system choose a free port, which is then read from the program's output.
        // port_ stays 0 if the program ends or prints no address within 20 s.
        process_.start(folder.dir.filePath("cardbridge"), {"--port", "0"});
        static const QRegularExpression page(QStringLiteral("Demo page: http://127.0.0.1:(\\d+)"));
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        while (process_.state() != QProcess::NotRunning && timer.elapsed() < 20000) {
            process_.waitForReadyRead(50);
            out += process_.readAllStandardOutput();
            const QRegularExpressionMatch match = page.match(QString::fromUtf8(out));
            if (match.hasMatch()) {
                port_ = match.captured(1).toUShort();
                break;
            }
        }
    }
    ~Bridge() {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
    }
    quint16 port() const { return port_; }

private:
    QProcess process_;
    quint16 port_ = 0;
};

class Page {
public:
    explicit Page(quint16 port) : socket_(QStringLiteral("http://127.0.0.1:%1").arg(port)) {
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
            last_ = text;
            loop_.quit();
        });
        // A lost connection ends the wait at once with last_ still empty, which the callers see as
        // a failure.
        QObject::connect(&socket_, &QWebSocket::disconnected, [this] { loop_.quit(); });
        port_ = port;
    }
    // Connects, takes the hello and makes the first ReadCard; the milliseconds, -1: failed.
    double open() {
        QElapsedTimer timer;
        timer.start();
        socket_.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port_)));
        if (wait().value("type").toString() != QLatin1String("hello"))
            return -1;
        // The inner time serves only as a success test; the result runs from before the connection
        // was opened.
        return read(1) < 0 ? -1 : ms(timer);
    }
    double read(int id) {
        QElapsedTimer timer;
        timer.start();
        socket_.sendTextMessage(readCard(id));
        return readOk(wait()) ? ms(timer) : -1;
    }

private:
    // Clearing after the send loses nothing, because the socket delivers messages only while an
    // event loop runs.
    QJsonObject wait() {
        last_.clear();
        QTimer::singleShot(20000, &loop_, &QEventLoop::quit);
        loop_.exec();
        return QJsonDocument::fromJson(last_.toUtf8()).object();
    }
    QWebSocket socket_;
    QEventLoop loop_;
    QString last_;
    quint16 port_ = 0;
};

struct Figures {
    std::vector<double> host, bridge;
};

// Compares the two medians, not the rounds pair by pair: 12.5 against 10 ms gives 2.5, which meets
// a target of 3. A target of 0 prints the difference without a verdict.
void print(const char* what, const Figures& f, double target) {
    const double h = percentile(f.host, 0.5), b = percentile(f.bridge, 0.5);
    std::printf("  %-8s host   median %7.2f ms  (p10 %.2f, p90 %.2f)\n", what, h,
                percentile(f.host, 0.1), percentile(f.host, 0.9));
    std::printf("  %-8s bridge median %7.2f ms  (p10 %.2f, p90 %.2f)\n", what, b,
                percentile(f.bridge, 0.1), percentile(f.bridge, 0.9));
    if (target > 0)
        std::printf("  %-8s host - bridge %6.2f ms  target <= %.0f ms: %s\n", what, h - b, target,
                    h - b <= target ? "met" : "NOT met");
    else
        std::printf("  %-8s host - bridge %6.2f ms\n", what, h - b);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that is no number counts as 0 and so becomes 2 rounds.
    const int rounds = argc > 1 ? std::max(2, atoi(argv[1])) : DefaultRounds;
    Folder folder;
    if (!folder.ok) {
        std::fprintf(stderr, "cannot prepare the program's folder\n");
        return 1;
    }

    Figures cold, newTab, warm;
    for (int run = 0; run < ColdRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        {
            // The block ends the host before the timer restarts, so its shutdown is in neither
            // figure and the bridge starts without it running.
            Host host(folder);
            const double first = host.started() ? host.newTab(1) : -1;
            if (first < 0) {
                std::fprintf(stderr, "the host's first call failed\n");
                return 1;
            }
            cold.host.push_back(ms(timer));
        }
        timer.restart();
        {
            Bridge bridge(folder);
            Page page(bridge.port());
            if (bridge.port() == 0 || page.open() < 0) {
                std::fprintf(stderr, "the bridge's first call failed\n");
                return 1;
            }
            cold.bridge.push_back(ms(timer));
        }
    }

    Host host(folder);
    Bridge bridge(folder);
    Page page(bridge.port());
    // Untimed first reads, so the warm figures hold no start-up cost. They use id 1, hence i + 2
    // below.
    if (!host.started() || host.newTab(1) < 0 || page.open() < 0) {
        std::fprintf(stderr, "no host or no bridge\n");
        return 1;
    }
    for (int i = 0; i < rounds; ++i) {
        const double h = host.read(1, i + 2), b = page.read(i + 2);
        if (h < 0 || b < 0) {
            std::fprintf(stderr, "read %d failed (host %.1f, bridge %.1f)\n", i, h, b);
            return 1;
        }
        warm.host.push_back(h);
        warm.bridge.push_back(b);
        // Round 0 always qualifies, so newTab is never empty when printed. Fifty rounds give ten
        // tabs, numbered 2 to 11, while tab 1 stays open for the warm reads.
        if (i % 5 == 0) {
            const int tab = 2 + i / 5;
            const double t = host.newTab(tab);
            Page another(bridge.port());
            const double p = another.open();
            host.close(tab);
            if (t < 0 || p < 0) {
                std::fprintf(stderr, "new tab %d failed\n", tab);
                return 1;
            }
            newTab.host.push_back(t);
            newTab.bridge.push_back(p);
        }
    }
    std::printf("native host against bridge, %d warm rounds, interleaved\n", rounds);
    print("warm", warm, TargetWarmMs);
    print("new tab", newTab, TargetNewTabMs);
    print("cold", cold, 0);
    return 0;
}
