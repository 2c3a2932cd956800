#include "deskscenario.h"
#include "foreignerrecord.h"
#include "markingtranslator.h"
#include "samplecards.h"
#include "vr7400api.h"
#include "vr7400readerrouton.h"

#include <QJsonArray>
#include <QtTest>

namespace {
// The library calls of a complete read, in order. A read that stops early must leave a leading
// part of this list.
const QStringList FullRead{"SDT_GetSAMIDToStr", "SDT_StartFindIDCard", "SDT_SelectIDCard",
                           "SDT_ReadBaseMsg"};
}

class RoutonReaderTest : public QObject {
    Q_OBJECT
    DeskScenario desk{"jlsdtapi"};
    const CardKit::SampleCard& card = CardKit::sampleCard("tester");

private slots:
    void opensPorts_data() {
        QTest::addColumn<QString>("param");
        QTest::addColumn<QJsonObject>("keys");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("openedPort");
        QTest::addColumn<QList<int>>("attempts");

        // The order a search must keep: 1001 to 1016 first, then 1 to 16, which makes 32 attempts.
        const QList<int> all = portRange(1001, 1016) + portRange(1, 16);
        QTest::newRow("empty object reopens 1001")
            << "{}" << QJsonObject() << 0 << 1001 << QList<int>{1001};
        // The library answers 4 for port 1001, yet openDevice returns 1: without a port in the
        // parameter the library's own code is not passed on.
        QTest::newRow("reopening fails")
            << "{}"
            << QJsonObject{{"ports", QJsonArray()}, {"openFailures", QJsonObject{{"1001", 4}}}} << 1
            << 1001 << QList<int>{1001};
        // Only port 2 answers, so the search makes 16 failed attempts, fails on port 1 and stops
        // at 2, which becomes the recorded port.
        QTest::newRow("search") << R"({"port":-1})" << QJsonObject{{"ports", QJsonArray{2}}} << 0
                                << 2 << portRange(1001, 1016) + QList<int>{1, 2};
        // The last attempt, port 16, fails with 7, but the search as a whole returns 1. The
        // recorded port stays at its starting value 1001.
        QTest::newRow("search finds nothing after 32 attempts")
            << R"({"port":-1})"
            << QJsonObject{{"ports", QJsonArray()}, {"openFailures", QJsonObject{{"16", 7}}}} << 1
            << 1001 << all;
        QTest::newRow("17 goes to the library")
            << R"({"port":17})" << QJsonObject{{"ports", QJsonArray{17}}} << 0 << 17
            << QList<int>{17};
        // For a port named in the parameter the library's code 9 comes back unchanged, unlike in
        // the two failing rows above.
        QTest::newRow("17 fails with the library's result")
            << R"({"port":17})"
            << QJsonObject{{"ports", QJsonArray()}, {"openFailures", QJsonObject{{"17", 9}}}} << 9
            << 1001 << QList<int>{17};
        // A port of -2 is handed to the library like any other number; only -1 starts a search
        // here.
        QTest::newRow("no -2 search")
            << R"({"port":-2})" << QJsonObject{{"openFailures", QJsonObject{{"-2", 6}}}} << 6
            << 1001 << QList<int>{-2};
        // Result 8 with no attempts: the text is refused before the library is asked to open
        // anything.
        QTest::newRow("not JSON") << "port 3" << QJsonObject() << 8 << 1001 << QList<int>();
    }

    void opensPorts() {
        QFETCH(QString, param);
        QFETCH(QJsonObject, keys);
        QFETCH(int, result);
        QFETCH(int, openedPort);
        QFETCH(QList<int>, attempts);
        desk.set(keys);
        desk.clearCalls();
        VR7400ReaderRouton reader(1);
        QCOMPARE(reader.openDevice(param), result);
        QCOMPARE(reader.getOpenedPort(), openedPort);
        QCOMPARE(desk.portsOf("SDT_OpenPort"), attempts);
    }

    // Follows one reader from a failed open to its destruction. A failed open must not disturb
    // later ones, and openDevice(0) reopens the port recorded last, here 5.
    void portLifecycle() {
        desk.set({{"ports", QJsonArray{5}}});
        auto* reader = new VR7400ReaderRouton(1);
        desk.clearCalls();
        // An expected message has to be announced before the call that logs it, and QtTest fails
        // the test if it never arrives.
        QTest::ignoreMessage(QtDebugMsg, "open port error 1");
        QCOMPARE(reader->openDevice(6), 1);
        QTest::ignoreMessage(QtDebugMsg, "open port success 5");
        QCOMPARE(reader->openDevice(5), 0);
        QCOMPARE(reader->getDeviceStatus(), 0);
        QCOMPARE(reader->closeDevice(), 0);
        QCOMPARE(reader->closeDevice(), 1);
        QCOMPARE(reader->openDevice(0), 0);
        // set() replaces the whole scenario, so the port list has to be given again beside the new
        // status.
        desk.set({{"ports", QJsonArray{5}}, {"samStatus", 7}});
        QTest::ignoreMessage(QtWarningMsg, "get device status error 5");
        QCOMPARE(reader->getDeviceStatus(), 7);
        // The destructor closes the port as well. Deleting before the comparison puts that last
        // SDT_ClosePort into the log, which is why the reader is on the heap.
        delete reader;
        QCOMPARE(desk.calls(),
                 (QStringList{"SDT_OpenPort 6", "SDT_OpenPort 5", "SDT_GetSAMStatus 5 0",
                              "SDT_ClosePort 5", "SDT_ClosePort 5", "SDT_OpenPort 5",
                              "SDT_GetSAMStatus 5 0", "SDT_ClosePort 5"}));
    }

    void readsCards_data() {
        QTest::addColumn<QJsonObject>("keys");
        QTest::addColumn<QJsonObject>("common");
        QTest::addColumn<int>("continueRead");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("hasCard");

        const QJsonObject none;
        const QJsonObject noCard{{"noCard", true}};
        // Columns after the name: section keys, common keys, continueRead, result, calls, and
        // whether a record is filled.
        QTest::newRow("card") << none << none << 0 << 0 << FullRead << true;
        // An unreadable SAM identifier ends the read at once, even with continueRead 1.
        QTest::newRow("SAM id unreadable") << QJsonObject{{"samIdTextResult", 65}} << none << 1
                                           << 65 << QStringList{"SDT_GetSAMIDToStr"} << false;
        // The find fails with 128, but continueRead 1 goes on to select and read, and the result
        // is that of the base read, 0.
        QTest::newRow("card read before, continueRead 1")
            << QJsonObject{{"findResult", 128}} << none << 1 << 0 << FullRead << true;
        QTest::newRow("no card, continueRead 0")
            << none << noCard << 0 << 128 << QStringList{"SDT_GetSAMIDToStr", "SDT_StartFindIDCard"}
            << false;
        // Find and select both fail and are passed over, so the caller gets 65 from the base read
        // and not 128 from the find.
        QTest::newRow("no card, continueRead 1") << none << noCard << 1 << 65 << FullRead << false;
        // With continueRead 0 the select result 130 is final, and the first three calls of
        // FullRead are all that may appear.
        QTest::newRow("select fails, continueRead 0")
            << QJsonObject{{"selectResult", 130}} << none << 0 << 130
            << QStringList(FullRead.mid(0, 3)) << false;
        QTest::newRow("base read fails")
            << QJsonObject{{"baseResult", 65}} << none << 0 << 65 << FullRead << false;
    }

    void readsCards() {
        QFETCH(QJsonObject, keys);
        QFETCH(QJsonObject, common);
        QFETCH(int, continueRead);
        QFETCH(int, result);
        QFETCH(QStringList, calls);
        QFETCH(bool, hasCard);
        desk.set(keys, common);
        VR7400ReaderRouton reader(continueRead);
        QCOMPARE(reader.openDevice("{}"), 0);
        // Cleared after opening, or SDT_OpenPort would head the list of calls.
        desk.clearCalls();
        QCOMPARE(reader.readCard(), result);
        QCOMPARE(desk.functions(), calls);
        QCOMPARE(reader.getName(), hasCard ? card.name : QString());
        QCOMPARE(!reader.getPicture().isEmpty(), hasCard);
    }

    void passesTheReadArguments() {
        desk.set({});
        VR7400ReaderRouton reader(0);
        reader.openDevice("{}");
        desk.clearCalls();
        QCOMPARE(reader.readCard(), 0);
        // Whole call lines are compared here, not just the names: every call must carry the
        // recorded port 1001.
        QCOMPARE(
            desk.calls(),
            (QStringList{"SDT_GetSAMIDToStr 1001 buf 0", "SDT_StartFindIDCard 1001 buf 0",
                         "SDT_SelectIDCard 1001 buf 0", "SDT_ReadBaseMsg 1001 buf 0 buf 0 0"}));
    }

    // With continueRead 0 a failed find returns before the record is touched, so name, number and
    // picture of the first read survive.
    void failedFindKeepsTheEarlierCard() {
        desk.set({});
        VR7400ReaderRouton reader(0);
        reader.openDevice("{}");
        QCOMPARE(reader.readCard(), 0);
        const QString picture = reader.getPicture();
        // The stand-in reports a card once; the second find fails.
        QTest::ignoreMessage(QtWarningMsg,
                             "find id card error 128 ! no id card or id card has already read ");
        QCOMPARE(reader.readCard(), 128);
        QCOMPARE(reader.getName(), card.name);
        QCOMPARE(reader.getCardNo(), card.cardNo);
        QCOMPARE(reader.getPicture(), picture);
    }

    void translatesItsTexts() {
        // Texts that pass through this class's translation come out in angle brackets. The numbers
        // and the "!" stay outside them, and the base read message has none, so it is not
        // translated in this context.
        MarkingTranslator translator("VR7400ReaderRouton");
        desk.set({{"findResult", 128}, {"selectResult", 130}});
        VR7400ReaderRouton reader(1);
        reader.openDevice("{}");
        QTest::ignoreMessage(
            QtWarningMsg, "<find id card error >128 ! <no id card or id card has already read >");
        QTest::ignoreMessage(QtWarningMsg, "<select id card error >130");
        QTest::ignoreMessage(QtDebugMsg, "read base msg error 65");
        QCOMPARE(reader.readCard(), 65);

        // A second read is needed for this text, because a SAM identifier failure ends the read
        // before find and select can log theirs.
        desk.set({{"samIdTextResult", 66}});
        QTest::ignoreMessage(QtWarningMsg, "<get sam id error >66");
        QCOMPARE(reader.readCard(), 66);
    }

    void takesTheReaderIdFromTheSamText_data() {
        QTest::addColumn<QString>("samText");
        QTest::addColumn<QString>("readerId");
        QTest::newRow("full identifier") << "05.01-7-0000000012-0000000034"
                                         << "0000000034";
        // Five characters are fewer than ten, so all are taken and five zeros are put in front.
        QTest::newRow("short text taken whole, then padded") << "12345"
                                                             << "0000012345";
        // The text has 45 characters, of which 40 count. The last ten of those are characters 31
        // to 40: five times x, then 01234.
        QTest::newRow("40 bytes without a zero") << QString(35, 'x') + "0123456789"
                                                 << "xxxxx01234";
    }

    void takesTheReaderIdFromTheSamText() {
        QFETCH(QString, samText);
        QFETCH(QString, readerId);
        desk.set({{"samIdText", samText}});
        VR7400ReaderRouton reader(1);
        reader.openDevice("{}");
        QTest::ignoreMessage(QtDebugMsg, qPrintable("card reader id " + readerId));
        QCOMPARE(reader.readCard(), 0);
        QCOMPARE(reader.getCardReaderId(), readerId);
        // The text fills only the reader id; the full identifier stays empty.
        QVERIFY(reader.getFullSamIdStr().isEmpty());
    }

    void leavesSamIdAndFindToTheBase() {
        desk.set({});
        VR7400ReaderRouton reader(1);
        reader.openDevice("{}");
        desk.clearCalls();
        QTest::ignoreMessage(QtWarningMsg, "VR7400Reader::getSamID not support");
        // Both calls answer 163 without reaching the library, as the empty call log shows.
        QCOMPARE(reader.readSamID(), 163);
        QCOMPARE(reader.findCard(), 163);
        QVERIFY(desk.calls().isEmpty());
    }

    // A 2017 foreigner's card through the desk reader's library: its own fields.
    void readsAForeignersCard() {
        desk.set({}, {{"card", "foreigner"}});
        VR7400ReaderRouton reader(1);
        QCOMPARE(reader.openDevice("{}"), 0);
        QCOMPARE(reader.readCard(), 0);
        checkForeignersRecord(reader);
        reader.closeDevice();
    }

    void cInterfaceType2() {
        // The search parameter below has to get past 1001 to 1016 and 1 to 3 before port 4
        // answers.
        desk.set({{"ports", QJsonArray{4}}, {"samIdText", "05.01-7-0000000012-0000000034"}});
        QCOMPARE(VR7400_OpenDevice(2, R"({"port":-1,"continueRead":0})"), 0);
        QCOMPARE(VR7400_ReadCard(), 0);
        char buffer[256] = {};
        // Passing one byte less than the zeroed buffer holds keeps its last byte zero, so the text
        // read from it is terminated.
        QCOMPARE(VR7400_GetCardInfo(5, buffer, sizeof buffer - 1), 0);
        QCOMPARE(QString::fromLocal8Bit(buffer), card.cardNo);
        // continueRead 0 from the parameter: the card was read, the find fails.
        QCOMPARE(VR7400_ReadCard(), 128);
        QCOMPARE(VR7400_CloseDevice(), 0);

        // With no port left the open fails with 1, and a read after a failed open also returns 1.
        desk.set({{"ports", QJsonArray()}});
        QCOMPARE(VR7400_OpenDevice(2, "{}"), 1);
        QCOMPARE(VR7400_ReadCard(), 1);
    }
};

QTEST_GUILESS_MAIN(RoutonReaderTest)
#include "tst_routonreader.moc"
