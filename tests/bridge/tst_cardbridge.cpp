// The cardbridge program as a person runs it: its command line, its settings
// file, its log and its stop, with the emulated maker's reader attached.
#include "bridgeprocess.h"
#include "pageclient.h"
#include "programrun.h"
#include "samplecards.h"

#include <QJsonArray>
#include <QTcpServer>

namespace {
// A port free on both loopback addresses just now.
quint16 freePort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTcpServer v4;
        QTcpServer v6;
        if (v4.listen(QHostAddress::LocalHost, 0) &&
            v6.listen(QHostAddress::LocalHostIPv6, v4.serverPort()))
            return v4.serverPort();
    }
    return 0;
}
} // namespace

class TestCardBridge : public QObject {
    Q_OBJECT
private slots:
    void refusesWrongCommandLines_data();
    void refusesWrongCommandLines();
    void servesFromItsSettings();
    void logKeepsPageTextInItsPlace_data();
    void logKeepsPageTextInItsPlace();
    void settingsMistakesFailClosed();
};

void TestCardBridge::refusesWrongCommandLines_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::newRow("private network")
        << QStringList{"--listen", "192.168.1.5"} << "refusing to listen on 192.168.1.5:";
    QTest::newRow("wildcard beside loopback")
        << QStringList{"--listen", "127.0.0.1", "--listen", "0.0.0.0"}
        << "refusing to listen on 0.0.0.0:";
    QTest::newRow("no port") << QStringList{"--port", "99999"} << "no port number: 99999";
}

void TestCardBridge::refusesWrongCommandLines() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    const CardKit::ProgramRun run =
        CardKit::runProgram("cardbridge", arguments, QProcessEnvironment::systemEnvironment());
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(says.toUtf8()), run.err.constData());
    QVERIFY(!run.out.contains("Demo page"));
}

void TestCardBridge::servesFromItsSettings() {
    BridgeProcess bridge;
    QVERIFY2(bridge.errorString().isEmpty(), qPrintable(bridge.errorString()));
    const quint16 port = freePort();
    QVERIFY(port != 0);
    bridge.configure(QStringLiteral("[Bridge]\nport=%1\nallowedOrigins=https://crm.example.com\n")
                         .arg(port)
                         .toUtf8());
    QVERIFY2(bridge.start({}), qPrintable(bridge.log()));
    QCOMPARE(bridge.pageUrl, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    QVERIFY(bridge.out.contains(
        QStringLiteral("listening on 127.0.0.1:%1 and [::1]:%1").arg(port).toUtf8()));

    const QString imsi = "460001234567890";
    const QString sms = "13800100500";
    {
        PageClient page("https://crm.example.com");
        QVERIFY(page.open(port));
        QCOMPARE(page.next().value("type").toString(), QString("hello"));
        const QJsonObject read = page.call("ReadCard", {}, 1);
        QCOMPARE(read.value("value"), QJsonValue("0"));
        QCOMPARE(read.value("state").toObject().value("Name").toString(),
                 CardKit::sampleCard().name);
        QCOMPARE(page.call("WriteCard", {imsi, sms}, 2).value("value"), QJsonValue(0));
        PageClient stranger("https://shop.example");
        QVERIFY(!stranger.open(port));
    }
    QCOMPARE(bridge.stop(), 0);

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
    QVERIFY2(bridge.start(verbose ? QStringList{"--port", "0", "--verbose"}
                                  : QStringList{"--port", "0"}),
             qPrintable(bridge.log()));
    const quint16 port = quint16(bridge.pageUrl.port());
    {
        PageClient page("https://crm.example.com");
        QVERIFY(page.open(port));
        page.next(); // hello
        QCOMPARE(page.call("WriteCard", {"46000123456789X", "13800100500"}, 1).value("value"),
                 QJsonValue(-3));
        QCOMPARE(page.call("WriteCard", {"460001234567890", "abc"}, 2).value("value"),
                 QJsonValue(-3));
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

QTEST_GUILESS_MAIN(TestCardBridge)
#include "tst_cardbridge.moc"
