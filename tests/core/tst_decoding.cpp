/*
 * Runs sample cards through the decoding steps that ProbeReader opens up: a text block is cut into
 * fields, and photo data is decoded, written as a BMP file if a path is set, and kept as a Base64
 * JPEG. The tests read the results back through the getters, from the file and from the captured
 * log. Several decode two cards in a row with one reader, because values of an earlier card must
 * not survive into the next.
 */
#include "../shared/logcapture.h"
#include "probereader.h"
#include "samplecards.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Gives a null image when the text does not decode, so the callers' size checks fail instead of
// crashing.
QImage fromBase64Jpeg(const QString& text) {
    return QImage::fromData(QByteArray::fromBase64(text.toLatin1()), "JPG");
}

// The record as the getters give it, with the other kinds' fields.
QStringList record(VR7400Reader& r) {
    // The order is that of the columns listed at cardKinds_data, 16 in all; both lists have to
    // change together. Values pass through the getters, so they are already trimmed.
    return {r.getCardKind(),     r.getName(),        r.getSex(),         r.getNation(),
            r.getBorn(),         r.getAddress(),     r.getCardNo(),      r.getIssuedAt(),
            r.getEffectedDate(), r.getExpiredDate(), r.getEnglishName(), r.getNationality(),
            r.getPassNumber(),   r.getIssueCount(),  r.getCardVersion(), r.getAuthorityCode()};
}

// A block with the UCS-2 text `chars` written from character `at`.
QByteArray patched(QByteArray block, int at, const QString& chars) {
    // Characters are two bytes, low byte first, so character 124 lies at bytes 248 and 249. The
    // block is taken by value, which leaves the caller's copy alone.
    for (int i = 0; i < chars.size(); ++i) {
        block[2 * (at + i)] = char(chars.at(i).cell());
        block[2 * (at + i) + 1] = char(chars.at(i).row());
    }
    return block;
}

// Keeps just the two kinds of warning the rows describe, so an unrelated warning does not upset
// the exact comparison.
QStringList cardWarnings(const LogCapture& log) {
    return log.texts(QtWarningMsg).filter(QRegularExpression("card kind|card number"));
}
} // namespace

// The folder is shared by the tests of a run and removed with the object, so each test uses its
// own file names or compares listings.
class DecodingTest : public QObject {
    Q_OBJECT
    QTemporaryDir work;

private slots:
    void textBlockCutsFields() {
        const CardKit::SampleCard& card = CardKit::sampleCard("tester");
        ProbeReader reader;
        QCOMPARE(reader.parseTextInfo(CardKit::textBlock(card)), 0);
        QCOMPARE(reader.getName(), card.name);
        QCOMPARE(reader.getSex(), card.sex);
        QCOMPARE(reader.getNation(), card.nation);
        QCOMPARE(reader.getBorn(), card.born);
        QCOMPARE(reader.getAddress(), card.address);
        QCOMPARE(reader.getCardNo(), card.cardNo);
        QCOMPARE(reader.getIssuedAt(), card.issuedAt);
        QCOMPARE(reader.getEffectedDate(), card.effectedDate);
        QCOMPARE(reader.getExpiredDate(), card.expiredDate);
        QCOMPARE(reader.getNationDesc(), QString("汉"));
    }

    // Every kind of card through the one decoding, each after a foreigner's card
    // (whose fields must not linger). Columns: kind, name, sex, nation, born,
    // address, number, authority, valid from, valid until, English name,
    // nationality, pass number, issue count, card version, authority code.
    void cardKinds_data() {
        using namespace CardKit;
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("warning");
        // One record as its 16 values, separated by "|".
        const auto fields = [](const QString& values) { return values.split('|'); };

        const SampleCard& tester = sampleCard("tester");
        // The leading "|" makes the kind empty, and the six at the end leave the six fields of the
        // other kinds empty.
        const QStringList resident =
            fields("|" + tester.name + "|1|01|19900307|" + tester.address + '|' + tester.cardNo +
                   '|' + tester.issuedAt + "|20150301|20350301||||||");
        // Confirms that the sample ends in four blank characters, bytes 248 to 255, so that this
        // row and the zero-filled one really differ. The length is given because the literal
        // contains zero bytes.
        QCOMPARE(textBlock(tester).mid(248), QByteArray(" \0 \0 \0 \0", 8));
        QTest::newRow("resident, 248-255 blank") << textBlock(tester) << resident << QString();
        QByteArray zeros = textBlock(tester);
        zeros.replace(248, 8, QByteArray(8, '\0'));
        QTest::newRow("resident, 248-255 zero") << zeros << resident << QString();
        // An unknown type character is no failure: the card is read as a resident's, its kind
        // stays empty, and a warning is the one trace.
        QTest::newRow("unknown type character")
            << patched(textBlock(tester), 124, "Q") << resident
            << QString("unknown card kind \"Q\": text cut as a resident identity card's");

        const SampleCard& foreigner = sampleCard("foreigner");
        // Begins with "|" after a number that already ends in "|", so the authority name is empty;
        // this kind carries an authority code, 1500, at the end instead.
        const QString foreignerTail =
            "|20180601|20280531|EXAMPLEMAN JONATHAN FREDERICK|CAN|||01|1500";
        QTest::newRow("I, 2017 foreigner")
            << textBlock(foreigner)
            << fields("I|文示例|1||19860412||CAN310086041201|" + foreignerTail) << QString();
        // Works on a copy of the sample. With no Chinese name on the card, getName gives the
        // English one, and the English name field is still filled.
        SampleCard noChinese = foreigner;
        noChinese.name.clear();
        QTest::newRow("I without a Chinese name")
            << textBlock(noChinese)
            << fields("I|EXAMPLEMAN JONATHAN FREDERICK|1||19860412||CAN310086041201|" +
                      foreignerTail)
            << QString();
        SampleCard badShape = foreigner;
        // A digit stands where the third letter belongs. The number is kept as read and just
        // warned about; nationality stays CAN, so it does not come from the number. The log shows
        // the first six characters and the last: of 15, eight become stars.
        badShape.cardNo = "CA1310086041201";
        QTest::newRow("I, number of the wrong shape")
            << textBlock(badShape)
            << fields("I|文示例|1||19860412||CA1310086041201|" + foreignerTail)
            << QString("card number does not match its kind (foreign permanent resident ID card "
                       "(2017)): CA1310********1");

        const SampleCard& permit = sampleCard("permit");
        const QString permitTail = "|深圳市公安局福田分局|20240301|20290301|||H12345678|01||";
        const QString permitHead = "J|陈示港|2||19920815|" + permit.address + '|';
        QTest::newRow("J, permit")
            << textBlock(permit) << fields(permitHead + permit.cardNo + permitTail) << QString();
        SampleCard badCheck = permit;
        // Picks a last character that differs from the right one whatever that is: '1' becomes
        // '2', anything else becomes '1'. The 18-character number then shows six characters, 11
        // stars and the wrong one.
        badCheck.cardNo[17] = badCheck.cardNo.at(17) == '1' ? '2' : '1';
        QTest::newRow("J, wrong check character")
            << textBlock(badCheck) << fields(permitHead + badCheck.cardNo + permitTail)
            << QString("card number does not match its kind (residence permit for Hong Kong, "
                       "Macao and Taiwan residents): 810000***********%1")
                   .arg(badCheck.cardNo.at(17));

        const SampleCard& y = sampleCard("foreigner2023");
        const QStringList yRecord =
            fields("Y|林示例|1||19800220||" + y.cardNo +
                   "|国家移民管理局|20240101|20340101|SAMPLELIN ALEXANDER|||||");
        QTest::newRow("Y, 2023 foreigner") << textBlock(y) << yRecord << QString();
        // With the type character blank, the kind has to be told from the number alone. The result
        // must equal the row above, without a warning.
        QTest::newRow("Y by its number, type blank")
            << patched(textBlock(y), 124, " ") << yRecord << QString();
    }
    void cardKinds() {
        QFETCH(QByteArray, block);
        QFETCH(QStringList, expected);
        QFETCH(QString, warning);
        ProbeReader reader;
        // Two cards prepare the reader. The first leaves a nation name behind, confirmed on the
        // next line; the second fills the fields a resident's card lacks. Anything not reset by
        // the decoding under test then shows up in the comparison.
        reader.parseTextInfo(CardKit::textBlock(CardKit::sampleCard("longterm")));
        QCOMPARE(reader.getNationDesc(), QString("回"));
        reader.parseTextInfo(CardKit::textBlock(CardKit::sampleCard("foreigner")));
        // Created after the two preparing cards, so what they log is not counted.
        const LogCapture log;
        QCOMPARE(reader.parseTextInfo(block), 0);
        QCOMPARE(record(reader), expected);
        QCOMPARE(cardWarnings(log), warning.isEmpty() ? QStringList() : QStringList{warning});
        // No nation name, not even the previous holder's, on a card without a nation.
        QCOMPARE(reader.getNationDesc(), QString(expected.first().isEmpty() ? "汉" : ""));
    }

    void fillingBlanksStayInMembers() {
        // The two-character name keeps its 13 blanks until a getter trims them;
        // the record's only window on members is a subclass.
        struct Inspector : ProbeReader {
            // The members are protected, so a local subclass can read them before any getter
            // trims.
            QString rawName() const { return name; }
            QString rawExpiry() const { return expiredDate; }
        } reader;
        reader.parseTextInfo(CardKit::textBlock(CardKit::sampleCard("longterm")));
        QCOMPARE(reader.rawName(), QString("王样") + QString(13, ' '));
        QCOMPARE(reader.getName(), QString("王样"));
        // Two characters and six blanks fill the eight places a date such as 20150301 takes.
        QCOMPARE(reader.rawExpiry(), QString("长期      "));
        QCOMPARE(reader.getExpiredDate(), QString("长期"));
    }

    void shortTextBlocks() {
        const QByteArray block = CardKit::textBlock(CardKit::sampleCard("tester"));
        ProbeReader reader;
        // 219 bytes are 109 whole characters and one lone byte. The last digit of the expiry date
        // loses half its bytes, so 20350301 comes out as 2035030; the lone byte yields no
        // character and the return code stays 0.
        QCOMPARE(reader.parseTextInfo(block.left(219)), 0);
        QCOMPARE(reader.getEffectedDate(), QString("20150301"));
        QCOMPARE(reader.getExpiredDate(), QString("2035030"));

        // An empty block is accepted too, and it empties the fields left from the block before.
        QCOMPARE(reader.parseTextInfo(QByteArray()), 0);
        QVERIFY(reader.getName().isEmpty());
        QVERIFY(reader.getCardNo().isEmpty());
        QVERIFY(reader.getExpiredDate().isEmpty());
    }

    void photoIsDecodedWrittenAndEncoded() {
        const CardKit::SampleCard& card = CardKit::sampleCard("tester");
        const QString bmp = work.filePath("photo.bmp");
        {
            // A longer file from elsewhere: the photo replaces it exactly.
            QFile old(bmp);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // Longer than the 38862 bytes the photo needs, so writing over it without cutting
            // would leave a tail that the size check finds.
            old.write(QByteArray(100000, 'j'));
        }
        ProbeReader reader;
        reader.setSaveBmpFilePath(bmp);
        // The decoder must run in the application directory whatever the caller's.
        const QString callerDir = work.path();
        QDir::setCurrent(callerDir);
        QCOMPARE(reader.parseBaseInfo(CardKit::textBlock(card), CardKit::wltPhoto(card)), 0);
        // Decoding may change the process's current directory but has to put it back. The expected
        // path is made canonical because currentPath comes back with links resolved, and the
        // temporary folder may be reached through one.
        QCOMPARE(QDir::currentPath(), QDir(callerDir).canonicalPath());

        // 102 pixels of 3 bytes are 306, rounded up to a multiple of 4 gives 308. With 126 rows
        // and the 54 header bytes the file is 38862 bytes.
        QCOMPARE(QFileInfo(bmp).size(), qint64(54 + 126 * 308)); // 24-bit rows of 308 bytes
        QImage written(bmp, "BMP");
        QCOMPARE(written.size(), QSize(102, 126));
        const QImage jpeg = fromBase64Jpeg(reader.getPicture());
        QCOMPARE(jpeg.size(), QSize(102, 126));
        // Top of the portrait is white background, its bottom the jacket:
        // a vertical flip would swap them.
        QCOMPARE(written.pixelColor(2, 2), QColor(Qt::white));
        // The jacket is bluish, so this also fails if the red and blue channels change places.
        QVERIFY(qBlue(written.pixel(50, 120)) > qRed(written.pixel(50, 120)));
        QCOMPARE(reader.getName(), card.name);
    }

    // Someone else's link, hard link or FIFO at the photo's name in a shared
    // folder: the photo takes the name, the file linked stays as it was,
    // nothing blocks.
    void plantedNameIsReplacedNotWrittenThrough_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link") << "link";
        QTest::newRow("hard link") << "hard";
        QTest::newRow("FIFO") << "fifo";
    }
    void plantedNameIsReplacedNotWrittenThrough() {
        QFETCH(QString, kind);
        const QString victim = work.filePath("victim.txt");
        // The kind is part of the name because the rows share one folder and each plants its own
        // entry.
        const QString bmp = work.filePath(kind + "-planted.bmp");
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("precious");
        }
        // mkfifo and link take bytes in the file system's encoding, not a QString.
        const QByteArray name = QFile::encodeName(bmp);
        if (kind == "fifo")
            QCOMPARE(mkfifo(name.constData(), 0600), 0);
        else if (kind == "hard")
            QCOMPARE(::link(QFile::encodeName(victim).constData(), name.constData()), 0);
        else
            QVERIFY(QFile::link(victim, bmp));
        ProbeReader reader;
        reader.setSaveBmpFilePath(bmp);
        // Opening a FIFO for plain writing would wait for a reader, so the photo cannot simply be
        // written to the existing name: the entry itself has to be replaced.
        QCOMPARE(reader.parsePicInfo(CardKit::wltPhoto(CardKit::sampleCard("tester"))), 0);
        QVERIFY(!QFileInfo(bmp).isSymLink());
        QCOMPARE(QImage(bmp, "BMP").size(), QSize(102, 126));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("precious"));
        // Nothing else was left in the folder (no stray temporary file).
        const QString stem = QFileInfo(bmp).completeBaseName();
        // QDir::System is needed for a FIFO to be listed at all. The pattern, for example
        // fifo-planted*, also catches leftovers whose names begin with the photo's base name.
        QCOMPARE(QDir(work.path()).entryList({stem + "*"}, QDir::Files | QDir::System),
                 QStringList{QFileInfo(bmp).fileName()});
    }

    void shortPhotoDataIsPadded() {
        // Only the meaningful bytes: the decoder still reads 1024.
        const QByteArray photo = CardKit::wltPhoto(CardKit::sampleCard("tester")).left(766);
        ProbeReader reader;
        // The 258 bytes missing up to 1024 have to be supplied before decoding, or the decoder
        // would read past the end of the data.
        QCOMPARE(reader.parsePicInfo(photo), 0);
        QCOMPARE(fromBase64Jpeg(reader.getPicture()).size(), QSize(102, 126));
    }

    void failedDecodeForgetsThePreviousPhoto() {
        const QString bmp = work.filePath("failed.bmp");
        ProbeReader reader;
        reader.setSaveBmpFilePath(bmp);
        const CardKit::SampleCard& first = CardKit::sampleCard("tester");
        const CardKit::SampleCard& second = CardKit::sampleCard("longterm");
        reader.parseBaseInfo(CardKit::textBlock(first), CardKit::wltPhoto(first));
        QVERIFY(!reader.getPicture().isEmpty());
        QVERIFY(QFile::exists(bmp));

        // Announced before the call that logs it. An announcement covers one message, so the
        // second failing decode further down needs its own.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^unpack picdata error ! "));
        // 6 is the code for photo data that cannot be decoded. Both the picture in memory and the
        // file on disk must be gone afterwards.
        QCOMPARE(reader.parsePicInfo(QByteArray(1024, 'x')), 6);
        QVERIFY(reader.getPicture().isEmpty());
        QVERIFY(!QFile::exists(bmp));

        // Brings the first holder's photo back, so the next decode has something to forget.
        reader.parseBaseInfo(CardKit::textBlock(first), CardKit::wltPhoto(first));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^unpack picdata error ! "));
        // A bad photo does not fail the whole card: the text is taken and the result is 0. Without
        // the clearing, the second holder's name would stand beside the first holder's face.
        QCOMPARE(reader.parseBaseInfo(CardKit::textBlock(second), QByteArray(1024, 'x')), 0);
        QCOMPARE(reader.getName(), second.name);
        QVERIFY(reader.getPicture().isEmpty());
        QVERIFY(!QFile::exists(bmp));
    }

    void noPhotoFileWithoutPath() {
        ProbeReader reader;
        // Makes the shared folder the current one, so a file written under a relative or empty
        // name would land where it is looked for.
        QDir::setCurrent(work.path());
        // Earlier tests may have left files here, so the listing is compared with itself, not with
        // an empty one.
        const QStringList before = QDir(work.path()).entryList(QDir::Files);
        reader.parsePicInfo(CardKit::wltPhoto(CardKit::sampleCard("tester")));
        QCOMPARE(QDir(work.path()).entryList(QDir::Files), before);
        QVERIFY(!reader.getPicture().isEmpty());
    }

    void pictureQualityIsUsed() {
        const QByteArray photo = CardKit::wltPhoto(CardKit::sampleCard("tester"));
        ProbeReader low, high;
        low.setPictureQuality(5);
        high.setPictureQuality(100);
        low.parsePicInfo(photo);
        high.parsePicInfo(photo);
        // The same photo at quality 5 and 100 must differ in length; equal lengths would mean the
        // setting never reached the JPEG encoder.
        QVERIFY(low.getPicture().size() < high.getPicture().size());
    }
};

// A QCoreApplication is enough, since QImage works without a display.
QTEST_GUILESS_MAIN(DecodingTest)
#include "tst_decoding.moc"
