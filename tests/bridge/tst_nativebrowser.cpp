// The card reader extension in real browsers: Debian's headless chromium
// (playwright-core) and firefox-esr (WebDriver BiDi) load the unpacked
// extension (or find it in their system folder); the host manifest names a wrapper that starts
// `cardbridge --native-messaging` under usb-launch with the emulated maker's
// reader. The allowed sites come only from the browser's policy, which the
// test gives the browser in a mount namespace of its own (the machine's /etc is
// left alone). Pages are https test names served on loopback: an allowed one
// reads the card, a second tab calls at the same time, the host and the
// extension each refuse a site the other lists, a site nobody lists sees no
// extension, a page that opens readers in a loop keeps one host; while the
// pages are open no process of the product listens on a port; one host
// serves all the tabs, and closing the tabs ends it.
#include "bridgeprocess.h"
#include "nativecaller.h"
#include "samplecards.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>

#include "browserdriver.h"
#include <QTcpServer>

#include <unistd.h>

using BrowserDriver::CannotStart;
using BrowserDriver::lineFrom;

namespace {
quint16 freePort() {
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

bool running(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int end = text.lastIndexOf(')');
    return end > 0 && text.mid(end + 2, 1) != "Z";
}

// `pid` and its descendants.
QList<qint64> processTree(qint64 pid) {
    QList<qint64> tree{pid};
    for (int i = 0; i < tree.size(); ++i) {
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(tree.at(i)));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(tasks.filePath(task + "/children"));
            if (children.open(QIODevice::ReadOnly)) {
                for (const QByteArray& child : children.readAll().split(' ')) {
                    if (!child.trimmed().isEmpty())
                        tree << child.trimmed().toLongLong();
                }
            }
        }
    }
    return tree;
}

QSet<QString> socketInodes(qint64 pid) {
    QSet<QString> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        const QString name = QFileInfo(target).fileName();
        if (name.startsWith("socket:["))
            inodes << name.mid(8).chopped(1);
    }
    return inodes;
}

// Listening TCP sockets of this machine: inode -> local port.
QHash<QString, int> listeningSockets() {
    QHash<QString, int> sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file{QString::fromLatin1(table)};
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heading
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 10 || fields.at(3) != "0A")
                continue;
            sockets.insert(QString::fromLatin1(fields.at(9)),
                           fields.at(1).split(':').last().toInt(nullptr, 16));
        }
    }
    return sockets;
}

QList<qint64> hostPids(const QString& file) {
    QList<qint64> pids;
    QFile list(file);
    if (list.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : list.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                pids << line.trimmed().toLongLong();
        }
    }
    return pids;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void checkRead(const QJsonObject& read) {
    const CardKit::SampleCard& card = CardKit::sampleCard();
    QCOMPARE(read.value("value").toString(), QString("0"));
    QCOMPARE(read.value("name").toString(), card.name);
    QCOMPARE(read.value("cardNo").toString(), card.cardNo);
    const QJsonObject photo = read.value("photo").toObject();
    QCOMPARE(QSize(photo.value("width").toInt(), photo.value("height").toInt()), QSize(102, 126));
    const QJsonObject cardImage = read.value("cardImage").toObject();
    QCOMPARE(QSize(cardImage.value("width").toInt(), cardImage.value("height").toInt()),
             QSize(338, 437));
}

// The browser's view of the machine-wide settings folders: each one that exists
// is covered by an empty folder of the test's own (or the one it names) in a
// mount namespace of the driver alone. Empty when that cannot be done here.
QStringList inPrivateEtc(const QDir& work, const QMap<QString, QString>& covers,
                         QString* why) {
    QString script = QStringLiteral("set -e\n");
    QStringList arguments{"--mount", "--propagation", "private"};
    if (geteuid() != 0)
        arguments << "--map-root-user";
    for (auto it = covers.begin(); it != covers.end(); ++it) {
        if (!QFileInfo(it.key()).isDir())
            continue;
        script += QStringLiteral("mount --bind '%1' '%2'\n").arg(it.value(), it.key());
    }
    QProcess probe;
    probe.start(QStringLiteral("unshare"), arguments + QStringList{"true"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        *why = QStringLiteral("the browser's policy needs a mount namespace, which unshare "
                              "cannot make here: ") +
               QString::fromUtf8(probe.readAllStandardError()).trimmed();
        return {};
    }
    (void)work;
    return QStringList{"unshare"} + arguments +
           QStringList{"sh", "-c", script + "exec \"$@\"", "sh"};
}

QString makeCertificate(const QDir& dir, const QStringList& names) {
    QProcess openssl;
    QStringList alt;
    for (const QString& name : names)
        alt << "DNS:" + name;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                   dir.filePath("key.pem"), "-out", dir.filePath("cert.pem"), "-days", "2", "-subj",
                   "/CN=" + names.first(), "-addext", "subjectAltName=" + alt.join(',')});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return QStringLiteral("openssl cannot make the test certificate: ") +
               QString::fromUtf8(openssl.readAllStandardError());
    return QString();
}

bool nodeHasWebSocket(const QString& node) {
    QProcess probe;
    probe.start(node, {"-e", "process.exit(typeof WebSocket === 'undefined' ? 1 : 0)"});
    return probe.waitForFinished(20000) && probe.exitCode() == 0;
}

void checkRefused(const QJsonObject& attempt, const QString& origin) {
    QVERIFY2(attempt.value("marker").toBool(), "the content script runs on this page");
    QCOMPARE(attempt.value("connected").toBool(), false);
    QCOMPARE(attempt.value("kind").toString(), QString("refused"));
    QCOMPARE(attempt.value("code").toString(), QString("OriginNotAllowed"));
    // The page learns which origin was refused and which setting would admit it.
    QVERIFY2(attempt.value("message").toString().startsWith(origin + " may not use the card reader: "),
             qPrintable(attempt.value("message").toString()));
    QVERIFY2(attempt.value("message").toString().contains("allowedOrigins"),
             qPrintable(attempt.value("message").toString()));
}
} // namespace

class TestNativeBrowser : public QObject {
    Q_OBJECT
private slots:
    void readsThroughTheExtension_data();
    void readsThroughTheExtension();
};

void TestNativeBrowser::readsThroughTheExtension_data() {
    QTest::addColumn<QString>("browser");
    QTest::addColumn<bool>("systemFolder"); // firefox: the extension where the Debian package puts it
    QTest::newRow("chromium") << "chromium" << false;
    QTest::newRow("chromium-system-folder") << "chromium" << true;
    QTest::newRow("firefox") << "firefox" << false;
    QTest::newRow("firefox-system-folder") << "firefox" << true;
}

void TestNativeBrowser::readsThroughTheExtension() {
    QFETCH(QString, browser);
    QFETCH(bool, systemFolder);
    const bool firefox = browser == "firefox";
    const QString kitProblem = BrowserDriver::missing({"playwright-core"});
    QVERIFY2(kitProblem.isEmpty(), qPrintable(kitProblem));
    const QString node = BrowserDriver::node();
    const QString modules = BrowserDriver::modules();
    if (firefox && !QFileInfo::exists("/usr/bin/firefox-esr"))
        QSKIP("firefox-esr is not installed: ./project.sh installs it");

    const quint16 port = freePort();
    const quint16 otherPort = freePort();
    QVERIFY(port != 0 && otherPort != 0 && port != otherPort);
    const QString allowed = QStringLiteral("https://crm.example.test:%1").arg(port);
    const QString hostRefuses = QStringLiteral("https://shop.example.test:%1").arg(port);
    const QString onOtherPort = QStringLiteral("https://crm.example.test:%1").arg(otherPort);
    const QString unlisted = QStringLiteral("https://other.example.test:%1").arg(port);
    // Two locks: the host's settings admit the allowed site and the other port, the
    // browser's policy the allowed site and the one the host refuses.
    BridgeProcess files; // cardbridge's folder, with its settings
    QVERIFY2(files.errorString().isEmpty(), qPrintable(files.errorString()));
    files.configure("[Bridge]\nallowedOrigins=" + allowed.toUtf8() + ", " + onOtherPort.toUtf8() +
                    "\n");
    const QJsonArray policySites{allowed, hostRefuses};

    QTemporaryDir work;
    QVERIFY(work.isValid());

    const QDir dir(work.path());
    const QString certificateProblem =
        makeCertificate(dir, {"crm.example.test", "shop.example.test", "other.example.test"});
    QVERIFY2(certificateProblem.isEmpty(), qPrintable(certificateProblem));
    // The unpacked extension, as shipped.
    QVERIFY(dir.mkpath("extension"));
    for (const char* file : {"manifest.json", "worker.js", "content.js", "schema.json", "origins.json"})
        QVERIFY(QFile::copy(QStringLiteral(EXTENSION_SOURCE_DIR "/") + file,
                            dir.filePath(QStringLiteral("extension/") + file)));
    // The host as the browser starts it: a wrapper notes its pid and runs
    // the program with the emulated reader; the hosts' log is a file.
    QVERIFY(dir.mkpath("runtime"));
    QFile::setPermissions(dir.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString wrapper = dir.filePath("host.sh");
    const QString launcher = QDir(QCoreApplication::applicationDirPath()).filePath("usb-launch");
    QVERIFY(
        writeFile(wrapper, QStringLiteral("#!/bin/sh\n"
                                          "echo $$ >> '%1'\n"
                                          "export XDG_RUNTIME_DIR='%2'\n"
                                          "exec '%3' --device vr7400 -- '%4' "
                                          "--native-messaging \"$@\" 2>> '%5'\n")
                               .arg(dir.filePath("host.pids"), dir.filePath("runtime"), launcher,
                                    files.path("cardbridge"), dir.filePath("host.log"))
                               .toUtf8()));
    QVERIFY(QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                               QFileDevice::WriteOwner));
    // The host manifest and the policy where each browser looks for them.
    QJsonObject manifest{{"name", "org.cardbridge.reader"},
                         {"description", "identity card reader"},
                         {"path", wrapper},
                         {"type", "stdio"}};
    QMap<QString, QString> covers; // machine folder -> the test's folder seen there
    QVERIFY(dir.mkpath("empty"));
    QString policyFile;
    if (firefox) {
        manifest.insert("allowed_extensions", QJsonArray{NativeCaller::FirefoxExtensionId});
        QVERIFY(dir.mkpath("home/.mozilla/native-messaging-hosts"));
        QVERIFY(writeFile(dir.filePath("home/.mozilla/native-messaging-hosts/"
                                       "org.cardbridge.reader.json"),
                          QJsonDocument(manifest).toJson()));
        // Firefox reads /etc/firefox/policies/policies.json, else the one in its
        // distribution folder: the test covers the first with an empty folder and
        // puts its policy in the second.
        QVERIFY(dir.mkpath("firefox-distribution"));
        policyFile = dir.filePath("firefox-distribution/policies.json");
        const QJsonObject policy{
            {"policies",
             QJsonObject{{"3rdparty",
                          QJsonObject{{"Extensions",
                                       QJsonObject{{NativeCaller::FirefoxExtensionId,
                                                    QJsonObject{{"allowedOrigins",
                                                                 policySites}}}}}}}}}};
        QVERIFY(writeFile(policyFile, QJsonDocument(policy).toJson()));
        if (!QFileInfo("/usr/lib/firefox-esr/distribution").isDir())
            QSKIP("/usr/lib/firefox-esr/distribution is missing: firefox's policy cannot be placed");
        covers.insert("/etc/firefox", dir.filePath("empty"));
        if (systemFolder) {
            // The unpacked extension under its id in the system's folder, which Debian's
            // firefox-esr loads without a signature.
            const QString mozilla = "/usr/share/mozilla/extensions";
            if (!QFileInfo(mozilla).isDir())
                QSKIP("/usr/share/mozilla/extensions is missing");
            const QString folder = QStringLiteral("mozilla/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/") +
                                   NativeCaller::FirefoxExtensionId;
            QVERIFY(dir.mkpath(folder));
            for (const QString& file : QDir(dir.filePath("extension")).entryList(QDir::Files))
                QVERIFY(QFile::copy(dir.filePath("extension/" + file), dir.filePath(folder + '/' + file)));
            covers.insert(mozilla, dir.filePath("mozilla"));
        }
        covers.insert("/usr/lib/firefox-esr/distribution", dir.filePath("firefox-distribution"));
    } else {
        manifest.insert("allowed_origins",
                        QJsonArray{QStringLiteral("chrome-extension://%1/")
                                       .arg(NativeCaller::ChromiumExtensionId)});
        QVERIFY(dir.mkpath("profile/NativeMessagingHosts"));
        QVERIFY(writeFile(dir.filePath("profile/NativeMessagingHosts/org.cardbridge.reader.json"),
                          QJsonDocument(manifest).toJson()));
        // Chromium reads policies from /etc/chromium/policies/managed only.
        QVERIFY(dir.mkpath("etc-chromium/policies/managed"));
        const QJsonObject policy{
            {"3rdparty",
             QJsonObject{{"extensions",
                          QJsonObject{{NativeCaller::ChromiumExtensionId,
                                       QJsonObject{{"allowedOrigins", policySites}}}}}}}};
        policyFile = dir.filePath("etc-chromium/policies/managed/cardbridge.json");
        QVERIFY(writeFile(policyFile, QJsonDocument(policy).toJson()));
        if (!QFileInfo("/etc/chromium").isDir())
            QSKIP("/etc/chromium is missing: chromium's policy cannot be placed");
        // Headless chromium may hand a freshly loaded unpacked extension its policy
        // only after a long while (seen: 40 s, and not within 140 s, while the worker
        // asked again every 3 s), so the same sites are built into this copy
        // (origins.json, as a kiosk build does), which the worker uses until the
        // policy comes. Firefox gets its sites from the policy alone.
        QVERIFY(writeFile(dir.filePath("extension/origins.json"),
                          QJsonDocument(QJsonObject{{"allowedOrigins", policySites}}).toJson()));
        covers.insert("/etc/chromium", dir.filePath("etc-chromium"));
        if (systemFolder) {
            // The unpacked extension in the folder Debian's chromium loads each of
            // unpacked, as the Debian package puts it; its other files copied along.
            const QString share = "/usr/share/chromium";
            if (!QFileInfo(share).isDir())
                QSKIP("/usr/share/chromium is missing");
            QVERIFY(dir.mkpath("chromium-share/extensions/cardbridge"));
            for (const QString& file : QDir(share).entryList(QDir::Files))
                QVERIFY(QFile::copy(share + '/' + file, dir.filePath("chromium-share/" + file)));
            for (const QString& file : QDir(dir.filePath("extension")).entryList(QDir::Files))
                QVERIFY(QFile::copy(dir.filePath("extension/" + file),
                                    dir.filePath("chromium-share/extensions/cardbridge/" + file)));
            covers.insert(share, dir.filePath("chromium-share"));
        }
    }
    QString why;
    const QStringList isolated = inPrivateEtc(dir, covers, &why);
    if (isolated.isEmpty())
        QSKIP(qPrintable(why));

    const QJsonObject settings{
        {"browser", browser},
        {"extension", dir.filePath("extension")},
        {"systemExtension", !systemFolder ? QString()
                           : firefox ? QString(NativeCaller::FirefoxExtensionId)
                                     : QString(NativeCaller::ChromiumExtensionId)},
        {"profile", dir.filePath("profile")},
        {"home", dir.filePath("home")},
        {"policyFile", policyFile},
        {"sites", QJsonObject{{"allowed", allowed},
                              {"hostRefuses", hostRefuses},
                              {"otherPort", onOtherPort},
                              {"unlisted", unlisted}}},
        {"ports", QJsonArray{port, otherPort}},
        {"cert", dir.filePath("cert.pem")},
        {"key", dir.filePath("key.pem")},
        {"client", QStringLiteral(CLIENT_SCRIPT)},
        {"hostPids", dir.filePath("host.pids")}};
    QVERIFY(writeFile(dir.filePath("settings.json"), QJsonDocument(settings).toJson()));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NODE_PATH", modules);
    QStringList nodeArguments;
    if (firefox && !nodeHasWebSocket(node))
        nodeArguments << "--experimental-websocket";
    nodeArguments << QStringLiteral(DRIVER_SCRIPT) << dir.filePath("settings.json");
    QProcess driver;
    driver.setProcessEnvironment(environment);
    driver.start(isolated.first(), isolated.mid(1) + QStringList{node} + nodeArguments);
    QString out;
    const auto log = [&] {
        QFile file(dir.filePath("host.log"));
        file.open(QIODevice::ReadOnly);
        QFile browserLog(dir.filePath("profile.log")); // firefox's
        browserLog.open(QIODevice::ReadOnly);
        return out + driver.readAllStandardError() + "\nhost log:\n" +
               QString::fromUtf8(file.readAll()) + "\nbrowser log (end):\n" +
               QString::fromUtf8(browserLog.readAll().right(6000));
    };
    const QString ready = lineFrom(driver, "READY ", &out);
    if (ready.isEmpty() && driver.state() == QProcess::NotRunning &&
        driver.exitCode() == CannotStart)
        QSKIP(qPrintable(out.trimmed()));
    QVERIFY2(!ready.isEmpty(), qPrintable(log()));
    const QJsonObject result = QJsonDocument::fromJson(ready.mid(6).toUtf8()).object();
    QCOMPARE(result.value("extensionId").toString(),
             QString(firefox ? NativeCaller::FirefoxExtensionId
                             : NativeCaller::ChromiumExtensionId));

    // The allowed page reads the card through the extension, knowing nothing of it.
    const QJsonObject first = result.value("first").toObject();
    QVERIFY2(first.value("connect").toObject().value("connected").toBool(), qPrintable(ready));
    QCOMPARE(first.value("connect").toObject().value("via").toString(), QString("extension:"));
    checkRead(first.value("read").toObject());
    if (QTest::currentTestFailed())
        return;
    // Two tabs at once: each either reads or is told the reader is busy.
    const QJsonArray together = result.value("second").toObject().value("together").toArray();
    QCOMPARE(together.size(), 2);
    int reads = 0;
    for (const QJsonValue& read : together) {
        if (read.toObject().contains("value")) {
            checkRead(read.toObject());
            ++reads;
        } else {
            QCOMPARE(read.toObject().value("kind").toString(), QString("busy"));
        }
    }
    QVERIFY2(reads >= 1, qPrintable(QJsonDocument(together).toJson()));
    // The host's lock: the policy lists the site, the host's settings do not. The page's
    // reader says so (not a reader that never answers), for a second reader object too.
    for (const char* attempt : {"connect", "again"})
        checkRefused(result.value("hostRefuses").toObject().value(attempt).toObject(),
                     hostRefuses);
    // The extension's lock: the host would admit the site, the policy does not list it.
    // No host starts for it, however often the page asks.
    const QJsonObject otherPortResult = result.value("otherPort").toObject();
    checkRefused(otherPortResult.value("connect").toObject(), onOtherPort);
    QCOMPARE(otherPortResult.value("churn").toObject().value("ready").toInt(), 0);
    QCOMPARE(otherPortResult.value("hostsStarted").toInt(), 0);
    // A site nobody lists cannot tell the extension is there.
    const QJsonObject unlistedResult = result.value("unlisted").toObject();
    QCOMPARE(unlistedResult.value("marker").toBool(), false);
    QCOMPARE(unlistedResult.value("connected").toBool(), false);
    QCOMPARE(unlistedResult.value("kind").toString(), QString("disconnected"));
    // Thirty readers opened and closed in a row: one host at most.
    const QJsonObject churn = result.value("churn").toObject();
    QCOMPARE(churn.value("ready").toInt(), 30);
    QVERIFY2(churn.value("hostsStarted").toInt() <= 1, qPrintable(ready));

    // While the pages are open, no process of the product listens on any port.
    // One host serves every tab of the profile, the refused one included.
    const QList<qint64> hosts = hostPids(dir.filePath("host.pids"));
    QVERIFY2(hosts.size() == 1, qPrintable(log()));
    const QHash<QString, int> listening = listeningSockets();
    QVERIFY2(!listening.isEmpty(), "the page server's socket must show");
    QVERIFY(running(hosts.first()));
    for (const qint64 host : hosts) {
        if (!running(host))
            continue;
        for (const qint64 pid : processTree(host)) {
            for (const QString& inode : socketInodes(pid))
                QVERIFY2(!listening.contains(inode),
                         qPrintable(QStringLiteral("host process %1 listens on port %2")
                                        .arg(pid)
                                        .arg(listening.value(inode))));
        }
    }
    for (const int listeningPort : listening)
        QVERIFY(listeningPort != 17400);

    // The tabs close, the browser stays: every host ends by itself.
    driver.write("go\n");
    QVERIFY2(!lineFrom(driver, "CLOSED", &out).isEmpty(), qPrintable(log()));
    QElapsedTimer timer;
    timer.start();
    const auto anyRunning = [&] {
        for (const qint64 host : hosts) {
            if (running(host))
                return true;
        }
        return false;
    };
    while (anyRunning() && timer.elapsed() < 20000)
        QTest::qWait(100);
    QVERIFY2(!anyRunning(), qPrintable(log()));
    driver.write("go\n");
    QVERIFY(driver.waitForFinished(30000));
    QCOMPARE(driver.exitCode(), 0);

    const QString hostLog = log();
    QVERIFY2(hostLog.count("cardbridge native messaging serves a page of \"" + allowed + "\"") >= 3,
             qPrintable(hostLog));
    QVERIFY2(hostLog.contains("cardbridge refuses a page: origin not allowed: \"" + hostRefuses +
                              "\""),
             qPrintable(hostLog));

    QCOMPARE(hostLog.count("the browser closed the connection"), 1);
}

QTEST_GUILESS_MAIN(TestNativeBrowser)
#include "tst_nativebrowser.moc"
