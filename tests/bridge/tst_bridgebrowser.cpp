// The demo page in a real browser: Debian's headless chromium, driven by
// playwright-core (installed into the build tree by project.sh), loads the
// page from cardbridge, which runs with the emulated maker's reader, and
// clicks ReadCard. A screenshot stays in the build tree for a person to see.
#include "bridgeprocess.h"
#include "programrun.h"
#include "samplecards.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {
// Exit code of the driver when chromium cannot start on this machine.
constexpr int CannotStart = 77;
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

    BridgeProcess bridge;
    QVERIFY2(bridge.errorString().isEmpty(), qPrintable(bridge.errorString()));
    QVERIFY2(bridge.start(), qPrintable(bridge.log()));

    const QString shots = QStringLiteral(SCREENSHOT_DIR);
    QVERIFY(QDir().mkpath(shots));
    const QString screenshot = shots + "/demo-readcard.png";
    QFile::remove(screenshot);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NODE_PATH", modules);
    const CardKit::ProgramRun run = CardKit::runProgram(
        node, {QStringLiteral(DRIVER_SCRIPT), bridge.pageUrl.toString(), screenshot}, environment,
        90000);
    const QString out = QString::fromUtf8(run.out).trimmed();
    if (run.exitCode == CannotStart)
        QSKIP(qPrintable(out));
    QVERIFY2(run.exitCode == 0, qPrintable(out + '\n' + run.err + '\n' + bridge.log()));
    const QString line = out.section('\n', -1);
    QVERIFY2(line.startsWith("RESULT "), qPrintable(out));
    const QJsonObject page = QJsonDocument::fromJson(line.mid(7).toUtf8()).object();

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
    // No script errors, no refused resources, no policy complaints.
    QCOMPARE(page.value("problems").toArray(), QJsonArray());
    QVERIFY(!QImage(screenshot).isNull());
    QCOMPARE(bridge.stop(), 0);
    qInfo().noquote() << "screenshot:" << screenshot;
}

QTEST_GUILESS_MAIN(TestBridgeBrowser)
#include "tst_bridgebrowser.moc"
