// The cardbridge program as a person runs it: its command line, its settings
// file, its log and its stop, with the emulated maker's reader attached.
#include "bridgeprocess.h"
#include "pageclient.h"
#include "programrun.h"
#include "samplecards.h"

#include <QJsonArray>
#include <QStandardPaths>
#include <QTcpServer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Runs the built program in a process of its own and judges it from outside: by exit status,
// printed output, log text and the answers that page connections receive. Tests that need settings
// write them first, start the bridge, take the port from its page address or their own choice, let
// pages connect, stop it, and only then read the log. One test forks by hand, because it has to
// pass an open socket to the new program. The tests share no state, only the small helpers at the
// top.
extern char** environ;

namespace {
// A port free on both loopback addresses just now.
quint16 freePort() {
    // The system picks a port for IPv4, but the same number may be taken on IPv6, so a failed pair
    // is dropped and another tried, up to 20 times. Both servers close when they leave scope,
    // which frees the number for the bridge to bind.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTcpServer v4;
        QTcpServer v6;
        if (v4.listen(QHostAddress::LocalHost, 0) &&
            v6.listen(QHostAddress::LocalHostIPv6, v4.serverPort()))
            return v4.serverPort();
    }
    // Zero means that no attempt found a common port; the caller must check for it before writing
    // the number into settings.
    return 0;
}

// A listening socket on `address` at a port the system picks; -1 on failure.
int listeningSocket(const char* address, quint16* port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    // The port field keeps the zero from the braces above, which asks the system to choose one.
    inet_pton(AF_INET, address, &where.sin_addr);
    socklen_t size = sizeof where;
    // The order matters: the chosen port exists only after bind, and getsockname then writes it
    // back into the same structure in network byte order.
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(where.sin_port);
    return fd;
}

// Starts `program` as a service manager does with one socket: `fd` becomes
// descriptor 3, LISTEN_FDS=1 and LISTEN_PID its own pid. Its output goes to
// `out` and `err`.
pid_t startWithSocket(const QString& program, int fd, const QString& out, const QString& err) {
    // Everything that allocates memory happens before the fork. The strings here own the text, and
    // the pointer array below only refers to them.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry)
        variables.emplace_back(*entry);
    variables.emplace_back("LISTEN_FDS=1");
    // The child's pid is unknown until after the fork, when the child may no longer allocate, so
    // ten digits are reserved here to be overwritten in place. Ten are enough for a 32-bit pid.
    variables.emplace_back("LISTEN_PID=0000000000");
    std::vector<char*> envp;
    // Pointers are taken only once the list is complete: adding another string could move the
    // earlier ones and leave these dangling.
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    // execve finds the end of the environment by this null entry. It also makes LISTEN_PID the
    // last but one, which the next line relies on.
    envp.push_back(nullptr);
    char* pidText = envp[envp.size() - 2] + 11; // the zeros after "LISTEN_PID="
    const QByteArray path = program.toLocal8Bit();
    const QByteArray outPath = out.toLocal8Bit();
    const QByteArray errPath = err.toLocal8Bit();
    char* const argv[] = {const_cast<char*>(path.constData()), nullptr};

    // The parent returns here with the child's pid, or with -1 if the fork failed, so callers
    // check for a value above zero.
    const pid_t child = fork();
    if (child != 0)
        return child;
    // Only async-signal-safe calls here: this process has threads.
    const int outFd = open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 3 is filled last because one of the files just opened may itself have got number
    // 3; by then it has been copied to 1 or 2. Copies made by dup2 onto another number stay open
    // across execve.
    if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 || dup2(fd, 3) < 0)
        _exit(126);
    // Right-aligned digits; leading zeros still read as the same number.
    for (long pid = getpid(), at = 9; at >= 0; --at, pid /= 10)
        pidText[at] = char('0' + pid % 10);
    // execve returns only on failure. The _exit after it ends the child without running the exit
    // handlers or flushing the buffers it inherited from the test process.
    execve(argv[0], argv, envp.data());
    _exit(127);
}

// A file that is missing or cannot be opened reads as empty, so a caller can poll for output
// before the child has created the file.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// Qt Test runs each private slot as a test; one whose name ends in _data fills the table for its
// namesake, which then runs once per row. There are no members, so every test builds its own
// process and settings.
class TestCardBridge : public QObject {
    Q_OBJECT
private slots:
    void refusesWrongCommandLines_data();
    void refusesWrongCommandLines();
    void servesFromItsSettings();
    void startedWithPassedSockets_data();
    void startedWithPassedSockets();
    void userServiceUnits();
    void logKeepsPageTextInItsPlace_data();
    void logKeepsPageTextInItsPlace();
    void settingsMistakesFailClosed();
    void lockedSiteListIsNotWidened();
    void unknownReaderTypeIsRefused_data();
    void unknownReaderTypeIsRefused();
};

void TestCardBridge::refusesWrongCommandLines_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::newRow("private network")
        << QStringList{"--listen", "192.168.1.5"} << "refusing to listen on 192.168.1.5:";
    // One acceptable address must not carry a second, open one in with it.
    QTest::newRow("wildcard beside loopback")
        << QStringList{"--listen", "127.0.0.1", "--listen", "0.0.0.0"}
        << "refusing to listen on 0.0.0.0:";
    // Port numbers end at 65535.
    QTest::newRow("no port") << QStringList{"--port", "99999"} << "no port number: 99999";
}

void TestCardBridge::refusesWrongCommandLines() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    const CardKit::ProgramRun run =
        CardKit::runProgram("cardbridge", arguments, QProcessEnvironment::systemEnvironment());
    // A wrong command line ends with status 2, while a refused passed socket ends with 1 in
    // startedWithPassedSockets.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(says.toUtf8()), run.err.constData());
    // The demo page line is what a serving bridge prints, so its absence shows that the program
    // stopped before serving.
    QVERIFY(!run.out.contains("Demo page"));
}

void TestCardBridge::servesFromItsSettings() {
    BridgeProcess bridge;
    QVERIFY2(bridge.errorString().isEmpty(), qPrintable(bridge.errorString()));
    const quint16 port = freePort();
    QVERIFY(port != 0);
    // The start below gets an empty argument list, so the port and the admitted site have to come
    // from this file.
    bridge.configure(QStringLiteral("[Bridge]\nport=%1\nallowedOrigins=https://crm.example.com\n")
                         .arg(port)
                         .toUtf8());
    QVERIFY2(bridge.start({}), qPrintable(bridge.log()));
    QCOMPARE(bridge.pageUrl, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    // arg replaces both %1 marks with the same number, so both loopback addresses must share one
    // port. That is why freePort probes the pair.
    QVERIFY(bridge.out.contains(
        QStringLiteral("listening on 127.0.0.1:%1 and [::1]:%1").arg(port).toUtf8()));

    const QString imsi = "460001234567890";
    const QString sms = "13800100500";
    {
        // The inner block destroys the page clients before the bridge is told to stop.
        PageClient page("https://crm.example.com");
        QVERIFY(page.open(port));
        QCOMPARE(page.next().value("type").toString(), QString("hello"));
        const QJsonObject read = page.call("ReadCard", {}, 1);
        // ReadCard gives its result as text and WriteCard as a number. QJsonValue compares the
        // type too, so "0" and 0 are not interchangeable in these checks.
        QCOMPARE(read.value("value"), QJsonValue("0"));
        QCOMPARE(read.value("state").toObject().value("Name").toString(),
                 CardKit::sampleCard().name);
        QCOMPARE(page.call("WriteCard", {imsi, sms}, 2).value("value"), QJsonValue(0));
        PageClient stranger("https://shop.example");
        QVERIFY(!stranger.open(port));
    }
    QCOMPARE(bridge.stop(), 0);

    // The log is read after the process has ended, so the checks for text that must be absent
    // cover the whole run.
    const QString log = bridge.log();
    QVERIFY2(log.contains("cardbridge connection 1 from https://crm.example.com"), qPrintable(log));
    QVERIFY(log.contains("cardbridge connection 1 calls ReadCard"));
    QVERIFY(log.contains("cardbridge connection 1 calls WriteCard"));
    QVERIFY(
        log.contains("cardbridge refuses a page: origin not allowed: \"https://shop.example\""));
    // The card holder's data and the SIM numbers stay out of the log.
    const CardKit::SampleCard& card = CardKit::sampleCard();
    for (const QString& secret : {card.name, card.cardNo, card.address, imsi, sms})
        QVERIFY2(!log.contains(secret), qPrintable(secret));
    // The bridge sets no watermark: the card image it drew is no failure to report.
    QVERIFY2(!log.contains("load wm image error"), qPrintable(log));
}

void TestCardBridge::startedWithPassedSockets_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("serves");
    QTest::newRow("loopback") << QByteArray("127.0.0.1") << true;
    // This socket is already bound and listening when the program starts, so the refusal must come
    // from examining what was passed in, not from the command line.
    QTest::newRow("open to other machines") << QByteArray("0.0.0.0") << false;
}

void TestCardBridge::startedWithPassedSockets() {
    QFETCH(QByteArray, address);
    QFETCH(bool, serves);
    BridgeProcess copy; // the program in a folder of its own, with no settings
    QVERIFY2(copy.errorString().isEmpty(), qPrintable(copy.errorString()));
    quint16 port = 0;
    const int fd = listeningSocket(address.constData(), &port);
    QVERIFY(fd >= 0);
    const QString out = copy.path("out.txt");
    const QString err = copy.path("err.txt");
    const pid_t bridge = startWithSocket(copy.path("cardbridge"), fd, out, err);
    close(fd); // the bridge holds it now
    QVERIFY(bridge > 0);
    int status = 0;
    QElapsedTimer timer;
    timer.start();
    bool exited = false;
    // The wait ends when the page line appears, when the child exits or after 30 seconds. With
    // WNOHANG, waitpid returns 0 while the child still runs; once it returns the pid the child is
    // reaped, and the flag records that.
    while (!readFile(out).contains("Demo page:") && timer.elapsed() < 30000) {
        if (waitpid(bridge, &status, WNOHANG) == bridge) {
            exited = true;
            break;
        }
        QTest::qWait(20);
    }
    if (!serves) {
        // A child can be reaped only once, so this blocking wait is skipped if the loop already
        // collected the status.
        if (!exited)
            exited = waitpid(bridge, &status, 0) == bridge;
        QVERIFY(exited);
        // WIFEXITED rules out death by a signal, for which the exit status would mean nothing.
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        QVERIFY2(
            readFile(err).contains("refusing to listen on 0.0.0.0:" + QByteArray::number(port)),
            readFile(err).constData());
        QVERIFY(!readFile(out).contains("Demo page"));
        return;
    }
    QVERIFY2(!exited, readFile(err).constData());
    const QByteArray said = readFile(out);
    // The newline straight after the port proves that the bridge listens on the passed socket
    // alone, without the IPv6 address it adds when it opens its own.
    QVERIFY2(said.contains("listening on 127.0.0.1:" + QByteArray::number(port) + '\n'),
             said.constData());
    {
        // With no settings there is no list of sites, so the page uses the bridge's own address as
        // its origin.
        PageClient page(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QVERIFY(page.open(port));
        QCOMPARE(page.next().value("type").toString(), QString("hello"));
    }
    // SIGTERM must lead to an orderly exit with status 0, not to a death by signal.
    kill(bridge, SIGTERM);
    QCOMPARE(waitpid(bridge, &status, 0), bridge);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Lets the desktop's own tools judge the packaged files, then checks by text the few lines whose
// exact values matter.
void TestCardBridge::userServiceUnits() {
    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
    QVERIFY2(!analyze.isEmpty() && !validate.isEmpty(),
             "systemd-analyze or desktop-file-validate is missing: ./project.sh installs them");
    QTemporaryDir dir;
    const QString units = QStringLiteral(SOURCE_DIR "/packaging/systemd/");
    QVERIFY(QFile::copy(units + "cardbridge.socket", dir.filePath("cardbridge.socket")));
    // The service as installed, naming the program built here.
    QByteArray service = readFile(units + "cardbridge.service.in");
    // Replacing a missing placeholder would change nothing and report nothing, so its presence is
    // checked first.
    QVERIFY(service.contains("ExecStart=@BINDIR@/cardbridge\n"));
    service.replace("@BINDIR@", QCoreApplication::applicationDirPath().toUtf8());
    QFile file(dir.filePath("cardbridge.service"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(service);
    // Closing flushes the text to disk, where the verifier, a separate process, will read it.
    file.close();

    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The verifier wants a runtime folder even offline.
    environment.insert("XDG_RUNTIME_DIR", dir.path());
    run.setProcessEnvironment(environment);
    // Both output channels are merged so that one read catches a complaint on either.
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.setWorkingDirectory(dir.path());
    run.start(analyze, {"--user", "--man=no", "verify", "cardbridge.socket", "cardbridge.service"});
    QVERIFY(run.waitForFinished(60000));
    const QByteArray said = run.readAll();
    // It exits 0 on unknown keys too, with a line about each.
    QVERIFY2(run.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());
    const QByteArray socket = readFile(units + "cardbridge.socket");
    QVERIFY(socket.contains("ListenStream=127.0.0.1:17400\n"));
    QVERIFY(socket.contains("ListenStream=[::1]:17400\n"));
    QVERIFY(socket.contains("WantedBy=sockets.target\n"));

    // The same process object is used again once its first run has finished. It keeps the merged
    // channels, so the silence check covers errors here too.
    run.start(validate, {units + "cardbridge-autostart.desktop"});
    QVERIFY(run.waitForFinished(30000));
    QVERIFY2(run.exitCode() == 0 && run.readAll().trimmed().isEmpty(), "desktop-file-validate");
}

void TestCardBridge::logKeepsPageTextInItsPlace_data() {
    QTest::addColumn<bool>("verbose");
    QTest::newRow("default") << false;
    QTest::newRow("--verbose") << true;
}

void TestCardBridge::logKeepsPageTextInItsPlace() {
    QFETCH(bool, verbose);
    BridgeProcess bridge;
    QVERIFY2(bridge.errorString().isEmpty(), qPrintable(bridge.errorString()));
    bridge.configure("[Bridge]\nallowedOrigins=https://crm.example.com\n");
    // Port 0 lets the system choose; the real number is taken from the page address the bridge
    // reports.
    QVERIFY2(bridge.start(verbose ? QStringList{"--port", "0", "--verbose"}
                                  : QStringList{"--port", "0"}),
             qPrintable(bridge.log()));
    const quint16 port = quint16(bridge.pageUrl.port());
    {
        PageClient page("https://crm.example.com");
        QVERIFY(page.open(port));
        page.next(); // hello
        // Each of the two calls has exactly one bad argument. This number has the full 15
        // characters but ends in a letter, so it fails on its digits; the next call has a good one
        // and a phone number that is too short. Both answer -3.
        QCOMPARE(page.call("WriteCard", {"46000123456789X", "13800100500"}, 1).value("value"),
                 QJsonValue(-3));
        QCOMPARE(page.call("WriteCard", {"460001234567890", "abc"}, 2).value("value"),
                 QJsonValue(-3));
        // The origin carries terminal sequences that clear the screen and move the cursor home,
        // which would act on anyone viewing the log if written raw.
        PageClient forger("https://x.example\x1b[2J\x1b[1;1H");
        QVERIFY(!forger.open(port));
    }
    QCOMPARE(bridge.stop(), 0);
    const QString log = bridge.log();
    // Control characters from a page arrive escaped, on the line they belong to.
    QVERIFY2(log.contains("cardbridge refuses a page: origin not allowed: "
                          "\"https://x.example\\x1b[2J\\x1b[1;1H\""),
             qPrintable(log));
    QVERIFY(!log.contains(QChar(0x1b)));
    // The library's lines that quote a page's arguments appear only when asked for.
    for (const QString& line :
         {QString("imsi digit error 46000123456789X"), QString("smsNo length error abc")})
        QVERIFY2(log.contains(line) == verbose, qPrintable(line + "\n" + log));
    if (!verbose) {
        // The valid phone number is in this list too: it came in the same call as a bad argument
        // and must not be quoted either.
        for (const char* secret : {"46000123456789X", "13800100500", "abc"})
            QVERIFY2(!log.contains(secret), qPrintable(secret));
    }
}

void TestCardBridge::settingsMistakesFailClosed() {
    BridgeProcess bridge;
    QVERIFY2(bridge.errorString().isEmpty(), qPrintable(bridge.errorString()));
    // The operator separated the entries with ";", which starts a comment.
    bridge.configure("[Plugin]\nReaderType=32\n[Bridge]\n"
                     "allowedOrigins=https://crm.example.com;https://b.example\n");
    QVERIFY2(bridge.start(), qPrintable(bridge.log()));
    const quint16 port = quint16(bridge.pageUrl.port());
    {
        // Even the site before the semicolon is refused: a list that was cut short is not used in
        // part.
        PageClient listed("https://crm.example.com");
        QVERIFY(!listed.open(port));
        PageClient own(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QVERIFY(own.open(port));
    }
    QCOMPARE(bridge.stop(), 0);
    const QString log = bridge.log();
    for (const QString& line :
         {QString("IDCardReaderConfig.ini line 2: key ReaderType in [Plugin] ignored: keys are "
                  "case-sensitive, write readerType"),
          QString("IDCardReaderConfig.ini line 4: allowedOrigins ends at \";\", which starts a "
                  "comment: separate entries with commas"),
          QString("cardbridge admits its own pages only until IDCardReaderConfig.ini is mended")})
        QVERIFY2(log.contains(line), qPrintable(line + "\n" + log));
}

void TestCardBridge::lockedSiteListIsNotWidened() {
    BridgeProcess bridge;
    QVERIFY2(bridge.errorString().isEmpty(), qPrintable(bridge.errorString()));
    // The administrator's file (beside the program) locks the list; the
    // user's own file tries to add a site.
    bridge.configure("[Bridge]\nlocked=true\nallowedOrigins=https://crm.example.com\n");
    const QString own = bridge.path("mine.ini");
    QFile mine(own);
    QVERIFY(mine.open(QIODevice::WriteOnly));
    // The user's list repeats the locked entry and adds one, so the test can tell a filtered list
    // from one that is ignored or merged.
    mine.write("[Bridge]\nallowedOrigins=https://crm.example.com, https://shop.example\n");
    mine.close();
    QVERIFY2(bridge.start({"--port", "0", "--config", own}), qPrintable(bridge.log()));
    const quint16 port = quint16(bridge.pageUrl.port());
    {
        PageClient added("https://shop.example");
        QVERIFY(!added.open(port));
        // The site named in both files still gets in, so the extra entry costs the user only that
        // entry.
        PageClient listed("https://crm.example.com");
        QVERIFY(listed.open(port));
    }
    QCOMPARE(bridge.stop(), 0);
    const QString log = bridge.log();
    QVERIFY2(log.contains("cardbridge ignores an allowedOrigins entry of " + own +
                          " that the locked list does not admit: \"https://shop.example\""),
             qPrintable(log));
}

void TestCardBridge::unknownReaderTypeIsRefused_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("another bit") << "4";
    QTest::newRow("not a number") << "abc";
    QTest::newRow("negative") << "-1";
}

// A bad reader type does not stop the bridge from starting; the refusal shows in the answer to
// each ReadCard call.
void TestCardBridge::unknownReaderTypeIsRefused() {
    QFETCH(QString, value);
    BridgeProcess bridge;
    QVERIFY2(bridge.errorString().isEmpty(), qPrintable(bridge.errorString()));
    bridge.configure("[Plugin]\nreaderType=" + value.toUtf8() + "\n");
    QVERIFY2(bridge.start(), qPrintable(bridge.log()));
    const quint16 port = quint16(bridge.pageUrl.port());
    {
        // Two pages, two calls each: no reader is tried, and each page learns why.
        for (int page = 0; page < 2; ++page) {
            PageClient own(QStringLiteral("http://127.0.0.1:%1").arg(port));
            QVERIFY(own.open(port));
            QCOMPARE(own.next().value("type").toString(), QString("hello"));
            for (int call = 1; call <= 2; ++call) {
                const QJsonObject answer = own.call("ReadCard", {}, call);
                QCOMPARE(answer.value("value"), QJsonValue("-1"));
                const QString setup =
                    answer.value("state").toObject().value("ReaderSetup").toString();
                // The slash at the end requires an absolute path to the settings file, so the
                // page's user can find the file to change.
                QVERIFY2(setup.startsWith("readerType " + value + " in [Plugin] of /"),
                         qPrintable(setup));
            }
        }
    }
    QCOMPARE(bridge.stop(), 0);
    const QString log = bridge.log();
    // Four calls from two pages must leave a single line in the log, although every call gets the
    // explanation in its answer.
    QVERIFY2(log.count("IDCardReader refuses readerType " + value + " in [Plugin] of ") == 1,
             qPrintable(log));
}

// Runs the tests with a core application, so no display is needed. The include after it brings in
// the generated code for the Q_OBJECT class, which is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCardBridge)
#include "tst_cardbridge.moc"
