// The demo page in a real browser: Debian's headless chromium, driven by
// playwright-core (installed into the build tree by project.sh), loads the
// page from cardbridge, which runs with the emulated maker's reader, and
// clicks ReadCard; then the bridge restarts and the page, having reconnected
// by itself, reads again. A screenshot stays in the build tree for a person to see.
#include "bridgeprocess.h"
#include "samplecards.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {
// Exit code of the driver when chromium cannot start on this machine.
constexpr int CannotStart = 77;

// Waits for `driver` to print a line starting with `prefix` (or to end); returns that line.
QString lineFrom(QProcess& driver, const QString& prefix, QString* all) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 120000) {
        while (driver.canReadLine()) {
            const QString line = QString::fromUtf8(driver.readLine()).trimmed();
            *all += line + '\n';
            if (line.startsWith(prefix))
                return line;
        }
        if (driver.state() == QProcess::NotRunning && !driver.canReadLine())
            break;
        driver.waitForReadyRead(200);
    }
    return QString();
}

void checkRead(const QJsonObject& page) {
    const CardKit::SampleCard& card = CardKit::sampleCard();
    QCOMPARE(page.value("value").toString(), QString("\"0\""));
    QCOMPARE(page.value("text").toString(), QString("读卡成功 (card read)"));
    QCOMPARE(page.value("name").toString(), card.name);
    QCOMPARE(page.value("cardNo").toString(), card.cardNo);
    const QJsonObject photo = page.value("photo").toObject();
    QVERIFY(photo.value("loaded").toBool());
    QCOMPARE(QSize(photo.value("width").toInt(), photo.value("height").toInt()), QSize(102, 126));
    const QJsonObject cardImage = page.value("cardImage").toObject();
    QVERIFY(cardImage.value("loaded").toBool());
    QCOMPARE(QSize(cardImage.value("width").toInt(), cardImage.value("height").toInt()),
             QSize(338, 437));
}
} // namespace

class TestBridgeBrowser : public QObject {
    Q_OBJECT
private slots:
    void readCardOnTheDemoPage();
};

void TestBridgeBrowser::readCardOnTheDemoPage() {
    const QString node = QStandardPaths::findExecutable("node");
    QVERIFY2(!node.isEmpty(), "node is missing: ./project.sh test installs it");
    const QString modules = QStringLiteral(BROWSER_KIT_DIR "/node_modules");
    QVERIFY2(
        QFile::exists(modules + "/playwright-core/package.json"),
        qPrintable("playwright-core is missing in " + modules + ": ./project.sh test installs it"));

    auto bridge = std::make_unique<BridgeProcess>();
    QVERIFY2(bridge->errorString().isEmpty(), qPrintable(bridge->errorString()));
    QVERIFY2(bridge->start(), qPrintable(bridge->log()));
    const QString port = QString::number(bridge->pageUrl.port());

    const QString shots = QStringLiteral(SCREENSHOT_DIR);
    QVERIFY(QDir().mkpath(shots));
    const QString screenshot = shots + "/demo-readcard.png";
    QFile::remove(screenshot);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NODE_PATH", modules);
    QProcess driver;
    driver.setProcessEnvironment(environment);
    driver.start(node, {QStringLiteral(DRIVER_SCRIPT), bridge->pageUrl.toString(), screenshot});
    QString out;
    const QString restart = lineFrom(driver, "RESTART", &out);
    if (restart.isEmpty() && driver.state() == QProcess::NotRunning &&
        driver.exitCode() == CannotStart)
        QSKIP(qPrintable(out.trimmed()));
    QVERIFY2(!restart.isEmpty(), qPrintable(out + driver.readAllStandardError() + bridge->log()));

    // The bridge goes away and comes back on its port; the page finds it again.
    QCOMPARE(bridge->stop(), 0);
    bridge = std::make_unique<BridgeProcess>();
    QVERIFY2(bridge->start({"--port", port}), qPrintable(bridge->log()));
    driver.write("go\n");
    const QString line = lineFrom(driver, "RESULT ", &out);
    QVERIFY2(!line.isEmpty(), qPrintable(out + driver.readAllStandardError() + bridge->log()));
    QVERIFY(driver.waitForFinished(30000));
    QCOMPARE(driver.exitCode(), 0);
    const QJsonObject result = QJsonDocument::fromJson(line.mid(7).toUtf8()).object();

    checkRead(result.value("first").toObject());
    if (QTest::currentTestFailed())
        return;
    QVERIFY(result.value("disconnects").toInt() >= 1);
    // The bridge that came back may be another program: the page showed nothing of the first read.
    QCOMPARE(
        result.value("afterReconnect").toObject(),
        QJsonObject({{"name", ""}, {"cardNo", ""}, {"photoShown", false}, {"resultShown", false}}));
    checkRead(result.value("again").toObject());
    if (QTest::currentTestFailed())
        return;
    // No script errors, no refused resources, no policy complaints.
    QCOMPARE(result.value("problems").toArray(), QJsonArray());
    QVERIFY(!QImage(screenshot).isNull());
    QCOMPARE(bridge->stop(), 0);
    qInfo().noquote() << "screenshot:" << screenshot;
}

QTEST_GUILESS_MAIN(TestBridgeBrowser)
#include "tst_bridgebrowser.moc"
