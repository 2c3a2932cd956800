#include "deskscenario.h"
#include "foreignerrecord.h"
#include "markingtranslator.h"
#include "samplecards.h"
#include "vr7400api.h"
#include "vr7400readersdt.h"

#include <QJsonArray>
#include <QtTest>

namespace {
// The calls that come before the card data is read, the same for memory and file reads. The
// expected lists below append the read functions to it.
const QStringList SamAndSelect{"SDT_GetSAMID", "SDT_StartFindIDCard", "SDT_SelectIDCard"};

// Builds an open parameter without a port, so the recorded port is reopened: param(1, 0) gives
// {"continueRead":1,"saveFile":0}. In test functions that fetch a column named param, the local
// variable hides this function.
QString param(int continueRead, int saveFile) {
    return QString(R"({"continueRead":%1,"saveFile":%2})").arg(continueRead).arg(saveFile);
}
} // namespace

class SdtReaderTest : public QObject {
    Q_OBJECT
    DeskScenario desk{"sdtapi"};
    // The card expected from scenarios that have no "card" key.
    const CardKit::SampleCard& card = CardKit::sampleCard("tester");

private slots:
    void opensPorts_data() {
        QTest::addColumn<QString>("param");
        QTest::addColumn<QJsonObject>("keys");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("openedPort");
        QTest::addColumn<QList<int>>("attempts");

        const QList<int> usb = portRange(1001, 1016);
        const QList<int> serial = portRange(1, 16);
        // Without a port the recorded one is opened, and a new reader starts with 1001.
        QTest::newRow("empty object reopens 1001")
            << "{}" << QJsonObject() << 0 << 1001 << QList<int>{1001};
        QTest::newRow("reopening fails")
            << "{}" << QJsonObject{{"ports", QJsonArray()}} << 1 << 1001 << QList<int>{1001};
        // Port 3 is reached on attempt 19, after the 16 USB ports and serial ports 1 and 2.
        QTest::newRow("search: USB, then serial")
            << R"({"port":-1})" << QJsonObject{{"ports", QJsonArray{3}}} << 0 << 3
            << usb + QList<int>{1, 2, 3};
        // Ports 1016 and 16 fail with different codes to show which one is returned: 7, from port
        // 16, which is tried last.
        QTest::newRow("search finds nothing: last attempt's result")
            << R"({"port":-1})"
            << QJsonObject{{"ports", QJsonArray()},
                           {"openFailures", QJsonObject{{"1016", 5}, {"16", 7}}}}
            << 7 << 1001 << usb + serial;
        // Port 2 would answer too, but -2 tries USB ports only. The search stops at 1005 after
        // five attempts.
        QTest::newRow("USB search")
            << R"({"port":-2})" << QJsonObject{{"ports", QJsonArray{2, 1005}}} << 0 << 1005
            << portRange(1001, 1005);
        // The last USB port tried is 1016, so its code 5 is the result, and port 2 is left alone
        // although it would open.
        QTest::newRow("USB search finds nothing")
            << R"({"port":-2})"
            << QJsonObject{{"ports", QJsonArray{2}}, {"openFailures", QJsonObject{{"1016", 5}}}}
            << 5 << 1001 << usb;
        // The mirror case: 1001 would answer, but -3 tries serial ports only and stops at 2.
        QTest::newRow("serial search")
            << R"({"port":-3})" << QJsonObject{{"ports", QJsonArray{1001, 2}}} << 0 << 2
            << QList<int>{1, 2};
        QTest::newRow("serial search finds nothing")
            << R"({"port":-3})"
            << QJsonObject{{"ports", QJsonArray{1001}}, {"openFailures", QJsonObject{{"16", 7}}}}
            << 7 << 1001 << serial;
        // This row and the next take the highest port of each range, 16 and 1016, which must still
        // be accepted.
        QTest::newRow("serial port 16")
            << R"({"port":16})" << QJsonObject{{"ports", QJsonArray{16}}} << 0 << 16
            << QList<int>{16};
        QTest::newRow("USB port 1016")
            << R"({"port":1016})" << QJsonObject{{"ports", QJsonArray{1016}}} << 0 << 1016
            << QList<int>{1016};
        // The code 4 of the library is returned, and the recorded port stays 1001 and does not
        // become 3.
        QTest::newRow("failed port 3 keeps the recorded port")
            << R"({"port":3})"
            << QJsonObject{{"ports", QJsonArray()}, {"openFailures", QJsonObject{{"3", 4}}}} << 4
            << 1001 << QList<int>{3};
        // 17, 1000 and -4 lie just outside the accepted values. They give 8 with no attempt at
        // all, whereas VR7400ReaderRouton hands 17 to its library.
        QTest::newRow("17") << R"({"port":17})" << QJsonObject() << 8 << 1001 << QList<int>();
        QTest::newRow("1000") << R"({"port":1000})" << QJsonObject() << 8 << 1001 << QList<int>();
        QTest::newRow("-4") << R"({"port":-4})" << QJsonObject() << 8 << 1001 << QList<int>();
        QTest::newRow("not JSON") << "port 3" << QJsonObject() << 8 << 1001 << QList<int>();
        // A port given as a string counts as no port: 1001 is reopened, and neither port 3 nor the
        // error 8 results.
        QTest::newRow("port not a number")
            << R"({"port":"3"})" << QJsonObject() << 0 << 1001 << QList<int>{1001};
    }

    void opensPorts() {
        QFETCH(QString, param);
        QFETCH(QJsonObject, keys);
        QFETCH(int, result);
        QFETCH(int, openedPort);
        QFETCH(QList<int>, attempts);
        desk.set(keys);
        desk.clearCalls();
        VR7400ReaderSdt reader;
        QCOMPARE(reader.openDevice(param), result);
        QCOMPARE(reader.getOpenedPort(), openedPort);
        QCOMPARE(desk.portsOf("SDT_OpenPort"), attempts);
    }

    // One reader opens two ports in turn, closes, reopens and is destroyed. The full call log at
    // the end shows that opening 1003 does not close port 3 first.
    void portLifecycle() {
        desk.set({{"ports", QJsonArray{3, 1003}}});
        auto* reader = new VR7400ReaderSdt;
        desk.clearCalls();
        QTest::ignoreMessage(QtDebugMsg, "open serial port success 3");
        QCOMPARE(reader->openDevice(3), 0);
        QTest::ignoreMessage(QtDebugMsg, "open sdt usb device 1003");
        QTest::ignoreMessage(QtDebugMsg, "open usb  port success 1003");
        QCOMPARE(reader->openDevice(1003), 0);
        QCOMPARE(reader->getDeviceStatus(), 0);
        QCOMPARE(reader->closeDevice(), 0);
        // Closing keeps the recorded port. The openDevice(0) below depends on that to find 1003
        // again.
        QCOMPARE(reader->getOpenedPort(), 1003);
        QCOMPARE(reader->closeDevice(), 1); // the library's answer for a closed port
        QTest::ignoreMessage(QtDebugMsg, "open sdt port success 1003");
        QCOMPARE(reader->openDevice(0), 0);

        // The new scenario takes effect on the open port. It repeats the port list because set()
        // keeps nothing of the earlier one.
        desk.set({{"ports", QJsonArray{3, 1003}}, {"samStatus", 7}});
        QTest::ignoreMessage(QtWarningMsg, "get device status error 1003");
        QCOMPARE(reader->getDeviceStatus(), 7);
        QTest::ignoreMessage(QtDebugMsg, "distruct VR7400ReaderSdt");
        // Deleted before the log is compared, so that the SDT_ClosePort from the destructor is the
        // last entry.
        delete reader;
        QCOMPARE(desk.calls(),
                 (QStringList{"SDT_OpenPort 3", "SDT_OpenPort 1003", "SDT_GetSAMStatus 1003 0",
                              "SDT_ClosePort 1003", "SDT_ClosePort 1003", "SDT_OpenPort 1003",
                              "SDT_GetSAMStatus 1003 0", "SDT_ClosePort 1003"}));
    }

    void readsCards_data() {
        QTest::addColumn<QJsonObject>("keys");
        QTest::addColumn<QJsonObject>("common");
        QTest::addColumn<QString>("param");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("hasCard");
        QTest::addColumn<bool>("hasPhoto");

        const QJsonObject none;
        const QJsonObject noCard{{"noCard", true}};
        // A read in memory asks for the data with fingerprint first; the list with SDT_ReadBaseMsg
        // added is for reads that fall back to the plain data.
        const QStringList memory = SamAndSelect + QStringList{"SDT_ReadBaseFPMsg"};
        const QStringList memoryBase = memory + QStringList{"SDT_ReadBaseMsg"};
        const QStringList files = SamAndSelect + QStringList{"SDT_ReadBaseFPMsgToFile"};
        const QStringList filesBase = files + QStringList{"SDT_ReadBaseMsgToFile"};

        // Columns after the name: section keys, common keys, open parameter, result, calls, and
        // whether a card and a photo are in the record.
        QTest::newRow("fingerprint read") << none << none << "{}" << 0 << memory << true << true;
        // Result 33 makes the reader try again without the fingerprint, and the second call
        // decides the outcome.
        QTest::newRow("no fingerprint possible")
            << QJsonObject{{"fpResult", 33}} << none << "{}" << 0 << memoryBase << true << true;
        // After the fallback the caller gets the code of the base read, 65, and not the 33 that
        // led to it.
        QTest::newRow("no fingerprint possible, base read fails")
            << QJsonObject{{"fpResult", 33}, {"baseResult", 65}} << none << "{}" << 65 << memoryBase
            << false << false;
        // A result of 55 ends the read without a fallback, as does 65 in the next row.
        QTest::newRow("fingerprint authentication failed")
            << QJsonObject{{"fpResult", 55}} << none << "{}" << 55 << memory << false << false;
        QTest::newRow("read fails")
            << QJsonObject{{"fpResult", 65}} << none << "{}" << 65 << memory << false << false;
        // The empty parameter behaves like continueRead 1: the find result 128 is passed over and
        // the read succeeds.
        QTest::newRow("card read before, continueRead 1")
            << QJsonObject{{"findResult", 128}} << none << "{}" << 0 << memory << true << true;
        // Find and select fail but do not stop the read, so the result is 65 from the read call.
        // The next row stops at the find and returns its 128.
        QTest::newRow("no card, continueRead 1")
            << none << noCard << param(1, 0) << 65 << memory << false << false;
        QTest::newRow("no card, continueRead 0")
            << none << noCard << param(0, 0) << 128
            << QStringList{"SDT_GetSAMID", "SDT_StartFindIDCard"} << false << false;
        QTest::newRow("select fails, continueRead 0")
            << QJsonObject{{"selectResult", 130}} << none << param(0, 0) << 130 << SamAndSelect
            << false << false;
        // The select code 130 is passed over here, and the read that follows fails with 65. With
        // continueRead 0, in the row above, 130 itself is returned.
        QTest::newRow("select fails, continueRead 1")
            << QJsonObject{{"selectResult", 130}} << none << param(1, 0) << 65 << memory << false
            << false;
        // The identifier is not needed for the card data, so its failure does not stop this
        // reader; VR7400ReaderRouton gives up at the same point.
        QTest::newRow("SAM id unreadable")
            << QJsonObject{{"samIdResult", 65}} << none << "{}" << 0 << memory << true << true;

        QTest::newRow("files, fingerprint read")
            << none << none << param(1, 1) << 0 << files << true << true;
        // The file functions follow the same rule as those in memory: 33 leads to the base read,
        // while 55 and 65 end it.
        QTest::newRow("files, no fingerprint possible")
            << QJsonObject{{"fpResult", 33}} << none << param(1, 1) << 0 << filesBase << true
            << true;
        QTest::newRow("files, no fingerprint possible, base read fails")
            << QJsonObject{{"fpResult", 33}, {"baseResult", 65}} << none << param(1, 1) << 65
            << filesBase << false << false;
        QTest::newRow("files, fingerprint authentication failed")
            << QJsonObject{{"fpResult", 55}} << none << param(1, 1) << 55 << files << false
            << false;
        QTest::newRow("files, read fails") << QJsonObject{{"fpResult", 65}} << none << param(1, 1)
                                           << 65 << files << false << false;
        // The rows above left a zp.wlt of their own: it must not stand in.
        QTest::newRow("files, photo missing") << QJsonObject{{"omitFiles", QJsonArray{"zp.wlt"}}}
                                              << none << param(1, 1) << 0 << files << true << false;
        // Without the text file there is no record, so the result is 9 although the library
        // reported success. A missing photo, in the row above, costs only the picture.
        QTest::newRow("files, text missing") << QJsonObject{{"omitFiles", QJsonArray{"wz.txt"}}}
                                             << none << param(1, 1) << 9 << files << false << false;
    }

    void readsCards() {
        QFETCH(QJsonObject, keys);
        QFETCH(QJsonObject, common);
        QFETCH(QString, param);
        QFETCH(int, result);
        QFETCH(QStringList, calls);
        QFETCH(bool, hasCard);
        QFETCH(bool, hasPhoto);
        desk.set(keys, common);
        VR7400ReaderSdt reader;
        QCOMPARE(reader.openDevice(param), 0);
        // A name and a picture are planted so that the failing rows prove the old record is
        // cleared, not merely that a new reader is empty.
        reader.setName("earlier card");
        reader.setPicture("ZWFybGllcg==");
        desk.clearCalls();

        QCOMPARE(reader.readCard(), result);
        QCOMPARE(desk.functions(), calls);
        // On failure the name must be empty even when the find ended the read. VR7400ReaderRouton
        // keeps its earlier card in that case.
        QCOMPARE(reader.getName(), hasCard ? card.name : QString());
        QCOMPARE(reader.getCardNo(), hasCard ? card.cardNo : QString());
        QCOMPARE(!reader.getPicture().isEmpty(), hasPhoto);
        // The fingerprint data stays empty in every row, including those where the read with
        // fingerprint succeeds.
        QVERIFY(reader.getFpData().isEmpty());
    }

    void passesTheReadArguments() {
        // Result 33 brings both read functions into a single read, so the arguments of each can be
        // checked.
        desk.set({{"fpResult", 33}});
        VR7400ReaderSdt reader;
        reader.openDevice("{}");
        desk.clearCalls();
        QCOMPARE(reader.readCard(), 0);
        QCOMPARE(desk.calls(),
                 (QStringList{"SDT_GetSAMID 1001 buf 0", "SDT_StartFindIDCard 1001 buf 0",
                              "SDT_SelectIDCard 1001 buf 0",
                              "SDT_ReadBaseFPMsg 1001 buf 0 buf 0 buf 0 0",
                              "SDT_ReadBaseMsg 1001 buf 0 buf 0 0"}));

        // Opening again switches the same reader from memory to files; the scenario still forces
        // the fallback.
        reader.openDevice(R"({"saveFile":1})");
        desk.clearCalls();
        QTest::ignoreMessage(QtDebugMsg, qPrintable("ch path " + desk.tempFile("wz.txt")));
        QTest::ignoreMessage(QtDebugMsg, "SDT_ReadBaseMsgToFile ");
        QCOMPARE(reader.readCard(), 0);
        QCOMPARE(reader.getName(), card.name);
        // Each length starts as the length of its own file name.
        const QString text = desk.tempFile("wz.txt");
        const QString photo = desk.tempFile("zp.wlt");
        const QString fingerprint = desk.tempFile("fp.dat");
        // Gives a file name as the call log shows it, followed by its length in bytes of the local
        // encoding, not in characters: "/tmp/wz.txt" becomes "/tmp/wz.txt 11".
        const auto named = [](const QString& file) {
            return file + ' ' + QString::number(file.toLocal8Bit().size());
        };
        // The first three calls are those of SamAndSelect, already checked above, so only the two
        // file reads are compared.
        QCOMPARE(
            desk.calls().mid(3),
            (QStringList{"SDT_ReadBaseFPMsgToFile 1001 " + named(text) + ' ' + named(photo) + ' ' +
                             named(fingerprint) + " 0",
                         "SDT_ReadBaseMsgToFile 1001 " + named(text) + ' ' + named(photo) + " 0"}));
        // The files stay for whoever wants them.
        QCOMPARE(QFileInfo(text).size(), 256);
        QCOMPARE(QFileInfo(photo).size(), 1024);
    }

    // All three steps fail in one read, since the default goes on after a failed find and a failed
    // select. Each step logs its own code, and the last one is returned.
    void logsFailedFindAndSelect() {
        desk.set({{"findResult", 128}, {"selectResult", 130}});
        VR7400ReaderSdt reader;
        reader.openDevice("{}");
        QTest::ignoreMessage(QtWarningMsg,
                             "find id card error 128 ! no id card or id card has already read ");
        QTest::ignoreMessage(QtWarningMsg, "select id card error 130");
        QTest::ignoreMessage(QtDebugMsg, "read base msg error 65");
        QCOMPARE(reader.readCard(), 65);
    }

    void translatesFourTexts() {
        MarkingTranslator translator("VR7400ReaderSdt");
        desk.set({{"samIdResult", 65}, {"findResult", 128}, {"selectResult", 130}});
        VR7400ReaderSdt reader;
        reader.openDevice("{}");
        // Four texts appear in brackets: one here, two in the find line and one in the select
        // line. The base read message has none, so it is not translated in this context.
        QTest::ignoreMessage(QtWarningMsg, "<get sam id error >65");
        QTest::ignoreMessage(
            QtWarningMsg, "<find id card error >128 ! <no id card or id card has already read >");
        QTest::ignoreMessage(QtWarningMsg, "<select id card error >130");
        QTest::ignoreMessage(QtDebugMsg, "read base msg error 65");
        QCOMPARE(reader.readCard(), 65);
    }

    void findsCards() {
        desk.set({});
        VR7400ReaderSdt reader;
        reader.openDevice("{}");
        // A card found is reported as 159, not 0; callers must not test this result for zero.
        QCOMPARE(reader.findCard(), 159);
        desk.set({}, {{"noCard", true}});
        QCOMPARE(reader.findCard(), 128);
    }

    void formatsTheSamId_data() {
        QTest::addColumn<QJsonArray>("fields");
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("readerId");
        // The first two fields are padded to two digits, the third is left as it is, and the last
        // two are padded to ten. The reader id is the last field alone, 34 as 0000000034.
        QTest::newRow("example") << QJsonArray{5, 1, 7, 12, 34} << "05.01-7-0000000012-0000000034"
                                 << "0000000034";
        // Padding sets a least width only: 123 keeps its three digits.
        QTest::newRow("first field 123")
            << QJsonArray{123, 1, 7, 12, 34} << "123.01-7-0000000012-0000000034"
            << "0000000034";
        // The largest values of two 16-bit and three 32-bit unsigned fields. The latter are
        // written as doubles, which hold them exactly; read as signed numbers they would come out
        // negative.
        QTest::newRow("largest") << QJsonArray{65535, 65535, 4294967295., 4294967295., 4294967295.}
                                 << "65535.65535-4294967295-4294967295-4294967295"
                                 << "4294967295";
        QTest::newRow("zeros") << QJsonArray{0, 0, 0, 0, 0} << "00.00-0-0000000000-0000000000"
                               << "0000000000";
    }

    void formatsTheSamId() {
        QFETCH(QJsonArray, fields);
        QFETCH(QString, full);
        QFETCH(QString, readerId);
        desk.set({{"samId", fields}});
        VR7400ReaderSdt reader;
        reader.openDevice("{}");
        QTest::ignoreMessage(QtDebugMsg, qPrintable("card reader id " + readerId));
        QCOMPARE(reader.readSamID(), 0);
        QCOMPARE(reader.getFullSamIdStr(), full);
        QCOMPARE(reader.getCardReaderId(), readerId);
    }

    // A failed call must not wipe an identifier obtained earlier, so one is planted before the
    // call and compared after it.
    void samIdFailureKeepsTheRecord() {
        desk.set({{"samIdResult", 65}});
        VR7400ReaderSdt reader;
        reader.openDevice("{}");
        reader.setFullSamIdStr("earlier");
        QTest::ignoreMessage(QtWarningMsg, "get sam id error 65");
        QCOMPARE(reader.readSamID(), 65);
        QCOMPARE(reader.getFullSamIdStr(), QString("earlier"));
    }

    // A 2017 foreigner's card through the desk reader's library: its own fields.
    void readsAForeignersCard() {
        // The card is chosen by a common key, outside the "sdtapi" section, hence the empty first
        // argument.
        desk.set({}, {{"card", "foreigner"}});
        VR7400ReaderSdt reader;
        QCOMPARE(reader.openDevice("{}"), 0);
        QCOMPARE(reader.readCard(), 0);
        checkForeignersRecord(reader);
        reader.closeDevice();
    }

    void cInterfaceType1() {
        // The port is found by the USB search on the second attempt, and saveFile 1 takes the read
        // through files.
        desk.set({{"ports", QJsonArray{1002}}, {"samId", QJsonArray{5, 1, 7, 12, 34}}});
        QCOMPARE(VR7400_OpenDevice(1, R"({"port":-2,"saveFile":1})"), 0);
        QCOMPARE(VR7400_ReadCard(), 0);
        char buffer[256] = {};
        QCOMPARE(VR7400_GetCardInfo(5, buffer, sizeof buffer - 1), 0);
        QCOMPARE(QString::fromLocal8Bit(buffer), card.cardNo);
        // Zeroed again so that nothing of the card number is left behind the shorter or longer
        // text of the next field.
        std::fill(std::begin(buffer), std::end(buffer), '\0');
        QCOMPARE(VR7400_GetCardInfo(9, buffer, sizeof buffer - 1), 0);
        QCOMPARE(QString::fromLocal8Bit(buffer), QString("05.01-7-0000000012-0000000034"));
        QCOMPARE(VR7400_CloseDevice(), 0);

        // The refused port leaves no reader open, so the read that follows returns 1.
        QCOMPARE(VR7400_OpenDevice(1, R"({"port":17})"), 8);
        QCOMPARE(VR7400_ReadCard(), 1);
    }
};

// Supplies a main function with a QCoreApplication, so the test runs without a display. The
// include after it brings in the moc output that a Q_OBJECT class defined in a .cpp file needs.
QTEST_GUILESS_MAIN(SdtReaderTest)
#include "tst_sdtreader.moc"
