// cardread with the shared reader (type 64) as a user runs it: under usb-launch with the emulated
// shared-reader device, against the simulated SAM service in this process.
#include "programrun.h"
#include "samplecards.h"
#include "samservice.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <csignal>

namespace {
// Runs cardread with reader type 64 against a SAM service living in the test process, and checks
// both what the tool prints and which reads the service was told of. serve() starts a new service
// for each test, param() turns its address and a login into the JSON parameter, and launch()
// passes that to a shell line under usb-launch. The service must be started before param() is
// called and kept until the tool has ended. The serve command runs until it is interrupted, so its
// test drives a QProcess directly.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

QProcessEnvironment environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CARDKIT_SCENARIO", "{}");
    env.insert("LANG", "C.UTF-8");
    env.insert("PATH", QCoreApplication::applicationDirPath() + ':' + env.value("PATH"));
    return env;
}

// `command` is a shell command line in which "cardread" names the tool and $P the parameter.
Run launch(const QString& command, const QString& param) {
    QProcessEnvironment env = environment();
    // Passing the JSON through a variable spares it a second round of quoting: the shell expands
    // "$P" without interpreting the double quotes inside.
    env.insert("P", param);
    const CardKit::ProgramRun run = CardKit::runProgram(
        "usb-launch", {"--device", "shared-reader", "--", "sh", "-c", command}, env);
    return {run.exitCode, QString::fromUtf8(run.out), QString::fromUtf8(run.err)};
}

// The default password is one the service accepts; the failure rows pass another. The address is
// asked of the running service and not fixed here.
QString param(const SamService::Service& service, const QString& password = "tester-pass") {
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"cmsUrl", service.url().toString()},
                                                       {"userName", "tester"},
                                                       {"userPwd", password}})
                                 .toJson(QJsonDocument::Compact));
}

std::unique_ptr<SamService::Service> serve() {
    SamService::Config config;
    config.pingMs = 0;
    auto service = std::make_unique<SamService::Service>(config);
    // The service needs its own thread because launch() blocks this one until the tool ends, and
    // nobody would answer the login meanwhile. A failed start gives null, which each test checks
    // first.
    return service->startInThread() ? std::move(service) : nullptr;
}
} // namespace

// With a service per test, the list of read reports starts empty, so the tests can compare its
// size with exact numbers.
class TestCardReadShared : public QObject {
    Q_OBJECT
private slots:
    void readsAndReports();
    void parameterOffTheCommandLine();
    void simOperations();
    void failures_data();
    void failures();
    void serveReadsOnEachRequest();
    void hostEndsWithTheReaderOpen();
};

void TestCardReadShared::readsAndReports() {
    const auto service = serve();
    QVERIFY(service);
    const Run run = launch("cardread --type 64 --param \"$P\"", param(*service));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const CardKit::SampleCard& card = CardKit::sampleCard();
    // The sample name is trimmed because the printed line must end right after the name.
    QVERIFY2(run.out.contains(QRegularExpression("name +" + card.name.trimmed() + "\n")),
             qPrintable(run.out));
    QVERIFY(run.out.contains(QRegularExpression("fingerprint +1024 bytes\n")));
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    // The report is handled on the service's thread and may be recorded after the tool has exited,
    // so it is waited for. Once the size is known to be 1, first() may be called.
    QVERIFY(QTest::qWaitFor([&] { return service->readReports().size() == 1; }, 10000));
    QCOMPARE(service->readReports().first().result, 144);
    QCOMPARE(service->readReports().first().cardNum, card.cardNo);
}

void TestCardReadShared::parameterOffTheCommandLine() {
    const auto service = serve();
    QVERIFY(service);
    // The file gets mode 600 because the tool refuses a parameter file that other users can read.
    // The second read takes the same JSON from standard input. The status is saved in s, since rm
    // would replace it with its own.
    const Run run = launch("f=$(mktemp) && chmod 600 $f && printf %s \"$P\" > $f && "
                           "cardread --type 64 --param-file $f --json && "
                           "printf %s \"$P\" | cardread --type 64 --param - --json; "
                           "s=$?; rm -f $f; exit $s",
                           param(*service));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const CardKit::SampleCard& card = CardKit::sampleCard();
    QCOMPARE(run.out.count("\"cardNo\": \"" + card.cardNo + '"'), 2);
    // Named by the settings file, in a folder with a Chinese name (the file is UTF-8).
    const Run fromSettings =
        launch("d=$(mktemp -d) && mkdir $d/读卡 && f=$d/读卡/sam.json && "
               "(umask 077 && printf %s \"$P\" > $f) && "
               "printf '[cardread]\\ntype=64\\nparamFile=%s\\n' \"$f\" > $d/settings.ini && "
               "cardread --config $d/settings.ini --json; s=$?; rm -rf $d; exit $s",
               param(*service));
    // The command line named only the settings file, so type and parameter both came from it. The
    // umask of 077 holds inside its parentheses alone and keeps the parameter file private.
    QVERIFY2(fromSettings.exitCode == 0, qPrintable(fromSettings.err));
    QCOMPARE(fromSettings.out.count("\"cardNo\": \"" + card.cardNo + '"'), 1);
}

void TestCardReadShared::simOperations() {
    const auto service = serve();
    QVERIFY(service);
    // One emulated device serves the whole line, so the write persists.
    const Run run = launch("cardread --type 64 --param \"$P\" blank-check && "
                           "cardread --type 64 --param \"$P\" write-imsi 460001234567890 && "
                           "cardread --type 64 --param \"$P\" iccid && "
                           "cardread --type 64 --param \"$P\" imsi --json",
                           param(*service));
    // With && between the four commands, zero means that each one succeeded.
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(run.out.contains(QRegularExpression("blank +yes\n")));
    QVERIFY(run.out.contains(QRegularExpression("ICCID +89860012345678901234\n")));
    // Only the last command has --json, so just this value is looked for as a quoted key.
    QVERIFY2(run.out.contains("\"imsi2G\": \"084906002143658709\""), qPrintable(run.out));
}

void TestCardReadShared::failures_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("password"); // empty: the service is closed
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // Both a refused password and an unreachable service are reported with this same message.
    const QString refused = "cardread: opening reader type 64: the SAM service refused the "
                            "login (178 登录服务器失败)\n";
    QTest::newRow("wrong password") << "cardread --type 64 --param \"$P\"" << "nope" << 1 << refused;
    QTest::newRow("no service") << "cardread --type 64 --param \"$P\"" << QString() << 1 << refused;
    // The parameter is 10 characters long, colon included, so the offset is again the end of the
    // text.
    QTest::newRow("parameter not JSON")
        << "cardread --type 64 --param '{\"cmsUrl\":'"
        << "tester-pass" << 2 << "cardread: --param is not JSON: unterminated object at offset 10\n";
    QTest::newRow("serve on another type")
        << "cardread --type 32 serve"
        << "tester-pass" << 2 << "cardread: serve needs the shared reader (--type 64)\n";
    // The password kept off the command line, where every user can read it.
    QTest::newRow("parameter file others can read")
        << "f=$(mktemp) && printf %s \"$P\" > $f && chmod 644 $f && "
           "cardread --type 64 --param-file $f; s=$?; rm -f $f; exit $s"
        << "tester-pass" << 2 << "other users may read it";
    // Mode 600 gets the FIFO past the check on other users' rights, so that its being no regular
    // file decides.
    QTest::newRow("parameter file that is a FIFO")
        << "d=$(mktemp -d) && mkfifo -m 600 $d/p && cardread --type 64 --param-file $d/p; "
           "s=$?; rm -rf $d; exit $s"
        << "tester-pass" << 2 << "not a regular file\n";
}

void TestCardReadShared::failures() {
    QFETCH(QString, command);
    QFETCH(QString, password);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    auto service = serve();
    QVERIFY(service);
    QString text = param(*service, password);
    if (password.isEmpty()) {
        // Listening briefly yields a port number that was free. The server is destroyed at the end
        // of this block, so nothing answers there when the tool connects.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        text = QStringLiteral("{\"cmsUrl\":\"ws://127.0.0.1:%1\"}").arg(closed.serverPort());
    }
    const Run run = launch(command, text);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
}

// The service-hall mode: each "CONTROL" "readCard" of the service reads the card once.
void TestCardReadShared::serveReadsOnEachRequest() {
    const auto service = serve();
    QVERIFY(service);
    // launch() would return only after the tool had ended, but here requests must be sent while it
    // runs. There is no shell either, so the parameter is passed directly as an argument.
    QProcess process;
    QProcessEnvironment env = environment();
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationDirPath() + "/usb-launch",
                  {"--device", "shared-reader", "--", "cardread", "--type", "64", "--param",
                   param(*service), "serve"});
    QVERIFY(process.waitForStarted(10000));
    QString out;
    // Output is gathered in out across calls and counted from the beginning, so the second read
    // waits for two occurrences and not for one new one. qWaitFor keeps the event loop running,
    // which delivers the process's output.
    const auto waitFor = [&](const QString& text, int count) {
        return QTest::qWaitFor(
            [&] {
                out += QString::fromUtf8(process.readAllStandardOutput());
                return out.count(text) >= count;
            },
            20000);
    };
    // A request sent before this line appears could reach the service while the tool is not yet
    // listening for it.
    QVERIFY2(waitFor("waiting for read requests", 1), qPrintable(out));
    for (int read = 1; read <= 2; ++read) {
        service->sendControl("readCard");
        // The next request goes out only after this read has printed its fingerprint line, so two
        // requests are never under way together.
        QVERIFY2(waitFor("fingerprint ", read), qPrintable(out));
    }
    ::kill(pid_t(process.processId()), SIGINT); // usb-launch passes it on
    QVERIFY(process.waitForFinished(20000));
    // Picks up what was printed between the last wait and the end, the closing summary among it.
    out += QString::fromUtf8(process.readAllStandardOutput());
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(out.count(QRegularExpression("name +" + CardKit::sampleCard().name.trimmed())), 2);
    QVERIFY2(out.contains("2 read requests served"), qPrintable(out));
    QCOMPARE(service->readReports().size(), 2);
}

// A C host that ends without closing the reader: the reader is closed before the libraries
// under its threads are taken down. Before, its relay thread went on handling the connection
// during exit, which a sanitizer build reported as a read of freed memory in most runs.
void TestCardReadShared::hostEndsWithTheReaderOpen() {
    const auto service = serve();
    QVERIFY(service);
    // What happens during exit depends on how the threads are timed, so a single good run would
    // say little.
    for (int round = 0; round < 3; ++round) {
        const Run run = launch("capi-exit-open 64 \"$P\"", param(*service));
        QVERIFY2(run.exitCode == 0, qPrintable(run.err.right(3000)));
        QCOMPARE(run.out, QString("read 0\n"));
        // Sanitizer reports go to standard error, so their usual words are searched for there; in
        // a build without sanitizers this check simply passes.
        QVERIFY2(!run.err.contains("Sanitizer") && !run.err.contains("runtime error"),
                 qPrintable(run.err.right(3000)));
        // This log line shows that the reader was taken down to the end although the host never
        // closed it.
        QVERIFY2(run.err.contains("destroy SharedIdCardReader end"),
                 qPrintable(run.err.right(3000)));
    }
}

// qWaitFor and QProcess need an application object with an event loop, but no display.
QTEST_GUILESS_MAIN(TestCardReadShared)
#include "tst_cardread_shared.moc"
