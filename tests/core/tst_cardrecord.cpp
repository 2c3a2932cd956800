/*
 * Pins down what the base reader record does before a real device is involved: its answers to
 * device calls, its starting values, and how setters and getters reshape what passes through them.
 * Each test builds its own reader, so no values carry over between tests. Values are set and read
 * back through the public methods, and the expected text shows which of them are trimmed, padded
 * or made absolute on the way.
 */
#include "probereader.h"

#include <QCoreApplication>
#include <QDir>
#include <QtTest>

class CardRecordTest : public QObject {
    Q_OBJECT
private slots:
    // The base class implements no device operation; each call here answers 163, the code whose
    // message is 不支持的设备. A subclass that leaves one out inherits that answer.
    void baseOperationsAreUnsupported() {
        VR7400Reader reader;
        QString iccid;
        QByteArray imsi;
        QCOMPARE(reader.openDevice("{}"), 163);
        QCOMPARE(reader.closeDevice(), 163);
        QCOMPARE(reader.getDeviceStatus(), 163);
        QCOMPARE(reader.readCard(), 163);
        QCOMPARE(reader.findCard(), 163);
        QCOMPARE(reader.readICCID(iccid), 163);
        QCOMPARE(reader.readIMSI(2, imsi), 163);
        QCOMPARE(reader.checkSAMBlack(), 163);
        QCOMPARE(reader.writeIMSI("1", "2"), 163);
        QCOMPARE(reader.writeSMSC("1"), 163);
        // Must be announced before the call; the test also fails if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, "VR7400Reader::getSamID not support");
        QCOMPARE(reader.readSamID(), 163);
        // A refused read leaves the caller's output arguments as they were.
        QVERIFY(iccid.isEmpty() && imsi.isEmpty());
    }

    void slotsAreReachableByName() {
        VR7400Reader reader;
        int result = 0;
        // Calling by name works just for methods known to Qt's meta-object system, so turning
        // readCard into a plain method would break this without any compile error.
        QVERIFY(QMetaObject::invokeMethod(&reader, "readCard", Q_RETURN_ARG(int, result)));
        QCOMPARE(result, 163);
        // The signature has to be in Qt's normalized form, without spaces or argument names.
        QVERIFY(reader.metaObject()->indexOfSlot("readIMSI(char,QByteArray&)") >= 0);
        QCOMPARE(reader.metaObject()->className(), "VR7400Reader");
    }

    void defaults() {
        VR7400Reader reader;
        QCOMPARE(reader.getOpenedPort(), 1001);
        QCOMPARE(reader.getDrawCardImgQuality(), -2);
        QCOMPARE(reader.getPictureQuality(), -1);
        QCOMPARE(reader.getReaderType(), 0);
        QVERIFY(reader.getSaveBmpFilePath().isEmpty());
        QVERIFY(VR7400Reader::createReader(32) == nullptr);
    }

    // Name, birth date, address, authority and both validity dates lose their outer blanks. Sex,
    // nation and card number come back exactly as set, so code that looks them up sees the blanks.
    void gettersTrimWhereTheyTrim() {
        VR7400Reader reader;
        reader.setName("  张三  ");
        reader.setBorn(" 19900101 ");
        reader.setAddress(" 地址 ");
        reader.setIssuedAt(" 机关 ");
        reader.setEffectedDate("20150301 ");
        reader.setExpiredDate("长期      ");
        reader.setSex(" 1");
        reader.setNation("01 ");
        reader.setCardNo(" 123 ");
        QCOMPARE(reader.getName(), QString("张三"));
        QCOMPARE(reader.getBorn(), QString("19900101"));
        QCOMPARE(reader.getAddress(), QString("地址"));
        QCOMPARE(reader.getIssuedAt(), QString("机关"));
        QCOMPARE(reader.getEffectedDate(), QString("20150301"));
        QCOMPARE(reader.getExpiredDate(), QString("长期"));
        QCOMPARE(reader.getSex(), QString(" 1"));
        QCOMPARE(reader.getNation(), QString("01 "));
        QCOMPARE(reader.getCardNo(), QString(" 123 "));
    }

    void unpairedSurrogateBecomesReplacement() {
        VR7400Reader reader;
        reader.setName(QString("A") + QChar(0xD800) + "B");
        QCOMPARE(reader.getName(), QString("A") + QChar(0xFFFD) + "B");
        // U+20000 is stored as D840 DC00. The lone DC00 added next equals the pair's second half,
        // so a replacement that looked at single units would spoil the pair too.
        const QString pair = QString::fromUcs4(U"\U00020000"); // a valid pair stays
        reader.setAddress(pair + QChar(0xDC00));
        QCOMPARE(reader.getAddress(), pair + QChar(0xFFFD));
    }

    // Short numbers are filled with zeros on the left to ten characters; longer ones are kept
    // whole, not cut.
    void readerIdIsPadded() {
        VR7400Reader reader;
        reader.setCardReaderId("123");
        QCOMPARE(reader.getCardReaderId(), QString("0000000123"));
        reader.setCardReaderId("123456789012");
        QCOMPARE(reader.getCardReaderId(), QString("123456789012"));
    }

    // A relative path is resolved against the program's own directory, not the current one; an
    // absolute path stays unchanged.
    void photoPathIsAbsolute() {
        VR7400Reader reader;
        reader.setSaveBmpFilePath("photo.bmp");
        QCOMPARE(reader.getSaveBmpFilePath(),
                 QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("photo.bmp"));
        reader.setSaveBmpFilePath("/tmp/x.bmp");
        QCOMPARE(reader.getSaveBmpFilePath(), QString("/tmp/x.bmp"));
    }

    // A negative port has to survive storing and reading: a 16-bit value widened without its sign
    // would give 65535 instead of -1.
    void portIsSignExtended() {
        VR7400Reader reader;
        reader.setOpenedPort(-1);
        QCOMPARE(reader.getOpenedPort(), -1);
        reader.setOpenedPort(1016);
        QCOMPARE(reader.getOpenedPort(), 1016);
    }

    void clearPropertiesKeepsWhatItMust() {
        ProbeReader reader;
        reader.setName("张三");
        reader.setCardNo("1");
        reader.setPicture("cGljdHVyZQ==");
        reader.setCardImg("aW1n");
        reader.setCardReaderId("42");
        reader.setFullSamIdStr("05.01-7-0000000042-0000000001");
        reader.setNation("01");
        // Checked before clearing as well, so the later comparison is with a name known to have
        // been there.
        QCOMPARE(reader.getNationDesc(), QString("汉"));
        reader.setDrawCardImgQuality(80);
        reader.ClearProperties();
        QVERIFY(reader.getName().isEmpty());
        QVERIFY(reader.getCardNo().isEmpty());
        QVERIFY(reader.getPicture().isEmpty());
        QVERIFY(reader.getNation().isEmpty());
        QCOMPARE(reader.getCardImg(), QString("aW1n"));
        QCOMPARE(reader.getCardReaderId(), QString("0000000042"));
        QCOMPARE(reader.getFullSamIdStr(), QString("05.01-7-0000000042-0000000001"));
        // The nation code is empty by now, yet its name stays: an empty code leaves the last
        // description in place.
        QCOMPARE(reader.getNationDesc(), QString("汉"));
        QCOMPARE(reader.getDrawCardImgQuality(), 80);
    }
};

// Creates a QCoreApplication without a GUI, which applicationDirPath needs.
QTEST_GUILESS_MAIN(CardRecordTest)
#include "tst_cardrecord.moc"
