// The SIM encodings of the reader base class, without any device.
#include "vr7400reader.h"

#include <QtTest>

namespace {
// The using declarations make two inherited members public here, so that the tests can call them
// directly on an object.
class Encoder : public VR7400Reader {
public:
    using VR7400Reader::buildPDUSMSC;
    using VR7400Reader::buildPureIMSI;
};
} // namespace

// Qt Test feeds each test slot the rows of the slot with its name plus _data, so a pair must be
// renamed together.
class TestSimEncoding : public QObject {
    Q_OBJECT
private slots:
    void pureImsi_data();
    void pureImsi();
    void smsc_data();
    void smsc();
};

void TestSimEncoding::pureImsi_data() {
    QTest::addColumn<QString>("imsi");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("logged");

    // 08 counts the bytes after it. The first digit, 0, is the high half of 09; the other fourteen
    // follow in pairs with their halves swapped: 01 01 12 34 56 78 90 becomes 10 10 21 43 65 87
    // 09.
    QTest::newRow("15 digits") << "001011234567890" << QByteArray::fromHex("080910102143658709")
                               << QString();
    QTest::newRow("other digits") << "460001357924680" << QByteArray::fromHex("084906003175296408")
                                  << QString();
    QTest::newRow("14 digits") << "00101123456789" << QByteArray()
                               << "imsi length error 00101123456789";
    QTest::newRow("16 digits") << "0010112345678901" << QByteArray()
                               << "imsi length error 0010112345678901";
    // The blank at the end of the expected text belongs to it, since ignoreMessage compares the
    // whole message.
    QTest::newRow("empty") << "" << QByteArray() << "imsi length error ";
    // Hexadecimal decoding would drop these and write a shifted record.
    QTest::newRow("letter") << "00101123456789a" << QByteArray()
                            << "imsi digit error 00101123456789a";
    // F is a valid hexadecimal digit, so only a check for decimal digits refuses it.
    QTest::newRow("hex digit") << "00101123456789F" << QByteArray()
                               << "imsi digit error 00101123456789F";
    QTest::newRow("blank") << "00101 123456789" << QByteArray()
                           << "imsi digit error 00101 123456789";
    // QChar::isDigit() accepts this character too; the row holds the encoder to the digits 0 to 9.
    QTest::newRow("full-width digit") << QString::fromUtf8("00101123456789１") << QByteArray()
                                      << QString::fromUtf8("imsi digit error 00101123456789１");
}

void TestSimEncoding::pureImsi() {
    QFETCH(QString, imsi);
    QFETCH(QByteArray, expected);
    QFETCH(QString, logged);
    // This must come before the call that logs. The test also fails if the announced message never
    // arrives, so the row checks the log as well as the empty result.
    if (!logged.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, logged.toUtf8().constData());
    Encoder encoder;
    QCOMPARE(encoder.buildPureIMSI(imsi).toHex(' '), expected.toHex(' '));
}

void TestSimEncoding::smsc_data() {
    QTest::addColumn<QString>("smsc");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("logged");

    // 08 counts the bytes from 91 to F1. Pairs are swapped, 86 to 68 and 12 to 21; the odd last
    // digit 1 is filled up with F to F1, and three FF bring the record to 13 bytes.
    QTest::newRow("with +86") << "+8612345678901"
                              << QByteArray::fromHex("0108916821436587"
                                                     "09F1FFFFFF")
                              << QString();
    // The same record as above: 11 bare digits are encoded as if +86 stood before them.
    QTest::newRow("without country code") << "12345678901"
                                          << QByteArray::fromHex("0108916821436587"
                                                                 "09F1FFFFFF")
                                          << QString();
    QTest::newRow("other country") << "+4412345678901"
                                   << QByteArray::fromHex("0108914421436587"
                                                          "09F1FFFFFF")
                                   << QString();
    QTest::newRow("12 without +") << "123456789012" << QByteArray()
                                  << "smsNo length error 123456789012";
    // The 13 characters include the plus; the accepted form has 14, a plus and 13 digits.
    QTest::newRow("13 with +") << "+861234567890" << QByteArray()
                               << "smsNo length error+861234567890";
    QTest::newRow("letter") << "1234567890a" << QByteArray() << "smsNo digit error 1234567890a";
    QTest::newRow("letter after +")
        << "+86123456789x1" << QByteArray() << "smsNo digit error +86123456789x1";
    // This has the right length of 14 characters, so only the digit check can refuse it.
    QTest::newRow("second +") << "++861234567890" << QByteArray()
                              << "smsNo digit error ++861234567890";
    QTest::newRow("dash") << "138-0000000" << QByteArray() << "smsNo digit error 138-0000000";
}

void TestSimEncoding::smsc() {
    QFETCH(QString, smsc);
    QFETCH(QByteArray, expected);
    QFETCH(QString, logged);
    if (!logged.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, logged.toUtf8().constData());
    Encoder encoder;
    const QByteArray record = encoder.buildPDUSMSC(smsc);
    QCOMPARE(record.toHex(' '), expected.toHex(' '));
}

QTEST_GUILESS_MAIN(TestSimEncoding)
#include "tst_simencoding.moc"
