#include "probereader.h"
#include "samplecards.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
QImage fromBase64Jpeg(const QString& text) {
    return QImage::fromData(QByteArray::fromBase64(text.toLatin1()), "JPG");
}
} // namespace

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

    void fillingBlanksStayInMembers() {
        // The two-character name keeps its 13 blanks until a getter trims them;
        // the record's only window on members is a subclass.
        struct Inspector : ProbeReader {
            QString rawName() const { return name; }
            QString rawExpiry() const { return expiredDate; }
        } reader;
        reader.parseTextInfo(CardKit::textBlock(CardKit::sampleCard("longterm")));
        QCOMPARE(reader.rawName(), QString("王样") + QString(13, ' '));
        QCOMPARE(reader.getName(), QString("王样"));
        QCOMPARE(reader.rawExpiry(), QString("长期      "));
        QCOMPARE(reader.getExpiredDate(), QString("长期"));
    }

    void shortTextBlocks() {
        const QByteArray block = CardKit::textBlock(CardKit::sampleCard("tester"));
        ProbeReader reader;
        QCOMPARE(reader.parseTextInfo(block.left(219)), 0);
        QCOMPARE(reader.getEffectedDate(), QString("20150301"));
        QCOMPARE(reader.getExpiredDate(), QString("2035030"));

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
            old.write(QByteArray(100000, 'j'));
        }
        ProbeReader reader;
        reader.setSaveBmpFilePath(bmp);
        // The decoder must run in the application directory whatever the caller's.
        const QString callerDir = work.path();
        QDir::setCurrent(callerDir);
        QCOMPARE(reader.parseBaseInfo(CardKit::textBlock(card), CardKit::wltPhoto(card)), 0);
        QCOMPARE(QDir::currentPath(), QDir(callerDir).canonicalPath());

        QCOMPARE(QFileInfo(bmp).size(), qint64(54 + 126 * 308)); // 24-bit rows of 308 bytes
        QImage written(bmp, "BMP");
        QCOMPARE(written.size(), QSize(102, 126));
        const QImage jpeg = fromBase64Jpeg(reader.getPicture());
        QCOMPARE(jpeg.size(), QSize(102, 126));
        // Top of the portrait is white background, its bottom the jacket:
        // a vertical flip would swap them.
        QCOMPARE(written.pixelColor(2, 2), QColor(Qt::white));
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
        const QString bmp = work.filePath(kind + "-planted.bmp");
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("precious");
        }
        const QByteArray name = QFile::encodeName(bmp);
        if (kind == "fifo")
            QCOMPARE(mkfifo(name.constData(), 0600), 0);
        else if (kind == "hard")
            QCOMPARE(::link(QFile::encodeName(victim).constData(), name.constData()), 0);
        else
            QVERIFY(QFile::link(victim, bmp));
        ProbeReader reader;
        reader.setSaveBmpFilePath(bmp);
        QCOMPARE(reader.parsePicInfo(CardKit::wltPhoto(CardKit::sampleCard("tester"))), 0);
        QVERIFY(!QFileInfo(bmp).isSymLink());
        QCOMPARE(QImage(bmp, "BMP").size(), QSize(102, 126));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("precious"));
        // Nothing else was left in the folder (no stray temporary file).
        const QString stem = QFileInfo(bmp).completeBaseName();
        QCOMPARE(QDir(work.path()).entryList({stem + "*"}, QDir::Files | QDir::System),
                 QStringList{QFileInfo(bmp).fileName()});
    }

    void shortPhotoDataIsPadded() {
        // Only the meaningful bytes: the decoder still reads 1024.
        const QByteArray photo = CardKit::wltPhoto(CardKit::sampleCard("tester")).left(766);
        ProbeReader reader;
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

        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^unpack picdata error ! "));
        QCOMPARE(reader.parsePicInfo(QByteArray(1024, 'x')), 6);
        QVERIFY(reader.getPicture().isEmpty());
        QVERIFY(!QFile::exists(bmp));

        reader.parseBaseInfo(CardKit::textBlock(first), CardKit::wltPhoto(first));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^unpack picdata error ! "));
        QCOMPARE(reader.parseBaseInfo(CardKit::textBlock(second), QByteArray(1024, 'x')), 0);
        QCOMPARE(reader.getName(), second.name);
        QVERIFY(reader.getPicture().isEmpty());
        QVERIFY(!QFile::exists(bmp));
    }

    void noPhotoFileWithoutPath() {
        ProbeReader reader;
        QDir::setCurrent(work.path());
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
        QVERIFY(low.getPicture().size() < high.getPicture().size());
    }
};

QTEST_GUILESS_MAIN(DecodingTest)
#include "tst_decoding.moc"
