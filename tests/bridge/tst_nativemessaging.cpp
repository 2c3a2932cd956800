// The native messaging host: its framing over a real pipe, the check of the
// extension that started it, and `cardbridge --native-messaging` as a browser
// runs it, over pipes, with the emulated maker's reader.
#include "bridgeprocess.h"
#include "nativecaller.h"
#include "nativeframing.h"
#include "samplecards.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

#include <cstring>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString Allowed = QStringLiteral("https://crm.example.com");
const QString ChromiumCaller =
    QStringLiteral("chrome-extension://%1/").arg(NativeCaller::ChromiumExtensionId);

QByteArray lengthOnly(quint32 length) {
    return QByteArray(reinterpret_cast<const char*>(&length), sizeof length);
}

// Both ends of a pipe as devices; the reading end blocks as stdin does.
struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        in.open(fds[0], QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
        out.open(fds[1], QIODevice::WriteOnly | QIODevice::Unbuffered,
                 QFileDevice::AutoCloseHandle);
    }
    // Writes `bytes` from another thread (a pipe holds less than a big
    // message) and closes the writing end.
    void feed(const QByteArray& bytes) {
        writer = std::thread([this, bytes] {
            out.write(bytes);
            out.close();
        });
    }
    ~Pipe() {
        if (writer.joinable())
            writer.join();
    }
    QFile in;
    QFile out;
    std::thread writer;
};

// cardbridge --native-messaging under usb-launch, as the browser starts it:
// requests in, frames out, the log on standard error.
class HostProcess {
public:
    explicit HostProcess(
        const QByteArray& ini = "[Bridge]\nallowedOrigins=https://crm.example.com\n") {
        files.configure(ini);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        process.setProcessEnvironment(environment);
    }
    bool start(const QStringList& callerArguments = {ChromiumCaller}) {
        const QDir bin(QCoreApplication::applicationDirPath());
        process.start(bin.filePath("usb-launch"),
                      QStringList{"--device", "vr7400", "--", files.path("cardbridge"),
                                  "--native-messaging"} +
                          callerArguments);
        return files.errorString().isEmpty() && process.waitForStarted(10000);
    }
    void send(const QJsonObject& message) {
        process.write(NativeFraming::frame(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
    // The next framed message; an empty object when none comes in time.
    QJsonObject next(int timeoutMs = 30000) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            out += process.readAllStandardOutput();
            if (out.size() >= 4) {
                quint32 length = 0;
                std::memcpy(&length, out.constData(), 4);
                if (quint32(out.size()) >= 4 + length) {
                    const QJsonObject message =
                        QJsonDocument::fromJson(out.mid(4, int(length))).object();
                    out.remove(0, int(4 + length));
                    return message;
                }
            }
            if (timer.elapsed() > timeoutMs ||
                (process.state() == QProcess::NotRunning && process.bytesAvailable() == 0))
                return {};
            process.waitForReadyRead(100);
        }
    }
    // Closes the host's standard input, as the browser does; the exit code, -1 when it lingers.
    int endInput() {
        process.closeWriteChannel();
        return finished();
    }
    int finished() {
        if (!process.waitForFinished(20000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QString log() {
        err += process.readAllStandardError();
        return QString::fromUtf8(err);
    }
    QString lockPath() const { return runtime.filePath("cardbridge-reader.lock"); }

    BridgeProcess files; // the program's folder, with its settings file
    QTemporaryDir runtime;
    QProcess process;
    QByteArray out;
    QByteArray err;
};

QJsonObject request(const QString& origin, int id, const QString& call) {
    return QJsonObject{{"origin", origin}, {"id", id}, {"call", call}};
}
} // namespace

class TestNativeMessaging : public QObject {
    Q_OBJECT
private slots:
    void readsFrames_data();
    void readsFrames();
    void sendsAnswersThatFit();
    void checksTheCaller_data();
    void checksTheCaller();

    void servesAnAllowedPage();
    void refusesPages_data();
    void refusesPages();
    void refusesAnOversizedMessage();
    void tellsBusyWhileAnotherHostCalls();
    void givesTheReaderBackBeforeTheLock();
    void refusesAStrangeExtension();
    void readsEachMessageOnce();
    void servesTheTabsOfAProfile();
    void keepsTheLockInAPrivateFolder_data();
    void keepsTheLockInAPrivateFolder();
};

void TestNativeMessaging::readsFrames_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<int>("last");

    const QByteArray small = R"({"origin":"https://crm.example.com"})";
    const QByteArray big(60 * 1024, 'x');
    using S = NativeFraming::ReadStatus;
    QTest::newRow("two messages, then the end")
        << NativeFraming::frame(small) + NativeFraming::frame("{}")
        << QList<QByteArray>{small, "{}"} << int(S::End);
    QTest::newRow("bigger than the pipe holds")
        << NativeFraming::frame(big) << QList<QByteArray>{big} << int(S::End);
    QTest::newRow("an empty message")
        << NativeFraming::frame("") << QList<QByteArray>{""} << int(S::End);
    QTest::newRow("closed at once") << QByteArray() << QList<QByteArray>{} << int(S::End);
    QTest::newRow("closed inside the length")
        << lengthOnly(10).left(2) << QList<QByteArray>{} << int(S::Truncated);
    QTest::newRow("closed inside the message")
        << lengthOnly(10) + "{\"a\"" << QList<QByteArray>{} << int(S::Truncated);
    // Not even read: 4 GiB announced by a broken peer would otherwise be allocated.
    QTest::newRow("length over the bound")
        << lengthOnly(0xFFFFFFFFu) + "{}" << QList<QByteArray>{} << int(S::TooLarge);
    QTest::newRow("one byte over the bound")
        << lengthOnly(64 * 1024 + 1) << QList<QByteArray>{} << int(S::TooLarge);
}

void TestNativeMessaging::readsFrames() {
    QFETCH(QByteArray, input);
    QFETCH(QList<QByteArray>, messages);
    QFETCH(int, last);
    Pipe pipe;
    QVERIFY(pipe.in.isOpen() && pipe.out.isOpen());
    pipe.feed(input);
    QList<QByteArray> read;
    NativeFraming::ReadStatus status;
    QByteArray message;
    while ((status = NativeFraming::readFrame(pipe.in, &message, 64 * 1024)) ==
           NativeFraming::ReadStatus::Frame)
        read << message;
    QCOMPARE(read, messages);
    QCOMPARE(int(status), last);
}

void TestNativeMessaging::sendsAnswersThatFit() {
    // A small answer goes as it is, with its length in the machine's order.
    const QByteArray small = R"({"v":1,"type":"result","id":1,"value":"0"})";
    const QList<QByteArray> one = NativeFraming::outgoing(small);
    QCOMPARE(one.size(), 1);
    QCOMPARE(one.first(), lengthOnly(quint32(small.size())) + small);

    // Exactly at the browser's limit, and one byte over it.
    const QByteArray atLimit(int(NativeFraming::MaxOutgoingBytes - 4), 'a');
    QCOMPARE(NativeFraming::outgoing(atLimit).size(), 1);
    QVERIFY(NativeFraming::outgoing(atLimit + 'a').size() > 1);

    // A big answer (non-ASCII text cut anywhere) comes back whole from its parts.
    QByteArray answer = "{\"v\":1,\"type\":\"result\",\"id\":2,\"value\":\"";
    while (answer.size() < 2500 * 1024)
        answer += QStringLiteral("张三丰").toUtf8();
    answer += "\"}";
    const QList<QByteArray> frames = NativeFraming::outgoing(answer);
    QVERIFY(frames.size() >= 3);
    QByteArray joined;
    for (int i = 0; i < frames.size(); ++i) {
        const QByteArray& frame = frames.at(i);
        QVERIFY(frame.size() <= NativeFraming::MaxOutgoingBytes);
        quint32 length = 0;
        std::memcpy(&length, frame.constData(), 4);
        QCOMPARE(int(length), frame.size() - 4);
        const QJsonObject part = QJsonDocument::fromJson(frame.mid(4)).object();
        QCOMPARE(part.value("type").toString(), QString("part"));
        QCOMPARE(part.value("index").toInt(), i);
        QCOMPARE(part.value("count").toInt(), frames.size());
        joined += QByteArray::fromBase64(part.value("data").toString().toLatin1());
    }
    QCOMPARE(joined, answer);
}

void TestNativeMessaging::checksTheCaller_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ok");
    const QString firefoxManifest =
        "/usr/lib/mozilla/native-messaging-hosts/org.cardbridge.reader.json";
    QTest::newRow("chromium") << QStringList{ChromiumCaller} << true;
    QTest::newRow("chromium on windows")
        << QStringList{ChromiumCaller, "--parent-window=0"} << true;
    QTest::newRow("firefox") << QStringList{firefoxManifest, "reader@cardbridge.org"} << true;
    QTest::newRow("another chromium extension")
        << QStringList{"chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/"} << false;
    QTest::newRow("the id without the slash") << QStringList{ChromiumCaller.chopped(1)} << false;
    QTest::newRow("the id inside a longer one")
        << QStringList{ChromiumCaller.chopped(1) + "x/"} << false;
    QTest::newRow("another firefox extension")
        << QStringList{firefoxManifest, "reader@cardbridge.org.evil"} << false;
    QTest::newRow("firefox without the id") << QStringList{firefoxManifest} << false;
    QTest::newRow("nothing") << QStringList{} << false;
}

void TestNativeMessaging::checksTheCaller() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, ok);
    const NativeCaller::Check check = NativeCaller::check(arguments);
    QCOMPARE(check.ok, ok);
    QCOMPARE(check.error.isEmpty(), ok);
}

void TestNativeMessaging::servesAnAllowedPage() {
    HostProcess host;
    QVERIFY(host.start());
    host.send(QJsonObject{{"v", 1}, {"origin", Allowed}});
    const QJsonObject hello = host.next();
    QCOMPARE(hello.value("type").toString(), QString("hello"));
    QCOMPARE(hello.value("object").toString(), QString("IDCardReader"));
    QVERIFY(hello.value("methods").toArray().contains("ReadCard"));

    host.send(request(Allowed, 1, "ReadCard"));
    const QJsonObject read = host.next();
    QCOMPARE(read.value("id").toInt(), 1);
    QCOMPARE(read.value("value"), QJsonValue("0"));
    const CardKit::SampleCard& card = CardKit::sampleCard();
    QCOMPARE(read.value("state").toObject().value("Name").toString(), card.name);
    QVERIFY(!read.value("state").toObject().value("Picture").toString().isEmpty());

    host.send(QJsonObject{{"origin", Allowed}, {"id", "n"}, {"get", "CardNo"}});
    const QJsonObject cardNo = host.next();
    QCOMPARE(cardNo.value("id").toString(), QString("n"));
    QCOMPARE(cardNo.value("value").toString(), card.cardNo);
    // A wrong request is answered and the connection stays.
    host.send(QJsonObject{{"origin", Allowed}, {"id", 3}});
    const QJsonObject wrong = host.next();
    QVERIFY2(wrong.value("error").toObject().value("code").toString() == "BadMessage",
             qPrintable(QJsonDocument(wrong).toJson() + host.log()));
    host.send(QJsonObject{{"origin", Allowed}, {"id", 4}, {"call", "ListReaderCard"}});
    QCOMPARE(host.next().value("value"), QJsonValue(1));

    // The browser closes the connection: the host ends by itself, and had
    // written nothing but whole frames.
    QCOMPARE(host.endInput(), 0);
    host.out += host.process.readAllStandardOutput();
    QVERIFY2(host.out.isEmpty(), host.out.left(200).constData());
    const QString log = host.log();
    QVERIFY2(
        log.contains("cardbridge native messaging serves a page of \"https://crm.example.com\""),
        qPrintable(log));
    QVERIFY(log.contains("cardbridge native messaging calls \"ReadCard\""));
    QVERIFY(log.contains("the browser closed the connection"));
    for (const QString& secret : {card.name, card.cardNo, card.address})
        QVERIFY2(!log.contains(secret), qPrintable(secret));
}

void TestNativeMessaging::refusesPages_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QList<QJsonObject>>("messages");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("logs");
    const QByteArray listed = "[Bridge]\nallowedOrigins=https://crm.example.com\n";
    const QJsonObject open{{"origin", Allowed}};
    QTest::newRow("another site") << listed
                                  << QList<QJsonObject>{{{"origin", "https://shop.example"}}}
                                  << "OriginNotAllowed"
                                  << "origin not allowed: \"https://shop.example\"";
    QTest::newRow("the listed site on another port")
        << listed << QList<QJsonObject>{{{"origin", "https://crm.example.com:8443"}}}
        << "OriginNotAllowed"
        << "origin not allowed: \"https://crm.example.com:8443\"";
    QTest::newRow("no origin") << listed << QList<QJsonObject>{{{"id", 1}, {"call", "ReadCard"}}}
                               << "OriginNotAllowed"
                               << "origin not allowed: (none)";
    QTest::newRow("an origin with a line break")
        << listed << QList<QJsonObject>{{{"origin", "https://a.example\nINF forged"}}}
        << "OriginNotAllowed"
        << "\"https://a.example\\x0aINF forged\"";
    // The bridge's own pages do not exist here: without a list no page may read.
    QTest::newRow("no list") << QByteArray("[Bridge]\n")
                             << QList<QJsonObject>{{{"origin", "http://127.0.0.1:17400"}}}
                             << "OriginNotAllowed"
                             << "origin not allowed";
    QTest::newRow("another origin later")
        << listed << QList<QJsonObject>{open, request("https://shop.example", 2, "ReadCard")}
        << "OriginChanged"
        << "a request of \"https://shop.example\"";
}

void TestNativeMessaging::refusesPages() {
    QFETCH(QByteArray, ini);
    QFETCH(QList<QJsonObject>, messages);
    QFETCH(QString, code);
    QFETCH(QString, logs);
    HostProcess host(ini);
    QVERIFY(host.start());
    for (const QJsonObject& message : messages)
        host.send(message);
    QJsonObject answer = host.next();
    if (answer.value("type") == QJsonValue("hello"))
        answer = host.next();
    QCOMPARE(answer.value("type").toString(), QString("error"));
    QCOMPARE(answer.value("error").toObject().value("code").toString(), code);
    // It ends without waiting for the browser, and never read the card.
    QCOMPARE(host.finished(), 1);
    const QString log = host.log();
    QVERIFY2(log.contains(logs), qPrintable(log));
    QVERIFY(!log.contains("calls"));
}

void TestNativeMessaging::refusesAnOversizedMessage() {
    HostProcess host;
    QVERIFY(host.start());
    host.send(QJsonObject{{"origin", Allowed}});
    QCOMPARE(host.next().value("type").toString(), QString("hello"));
    host.process.write(lengthOnly(10 * 1024 * 1024));
    const QJsonObject answer = host.next();
    QCOMPARE(answer.value("error").toObject().value("code").toString(), QString("TooLarge"));
    QCOMPARE(host.finished(), 1);
}

void TestNativeMessaging::tellsBusyWhileAnotherHostCalls() {
    HostProcess host;
    QVERIFY(host.start());
    host.send(QJsonObject{{"origin", Allowed}});
    QCOMPARE(host.next().value("type").toString(), QString("hello"));
    {
        // Another tab's host holds the reader for its call.
        QLockFile other(host.lockPath());
        QVERIFY(other.tryLock(0));
        host.send(request(Allowed, 1, "ReadCard"));
        const QJsonObject answer = host.next();
        QCOMPARE(answer.value("id").toInt(), 1);
        QCOMPARE(answer.value("error").toObject().value("kind").toString(), QString("busy"));
    }
    host.send(request(Allowed, 2, "ReadCard"));
    QCOMPARE(host.next().value("value"), QJsonValue("0"));
    // Two calls of one page at once: the second is told busy, the first is answered.
    host.send(request(Allowed, 3, "ReadCard"));
    host.send(request(Allowed, 4, "ReadCard"));
    QMap<int, QJsonObject> answers;
    for (int i = 0; i < 2; ++i) {
        const QJsonObject answer = host.next();
        answers.insert(answer.value("id").toInt(), answer);
    }
    QCOMPARE(answers.value(3).value("value"), QJsonValue("0"));
    QCOMPARE(answers.value(4).value("error").toObject().value("code").toString(), QString("Busy"));
    QCOMPARE(host.endInput(), 0);
    // The lock was given back.
    QLockFile after(host.lockPath());
    QVERIFY(after.tryLock(0));
}

// Another tab's host that gets the lock finds the device free: the lock goes only after the
// reader was closed. The reader's close is in the host's log (its debug lines turned on) by
// the time the lock can be taken.
void TestNativeMessaging::givesTheReaderBackBeforeTheLock() {
    HostProcess host;
    QProcessEnvironment environment = host.process.processEnvironment();
    environment.insert("QT_LOGGING_RULES", "vr7400reader.debug=true");
    host.process.setProcessEnvironment(environment);
    QVERIFY(host.start());
    host.send(QJsonObject{{"origin", Allowed}});
    QCOMPARE(host.next().value("type").toString(), QString("hello"));
    for (int call = 1; call <= 2; ++call) {
        host.send(request(Allowed, call, "ReadCard"));
        QCOMPARE(host.next().value("value"), QJsonValue("0"));
        QLockFile other(host.lockPath());
        QVERIFY(QTest::qWaitFor([&] { return other.tryLock(0); }, 20000));
        // What the host wrote before it gave the lock back is in the pipe now.
        while (host.process.waitForReadyRead(0)) {
        }
        QCOMPARE(host.log().count("device released"), call);
        other.unlock();
    }
    QCOMPARE(host.endInput(), 0);
}

void TestNativeMessaging::refusesAStrangeExtension() {
    HostProcess host;
    QVERIFY(host.start({"chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/"}));
    host.send(QJsonObject{{"origin", Allowed}});
    QCOMPARE(host.finished(), 2);
    QVERIFY(host.process.readAllStandardOutput().isEmpty());
    QVERIFY2(host.log().contains("not the card reader extension: "
                                 "\"chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/\""),
             qPrintable(host.log()));
}

// The origin check and the request read one and the same parse: a message that is no
// JSON (bytes that are no UTF-8) is answered as wrong, not read again from a mended text
// that passes as another origin's call.
void TestNativeMessaging::readsEachMessageOnce() {
    HostProcess host;
    QVERIFY(host.start());
    host.send(QJsonObject{{"origin", Allowed}});
    QCOMPARE(host.next().value("type").toString(), QString("hello"));
    host.process.write(NativeFraming::frame(
        "{\"origin\":\"https://shop.example\",\"id\":2,\"call\":\"ReadCard\",\"x\":\"\xff\"}"));
    const QJsonObject answer = host.next();
    QCOMPARE(answer.value("error").toObject().value("code").toString(), QString("BadMessage"));
    host.send(request(Allowed, 3, "ListReaderCard"));
    QCOMPARE(host.next().value("value"), QJsonValue(1));
    QCOMPARE(host.endInput(), 0);
    QCOMPARE(host.log().count("calls"), 1);
}

void TestNativeMessaging::keepsTheLockInAPrivateFolder_data() {
    QTest::addColumn<QString>("runtime"); // how XDG_RUNTIME_DIR is set up
    QTest::addColumn<bool>("served");
    QTest::newRow("unset, the cache folder used") << "unset" << true;
    QTest::newRow("a link to a private folder") << "link" << false;
    QTest::newRow("writable by others") << "0777" << false;
    QTest::newRow("another user's") << "nobody" << false;
}

// The lock lives where no other user can plant it, a link or its folder: XDG_RUNTIME_DIR when
// it is this user's own, else "cardbridge" (0700) in the cache folder; without either every
// call is refused with one log line, and the card is never read.
void TestNativeMessaging::keepsTheLockInAPrivateFolder() {
    QFETCH(QString, runtime);
    QFETCH(bool, served);
    QTemporaryDir scratch;
    QDir folder(scratch.path());
    QVERIFY(folder.mkdir("private") && folder.mkdir("runtime") && folder.mkdir("cache"));
    const QString runtimePath = folder.filePath("runtime");
    if (runtime == "link") {
        QVERIFY(folder.rmdir("runtime"));
        QVERIFY(QFile::link(folder.filePath("private"), runtimePath));
    } else if (runtime == "0777") {
        QVERIFY(::chmod(QFile::encodeName(runtimePath).constData(), 0777) == 0);
    } else if (runtime == "nobody") {
        if (::chown(QFile::encodeName(runtimePath).constData(), 65534, 65534) != 0)
            QSKIP("this user cannot give a folder to another user");
    }
    // Refused rows: the cache folder's place is taken by a planted link.
    if (!served)
        QVERIFY(QFile::link(folder.filePath("private"), folder.filePath("cache/cardbridge")));

    HostProcess host;
    QProcessEnvironment environment = host.process.processEnvironment();
    if (runtime == "unset")
        environment.remove("XDG_RUNTIME_DIR");
    else
        environment.insert("XDG_RUNTIME_DIR", runtimePath);
    environment.insert("XDG_CACHE_HOME", folder.filePath("cache"));
    host.process.setProcessEnvironment(environment);
    QVERIFY(host.start());
    host.send(QJsonObject{{"origin", Allowed}});
    QCOMPARE(host.next().value("type").toString(), QString("hello"));
    for (int call = 1; call <= 2; ++call) {
        host.send(request(Allowed, call, "ReadCard"));
        const QJsonObject answer = host.next();
        if (served)
            QCOMPARE(answer.value("value"), QJsonValue("0"));
        else
            QCOMPARE(answer.value("error").toObject().value("code").toString(),
                     QString("NoLockFolder"));
    }
    QCOMPARE(host.endInput(), 0);
    const QString log = host.log();
    QCOMPARE(log.count("no private folder for the reader's lock"), served ? 0 : 1);
    QCOMPARE(log.count("calls \"ReadCard\""), served ? 2 : 0);
    // Nothing was made or changed behind a planted link.
    QVERIFY(QDir(folder.filePath("private")).isEmpty());
    if (served) {
        struct stat status {};
        QVERIFY(::lstat(QFile::encodeName(folder.filePath("cache/cardbridge")).constData(),
                        &status) == 0);
        QVERIFY(S_ISDIR(status.st_mode));
        QCOMPARE(int(status.st_mode & 0777), 0700);
    }
}

// One host for the tabs of a browser profile: each tab is opened, checked and
// answered on its own (its number in every message), a refused tab leaves the
// others served, and the reader is opened once for all of them and kept while
// a tab that used it stays.
void TestNativeMessaging::servesTheTabsOfAProfile() {
    HostProcess host;
    QProcessEnvironment environment = host.process.processEnvironment();
    environment.insert("QT_LOGGING_RULES", "vr7400reader.debug=true");
    host.process.setProcessEnvironment(environment);
    QVERIFY(host.start());
    auto tabbed = [](int tab, QJsonObject message) {
        message.insert("tab", tab);
        return message;
    };
    host.send(tabbed(1, {{"v", 1}, {"origin", Allowed}}));
    host.send(tabbed(2, {{"v", 1}, {"origin", "https://shop.example"}}));
    host.send(tabbed(3, {{"v", 1}, {"origin", Allowed}}));
    QMap<int, QJsonObject> opened;
    for (int i = 0; i < 3; ++i) {
        const QJsonObject answer = host.next();
        opened.insert(answer.value("tab").toInt(), answer);
    }
    QCOMPARE(opened.value(1).value("type").toString(), QString("hello"));
    QCOMPARE(opened.value(2).value("error").toObject().value("code").toString(),
             QString("OriginNotAllowed"));
    QCOMPARE(opened.value(3).value("type").toString(), QString("hello"));

    host.send(tabbed(1, request(Allowed, 1, "ReadCard")));
    const QJsonObject first = host.next();
    QCOMPARE(first.value("tab").toInt(), 1);
    QCOMPARE(first.value("value"), QJsonValue("0"));
    // Tab 3 has a record of its own (empty until it reads), and the kept reader.
    host.send(tabbed(3, QJsonObject{{"origin", Allowed}, {"id", 1}, {"get", "CardNo"}}));
    const QJsonObject untouched = host.next();
    QCOMPARE(untouched.value("tab").toInt(), 3);
    QCOMPARE(untouched.value("value").toString(), QString());
    QTest::qWait(1000);
    host.send(tabbed(3, request(Allowed, 2, "ReadCard")));
    QCOMPARE(host.next().value("value"), QJsonValue("0"));
    // Another origin on an open tab ends that tab only; a message of no tab is wrong here.
    host.send(tabbed(3, request("https://shop.example", 3, "ReadCard")));
    QCOMPARE(host.next().value("error").toObject().value("code").toString(),
             QString("OriginChanged"));
    host.send(request(Allowed, 4, "ReadCard"));
    QCOMPARE(host.next().value("error").toObject().value("code").toString(),
             QString("BadMessage"));
    host.send(tabbed(1, request(Allowed, 5, "ReadCard")));
    QCOMPARE(host.next().value("value"), QJsonValue("0"));
    host.send(tabbed(1, {{"close", true}}));
    QCOMPARE(host.endInput(), 0);
    const QString log = host.log();
    QCOMPARE(log.count("device type"), 1);
    QCOMPARE(log.count("device released"), 1);
    QVERIFY(log.contains("origin not allowed: \"https://shop.example\""));
}

QTEST_GUILESS_MAIN(TestNativeMessaging)
#include "tst_nativemessaging.moc"
