// The demo page in a real browser: Debian's headless chromium, driven by
// playwright-core (installed into the build tree by project.sh), loads the
// page from cardbridge, which runs with the emulated maker's reader, and
// clicks ReadCard; then the bridge stops (the page drops the record), starts
// again and the page, having reconnected by itself, reads again. Screenshots
// stay in the build tree for a person to see. And the client package as a
// site uses it: a TypeScript page compiled against its declarations, its ES
// module reading the card in chromium.
#include "bridgeprocess.h"
#include "samplecards.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include "browserdriver.h"

using BrowserDriver::CannotStart;
using BrowserDriver::lineFrom;

namespace {
// A read of the resident sample card as the demo page shows it.
void checkRead(const QJsonObject& page) {
    const CardKit::SampleCard& card = CardKit::sampleCard();
    QCOMPARE(page.value("kindRows").toObject(), QJsonObject()); // no other kind's rows
    QCOMPARE(page.value("value").toString(), QString("\"0\""));
    QCOMPARE(page.value("text").toString(), QString("读卡成功 (card read)"));
    QCOMPARE(page.value("verdict").toString(), QString("成功 (done)"));
    QCOMPARE(page.value("outcome").toString(), QString("result done"));
    // Dates as dates: 19900307 is shown 1990年03月07日.
    const QString born =
        card.born.left(4) + "年" + card.born.mid(4, 2) + "月" + card.born.mid(6) + "日";
    QCOMPARE(page.value("born").toString(), born);
    QVERIFY2(page.value("validity").toString().contains(card.effectedDate.left(4) + "年"),
             qPrintable(page.value("validity").toString()));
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

// A read of the sample permit: the rows of its own fields, its card image.
void checkPermitRead(const QJsonObject& page) {
    QCOMPARE(page.value("value").toString(), QString("\"0\""));
    QCOMPARE(page.value("name").toString(), CardKit::sampleCard("permit").name);
    const QJsonObject rows{
        {"CardKind",
         "J 港澳台居民居住证 (residence permit for Hong Kong, Macao and Taiwan residents)"},
        {"PassNumber", "H12345678"},
        {"IssueCount", "01"}};
    QCOMPARE(page.value("kindRows").toObject(), rows);
    QVERIFY(page.value("photo").toObject().value("loaded").toBool());
    const QJsonObject cardImage = page.value("cardImage").toObject();
    QVERIFY(cardImage.value("loaded").toBool());
    QCOMPARE(cardImage.value("width").toInt(), 338);
}
} // namespace

class TestBridgeBrowser : public QObject {
    Q_OBJECT
private slots:
    void readCardOnTheDemoPageInFirefox();
    void readCardOnTheDemoPage();
    void typedPageWithTheClientPackage();
};

void TestBridgeBrowser::readCardOnTheDemoPage() {
    const QString kitProblem = BrowserDriver::missing({"playwright-core"});
    QVERIFY2(kitProblem.isEmpty(), qPrintable(kitProblem));
    const QString node = BrowserDriver::node();
    const QString modules = BrowserDriver::modules();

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
    const QString stop = lineFrom(driver, "STOP", &out);
    if (stop.isEmpty() && driver.state() == QProcess::NotRunning &&
        driver.exitCode() == CannotStart)
        QSKIP(qPrintable(out.trimmed()));
    QVERIFY2(!stop.isEmpty(), qPrintable(out + driver.readAllStandardError() + bridge->log()));

    // The bridge goes away and comes back on its port; the page finds it again.
    QCOMPARE(bridge->stop(), 0);
    driver.write("stopped\n");
    QVERIFY2(!lineFrom(driver, "START", &out).isEmpty(),
             qPrintable(out + driver.readAllStandardError()));
    // This one has a residence permit on its reader.
    bridge = std::make_unique<BridgeProcess>();
    const QByteArray scenario = qgetenv("CARDKIT_SCENARIO");
    qputenv("CARDKIT_SCENARIO", R"({"card":"permit"})");
    const bool started = bridge->start({"--port", port});
    qputenv("CARDKIT_SCENARIO", scenario);
    QVERIFY2(started, qPrintable(bridge->log()));
    driver.write("go\n");
    const QString line = lineFrom(driver, "RESULT ", &out);
    QVERIFY2(!line.isEmpty(), qPrintable(out + driver.readAllStandardError() + bridge->log()));
    QVERIFY(driver.waitForFinished(30000));
    QCOMPARE(driver.exitCode(), 0);
    const QJsonObject result = QJsonDocument::fromJson(line.mid(7).toUtf8()).object();

    checkRead(result.value("first").toObject());
    if (QTest::currentTestFailed())
        return;
    // A malformed IMSI is named before anything is asked or written; a
    // well-formed one is asked about, and declining writes nothing.
    const QJsonObject malformed = result.value("malformed").toObject();
    QVERIFY(malformed.value("asked").isNull());
    QVERIFY2(malformed.value("problem").toString().startsWith("IMSI须为15位数字"),
             qPrintable(malformed.value("problem").toString()));
    const QJsonObject wellFormed = result.value("wellFormed").toObject();
    QVERIFY2(wellFormed.value("asked").toString().contains("460001234567890"),
             qPrintable(wellFormed.value("asked").toString()));
    QCOMPARE(wellFormed.value("problem").toString(), QString());
    QCOMPARE(wellFormed.value("resultCall").toString(), QString("ReadCard()"));

    QVERIFY(result.value("disconnects").toInt() >= 1);
    // The bridge that comes back may be another program: the record goes as
    // soon as the bridge does, and stays away.
    const QJsonObject nothingShown(
        {{"name", ""}, {"cardNo", ""}, {"photoShown", false}, {"resultShown", false}});
    QCOMPARE(result.value("afterDisconnect").toObject(), nothingShown);
    QCOMPARE(result.value("statusWithoutBridge").toString(), QString("status down"));
    QCOMPARE(result.value("afterReconnect").toObject(), nothingShown);
    checkPermitRead(result.value("again").toObject());
    if (QTest::currentTestFailed())
        return;
    // No script errors, no refused resources, no policy complaints.
    QCOMPARE(result.value("problems").toArray(), QJsonArray());
    QVERIFY(!QImage(screenshot).isNull());
    QCOMPARE(bridge->stop(), 0);
    qInfo().noquote() << "screenshot:" << screenshot;
}

// The demo page in Debian's firefox-esr too, driven over WebDriver BiDi.
void TestBridgeBrowser::readCardOnTheDemoPageInFirefox() {
    if (!QFileInfo::exists("/usr/bin/firefox-esr"))
        QSKIP("firefox-esr is not installed: ./project.sh installs it");
    const QString node = BrowserDriver::node();
    QVERIFY2(!node.isEmpty(), "node is missing: ./project.sh test installs it");
    BridgeProcess bridge;
    QVERIFY2(bridge.errorString().isEmpty(), qPrintable(bridge.errorString()));
    QVERIFY2(bridge.start(), qPrintable(bridge.log()));
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QProcess probe;
    probe.start(node, {"-e", "process.exit(typeof WebSocket === 'undefined' ? 1 : 0)"});
    QVERIFY(probe.waitForFinished(20000));
    QStringList arguments;
    if (probe.exitCode() != 0)
        arguments << "--experimental-websocket";
    QProcess driver;
    driver.start(node, arguments + QStringList{QStringLiteral(FIREFOX_DEMO_SCRIPT),
                                               bridge.pageUrl.toString(), work.path()});
    QString out;
    const QString line = lineFrom(driver, "RESULT ", &out);
    QVERIFY(driver.waitForFinished(60000));
    if (line.isEmpty() && driver.exitCode() == CannotStart)
        QSKIP(qPrintable(out.trimmed()));
    QVERIFY2(!line.isEmpty(), qPrintable(out + driver.readAllStandardError() + bridge.log()));
    const QJsonObject shown = QJsonDocument::fromJson(line.mid(7).toUtf8()).object();
    QVERIFY2(shown.value("connected").toBool(), qPrintable(line));
    QCOMPARE(shown.value("name").toString(), CardKit::sampleCard().name);
    QCOMPARE(shown.value("cardNo").toString(), CardKit::sampleCard().cardNo);
    QVERIFY2(shown.value("verdict").toString().startsWith("成功"), qPrintable(line));
    QCOMPARE(bridge.stop(), 0);
}

void TestBridgeBrowser::typedPageWithTheClientPackage() {
    const QString kitProblem = BrowserDriver::missing({"playwright-core", "typescript"});
    QVERIFY2(kitProblem.isEmpty(), qPrintable(kitProblem));
    const QString node = BrowserDriver::node();
    const QString modules = BrowserDriver::modules();

    BridgeProcess bridge;
    QVERIFY2(bridge.errorString().isEmpty(), qPrintable(bridge.errorString()));
    bridge.configure("[Bridge]\nallowedOrigins=https://crm.example.test\n");
    QVERIFY2(bridge.start(), qPrintable(bridge.log()));
    const QString bridgeUrl = QString("ws://127.0.0.1:%1/").arg(bridge.pageUrl.port());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NODE_PATH", modules);
    QProcess driver;
    driver.setProcessEnvironment(environment);
    driver.start(node, {QStringLiteral(PACKAGE_DRIVER_SCRIPT), QStringLiteral(CLIENT_PACKAGE_DIR),
                        QStringLiteral(CLIENT_SITE_DIR), bridgeUrl});
    QString out;
    const QString line = lineFrom(driver, "RESULT ", &out);
    QVERIFY(driver.waitForFinished(60000));
    if (line.isEmpty() && driver.exitCode() == CannotStart)
        QSKIP(qPrintable(out.trimmed()));
    QVERIFY2(!line.isEmpty(), qPrintable(out + driver.readAllStandardError() + bridge.log()));
    const QJsonObject result = QJsonDocument::fromJson(line.mid(7).toUtf8()).object();

    // The tarball npm packed, with the product's version.
    const QJsonObject site = result.value("site").toObject();
    const QString version = QStringLiteral(PRODUCT_VERSION);
    QCOMPARE(site.value("productVersion").toString(), version);
    QVERIFY2(version.startsWith(site.value("version").toString() + '.'),
             qPrintable(site.value("version").toString()));
    QCOMPARE(site.value("files").toArray(),
             QJsonArray({"README.md", "global.d.ts", "idcardreader.cjs", "idcardreader.d.cts",
                         "idcardreader.d.ts", "idcardreader.js", "idcardreader.mjs",
                         "package.json"}));
    // require() finds the CommonJS entry, with the same classes as the module.
    const QJsonObject commonjs = site.value("commonjs").toObject();
    QCOMPARE(commonjs.value("entry").toString(), QString("idcardreader.cjs"));
    QCOMPARE(commonjs.value("reader").toString(), QString("function"));
    QCOMPARE(commonjs.value("error").toString(), QString("function"));
    QVERIFY(commonjs.value("isDefault").toBool());
    QVERIFY2(commonjs.value("text").toString().contains("reader"),
             qPrintable(commonjs.value("text").toString()));
    // The page compiles against the declarations, and its mistakes do not.
    const QJsonObject tsc = site.value("tsc").toObject();
    QVERIFY2(tsc.value("status").toInt() == 0, qPrintable(tsc.value("output").toString()));

    // The module reads the card for a listed site.
    const QJsonObject allowed = result.value("allowed").toObject();
    QVERIFY2(allowed.value("connected").toBool(), qPrintable(line + bridge.log()));
    QCOMPARE(allowed.value("via").toString(), bridgeUrl);
    QCOMPARE(allowed.value("value").toString(), QString("0"));
    QCOMPARE(allowed.value("text").toString(), QString("读卡成功 (card read)"));
    QCOMPARE(allowed.value("name").toString(), CardKit::sampleCard().name);
    QCOMPARE(allowed.value("cardNo").toString(), CardKit::sampleCard().cardNo);
    QVERIFY(allowed.value("photoBytes").toInt() > 0);
    // A site the bridge does not list gets no reader.
    const QJsonObject other = result.value("other").toObject();
    QCOMPARE(other.value("connected").toBool(), false);
    QCOMPARE(other.value("kind").toString(), QString("disconnected"));
    QCOMPARE(result.value("problems").toArray(), QJsonArray());
    QCOMPARE(bridge.stop(), 0);
}

QTEST_GUILESS_MAIN(TestBridgeBrowser)
#include "tst_bridgebrowser.moc"
