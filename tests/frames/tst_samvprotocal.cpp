/*
 * Pins the byte layout of SAMV frames: a five-byte preamble, a two-byte length with the high byte
 * first, the content and a one-byte checksum. The length counts content and checksum, and the
 * checksum is the XOR of the two length bytes and the content. The tests build frames with
 * encode(), ask check() how many bytes a partly received frame still lacks, and take frames apart
 * with decode(). Expected frames are written out in hex, so an error made alike in encoding and
 * decoding still shows.
 */
#include "samvprotocal.h"

#include <QtTest>

namespace {
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// A reply of length 0x0104: three status bytes and 256 data bytes, as a base
// message would arrive in several packets.
QByteArray longReply() {
    SAMVOutputProtocal reply;
    reply.sw3 = 0x90;
    // Offset i holds the value i, so a shifted payload is noticed. 3 + 256 + 1 checksum byte = 260
    // = 0x0104.
    for (int i = 0; i < 0x0100; ++i)
        reply.data.append(char(i));
    return reply.encode();
}
} // namespace

class SamvProtocalTest : public QObject {
    Q_OBJECT
private slots:
    void encodesCommandAndReplyFrames() {
        SAMVInputProtocal command;
        command.cmd = 0x12;
        command.para = 0xFF;
        // Length 3 is cmd, para and checksum; 00 ^ 03 ^ 12 ^ FF = EE. encode() also stores both
        // results in the object, as the next two checks show.
        QCOMPARE(command.encode(), hex("AAAAAA9669000312FFEE"));
        QCOMPARE(command.length, quint16(3));
        QCOMPARE(command.checksum, quint8(0xEE));

        SAMVOutputProtocal reply;
        reply.sw3 = 0x90;
        QCOMPARE(reply.encode(), hex("AAAAAA96690004000090"
                                     "94"));
        QCOMPARE(reply.length, quint16(4));
    }

    void genericFrameFollowsItsPreambleType() {
        SAMVProtocal frame;
        frame.data = hex("0102");
        QVERIFY(frame.encode().isEmpty()); // type 0: nothing to build
        frame.preambleType = 2;
        const QByteArray built = frame.encode();
        // The checksum byte is really zero here: 00 ^ 03 ^ 01 ^ 02 = 00.
        QCOMPARE(built, hex("AAAAAA5AA500030102"
                            "00"));
        frame.preambleType = 1;
        QCOMPARE(frame.encode().left(5), hex("AAAAAA9669"));
    }

    void checkCountsMissingBytes_data() {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<int>("missing");
        const QByteArray frame = longReply();
        // Until all 7 header bytes are there, check() asks only for the rest of the header. After
        // that it goes by the length field: a 64-byte packet holds 64 - 7 = 57 counted bytes, so
        // 260 - 57 = 203 are still to come.
        QTest::newRow("empty") << QByteArray() << 7;
        QTest::newRow("preamble only") << hex("AAAAAA9669") << 2;
        QTest::newRow("header only") << frame.left(7) << 0x0104;
        QTest::newRow("first packet") << frame.left(64) << 0x0104 - 57;
        QTest::newRow("one byte short") << frame.left(frame.size() - 1) << 1;
        QTest::newRow("whole") << frame << 0;
        QTest::newRow("trailing zeros") << frame + QByteArray(40, '\0') << 0;
        QTest::newRow("second preamble") << hex("AAAAAA5AA50004000090") << 1;
        QTest::newRow("no preamble") << hex("AAAAAA9670000400009094") << -1;
    }
    void checkCountsMissingBytes() {
        QFETCH(QByteArray, buffer);
        QFETCH(int, missing);
        // ignoreMessage() also demands the message: the test fails if it never comes.
        if (missing < 0)
            QTest::ignoreMessage(QtCriticalMsg, "preamble error");
        SAMVProtocal frame;
        QCOMPARE(frame.check(buffer), missing);
        // The type is compared only once the whole header has arrived: 1 for 96 69, 2 for 5A A5.
        if (missing >= 0 && buffer.size() >= 7)
            QCOMPARE(int(frame.preambleType), buffer.startsWith(hex("AAAAAA5AA5")) ? 2 : 1);
    }

    void decodesReplyAndIgnoresTrailingBytes() {
        const QByteArray frame = longReply();
        SAMVOutputProtocal reply;
        QVERIFY(reply.decode(frame + QByteArray(50, '\0')));
        QCOMPARE(reply.sw3, quint8(0x90));
        QCOMPARE(reply.data.size(), 0x0100);
        QCOMPARE(reply.data.at(0x41), char(0x41));

        SAMVInputProtocal command;
        QVERIFY(command.decode(hex("AAAAAA9669000312FFEE")));
        QCOMPARE(command.cmd, quint8(0x12));
        QCOMPARE(command.para, quint8(0xFF));
        QVERIFY(command.data.isEmpty());

        SAMVProtocal generic;
        QVERIFY(generic.decode(hex("AAAAAA5AA50004000090"
                                   "94")));
        // A generic frame has no status fields, so everything between length and checksum lands in
        // data.
        QCOMPARE(generic.data, hex("000090"));
        QCOMPARE(generic.preambleType, 2);
    }

    void everyCorruptedByteIsCaught() {
        const QByteArray frame = hex("AAAAAA966900060000900102"
                                     "95");
        SAMVOutputProtocal good;
        QVERIFY(good.decode(frame));
        // Flips the lowest bit of one byte at a time. Offsets 0 to 4 are the preamble, and from 7
        // on a flip breaks the XOR. At 5 and 6 the length 0006 becomes 0106 or 0007, more than the
        // 6 bytes present.
        for (int i = 0; i < frame.size(); ++i) {
            QByteArray bad = frame;
            bad[i] = char(bad.at(i) ^ 0x01);
            if (i < 5)
                QTest::ignoreMessage(QtWarningMsg, "preamble error");
            else if (i > 6)
                QTest::ignoreMessage(QtWarningMsg, "check sum error!!");
            // A changed length (offsets 5, 6) runs past the buffer: refused
            // without reading there.
            SAMVOutputProtocal reply;
            QVERIFY2(!reply.decode(bad), qPrintable(QString::number(i)));
        }
    }

    void shortOrMalformedBuffersDoNotDecode_data() {
        QTest::addColumn<QByteArray>("buffer");
        QTest::newRow("cut before the checksum") << hex("AAAAAA96690004000090");
        QTest::newRow("header only") << hex("AAAAAA96690004");
        // The checksum 00 ^ 03 ^ 00 ^ 00 = 03 is right, so only the length can be the reason to
        // refuse: three status bytes and the checksum need 4.
        QTest::newRow("length below reply fixed part") << hex("AAAAAA966900030000"
                                                              "03");
        QTest::newRow("length zero") << hex("AAAAAA96690000"
                                            "00");
    }
    void shortOrMalformedBuffersDoNotDecode() {
        QFETCH(QByteArray, buffer);
        SAMVOutputProtocal reply;
        QVERIFY(!reply.decode(buffer));
    }

    void dataBeyondTheLengthFieldIsNotFramed() {
        SAMVOutputProtocal reply;
        // 65531 + 3 status bytes + 1 checksum = 65535, the largest value of the 16-bit length. One
        // byte more gives an empty frame, not a wrapped length; for a command that point is 65533
        // + 3 = 65536.
        reply.data = QByteArray(65531, 'd');
        QCOMPARE(reply.encode().size(), 7 + 0xFFFF);
        QCOMPARE(reply.length, quint16(0xFFFF));
        reply.data.append('d');
        QVERIFY(reply.encode().isEmpty());
        SAMVInputProtocal command;
        command.data = QByteArray(65533, 'd');
        QVERIFY(command.encode().isEmpty());
    }

    void genericAndCommandFixedParts() {
        // Length 2 is enough for a generic frame (one data byte) but not for a command.
        const QByteArray frame = hex("AAAAAA96690002"
                                     "07"
                                     "05");
        SAMVProtocal generic;
        QVERIFY(generic.decode(frame));
        QCOMPARE(generic.data, hex("07"));
        // The checksum 00 ^ 02 ^ 07 = 05 is right, so the refusal rests on the length alone: cmd,
        // para and checksum need 3.
        SAMVInputProtocal command;
        QVERIFY(!command.decode(frame));
    }
};

QTEST_GUILESS_MAIN(SamvProtocalTest)
#include "tst_samvprotocal.moc"
