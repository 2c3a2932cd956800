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

QTEST_GUILESS_MAIN(TestCardBridge)
#include "tst_cardbridge.moc"
