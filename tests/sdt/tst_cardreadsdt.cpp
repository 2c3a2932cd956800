/*
 * Runs the cardread program with a scenario in its environment and judges it by its exit status
 * and its captured output. Each data row supplies the reader type, the parameter, the scenario and
 * the card expected in the JSON record. The cardread helper builds the environment, starts the
 * program and hands back both results, so no reader object lives in the test process.
 */
#include "programrun.h"
#include "samplecards.h"
#include "scenario.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// cardread reads the sample cards through reader types 1 and 2 and the
// desk-reader stand-ins beside it.
class CardreadSdtTest : public QObject {
    Q_OBJECT
    QTemporaryDir temp;

    int cardread(const QStringList& arguments, const QString& scenario, QByteArray* out) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both variables go into a copy of the environment, so the test's own process keeps its
        // settings and the rows cannot affect each other through them.
        env.insert(CardKit::ScenarioVariable, scenario);
        env.insert("TMPDIR", temp.path());
        const CardKit::ProgramRun run = CardKit::runProgram("cardread", arguments, env);
        *out = run.out;
        return run.exitCode;
    }

private slots:
    void readsTheSampleCard_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("card");
        QTest::newRow("type 1, port search") << "1"
                                             << R"({"port":-1})"
                                             << R"({"card":"longterm","sdtapi":{"ports":[1004]}})"
                                             << "longterm";
        // The scenario names no card, and the expected record is the tester's: that is the card
        // served by default.
        QTest::newRow("type 1, through files") << "1"
                                               << R"({"port":3,"saveFile":1})"
                                               << R"({"sdtapi":{"ports":[3]}})"
                                               << "tester";
        QTest::newRow("type 2, port search") << "2"
                                             << R"({"port":-1})"
                                             << R"({"jlsdtapi":{"ports":[3]}})"
                                             << "tester";
    }

    void readsTheSampleCard() {
        QFETCH(QString, type);
        QFETCH(QString, param);
        QFETCH(QString, scenario);
        QFETCH(QString, card);
        QByteArray out;
        // A failed comparison leaves the test function, so the output is parsed only after exit
        // status 0.
        QCOMPARE(cardread({"--type", type, "--param", param, "--json"}, scenario, &out), 0);
        const QJsonObject record = QJsonDocument::fromJson(out).object();
        const CardKit::SampleCard& expected = CardKit::sampleCard(card);
        QCOMPARE(record.value("cardNo").toString(), expected.cardNo);
        QCOMPARE(record.value("name").toString(), expected.name);
        QVERIFY(!record.value("picture").toString().isEmpty());
    }

    void reportsTheMissingCard() {
        QByteArray out;
        // With continueRead 0 the failed find ends the read with 128.
        QCOMPARE(cardread({"--type", "2", "--param", R"({"continueRead":0})"}, R"({"noCard":true})",
                          &out),
                 4); // exit status "no card on the reader" (result 128)
    }
};

QTEST_GUILESS_MAIN(CardreadSdtTest)
#include "tst_cardreadsdt.moc"
