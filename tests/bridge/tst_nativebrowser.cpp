// The card reader extension in a real browser: Debian's headless chromium,
// driven by playwright-core, loads the unpacked extension into a profile
// whose NativeMessagingHosts folder names a wrapper that starts
// `cardbridge --native-messaging` under usb-launch with the emulated maker's
// reader. A page of an allowed origin reads the card, a second tab calls at
// the same time, a page of another origin gets no reader; while the pages are
// open no process of the product listens on a port; one host serves all the
// tabs, and closing the tabs ends it.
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
} // namespace

class TestNativeBrowser : public QObject {
    Q_OBJECT
private slots:
    void readsThroughTheExtension();
};

void TestNativeBrowser::readsThroughTheExtension() {
    const QString kitProblem = BrowserDriver::missing({"playwright-core"});
    QVERIFY2(kitProblem.isEmpty(), qPrintable(kitProblem));
    const QString node = BrowserDriver::node();
    const QString modules = BrowserDriver::modules();

    const quint16 port = freePort();
    QVERIFY(port != 0);
    const QString allowed = QStringLiteral("http://localhost:%1").arg(port);
    BridgeProcess files; // cardbridge's folder, with its settings
    QVERIFY2(files.errorString().isEmpty(), qPrintable(files.errorString()));
    files.configure("[Bridge]\nallowedOrigins=" + allowed.toUtf8() + "\n");

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QDir dir(work.path());
    // The unpacked extension, as shipped.
    QVERIFY(dir.mkpath("extension"));
    for (const char* file : {"manifest.json", "worker.js", "content.js"})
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
    const QString extensionOrigin =
        QStringLiteral("chrome-extension://%1/").arg(NativeCaller::ChromiumExtensionId);
    QVERIFY(dir.mkpath("profile/NativeMessagingHosts"));
    const QJsonObject manifest{{"name", "org.cardbridge.reader"},
                               {"description", "identity card reader"},
                               {"path", wrapper},
                               {"type", "stdio"},
                               {"allowed_origins", QJsonArray{extensionOrigin}}};
    QVERIFY(writeFile(dir.filePath("profile/NativeMessagingHosts/org.cardbridge.reader.json"),
                      QJsonDocument(manifest).toJson()));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NODE_PATH", modules);
    QProcess driver;
    driver.setProcessEnvironment(environment);
    driver.start(node,
                 {QStringLiteral(DRIVER_SCRIPT), dir.filePath("extension"), dir.filePath("profile"),
                  QString::number(port), QStringLiteral(CLIENT_SCRIPT)});
    QString out;
    const auto log = [&] {
        QFile file(dir.filePath("host.log"));
        file.open(QIODevice::ReadOnly);
        return out + driver.readAllStandardError() + "\nhost log:\n" +
               QString::fromUtf8(file.readAll());
    };
    const QString ready = lineFrom(driver, "READY ", &out);
    if (ready.isEmpty() && driver.state() == QProcess::NotRunning &&
        driver.exitCode() == CannotStart)
        QSKIP(qPrintable(out.trimmed()));
    QVERIFY2(!ready.isEmpty(), qPrintable(log()));
    const QJsonObject result = QJsonDocument::fromJson(ready.mid(6).toUtf8()).object();
    QCOMPARE(result.value("extensionId").toString(), QString(NativeCaller::ChromiumExtensionId));

    // The allowed page reads the card through the extension, knowing nothing of it.
    const QJsonObject first = result.value("first").toObject();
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
    // Another origin: the extension is on the page, but the host refuses it, and the page's
    // reader says so (not a reader that never answers), for a second reader object too.
    for (const char* attempt : {"connect", "again"}) {
        const QJsonObject other = result.value("other").toObject().value(attempt).toObject();
        QVERIFY(other.value("marker").toBool());
        QCOMPARE(other.value("connected").toBool(), false);
        QCOMPARE(other.value("kind").toString(), QString("refused"));
        QCOMPARE(other.value("code").toString(), QString("OriginNotAllowed"));
    }
    QVERIFY2(result.value("problems").toArray().isEmpty(), qPrintable(ready));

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
    QCOMPARE(hostLog.count("cardbridge native messaging serves a page of \"" + allowed + "\""), 2);
    QVERIFY2(hostLog.contains(QStringLiteral("cardbridge refuses a page: origin not allowed: "
                                             "\"http://127.0.0.1:%1\"")
                                  .arg(port)),
             qPrintable(hostLog));
    QCOMPARE(hostLog.count("the browser closed the connection"), 1);
}

QTEST_GUILESS_MAIN(TestNativeBrowser)
#include "tst_nativebrowser.moc"
