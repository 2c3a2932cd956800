#include "filereader.h"
#include "samplecards.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {
struct CardFiles {
    QString text;
    QString photo;
    QString param(int encrypt = 0) const {
        return QString::fromUtf8(
            QJsonDocument(
                QJsonObject{{"wzFileName", text}, {"zpFileName", photo}, {"encrypt", encrypt}})
                .toJson(QJsonDocument::Compact));
    }
};
} // namespace

class FileReaderTest : public QObject {
    Q_OBJECT
    QTemporaryDir work;
    int serial = 0;

    CardFiles writeFiles(const QString& id = "tester", bool scrambled = false) {
        const QString stem = work.filePath(QString::number(++serial));
        CardFiles files{stem + "-wz.txt", stem + "-zp.png"};
        CardKit::writeReaderFiles(CardKit::sampleCard(id), files.text, files.photo, scrambled,
                                  FileReader::scrambleOffset());
        return files;
    }

private slots:
    void readsTheCardFromFiles() {
        const CardFiles files = writeFiles();
        FileReader reader;
        QCOMPARE(reader.getReaderType(), 16);
        QCOMPARE(reader.getDeviceStatus(), 9);
        QCOMPARE(reader.openDevice(files.param()), 0);
        QCOMPARE(reader.getDeviceStatus(), 0);
        QCOMPARE(reader.readCard(), 0);
        const CardKit::SampleCard& card = CardKit::sampleCard("tester");
        QCOMPARE(reader.getName(), card.name);
        QCOMPARE(reader.getCardNo(), card.cardNo);
        QCOMPARE(reader.getNationDesc(), QString("汉"));
        const QImage photo =
            QImage::fromData(QByteArray::fromBase64(reader.getPicture().toLatin1()), "JPG");
        QCOMPARE(photo.size(), QSize(102, 126));
        QVERIFY(reader.getPicData().isEmpty()); // no photo decoding here
        QTest::ignoreMessage(QtWarningMsg, "VR7400Reader::getSamID not support");
        QCOMPARE(reader.readSamID(), 163);
    }

    void secondReadHasNoText() {
        const CardFiles files = writeFiles();
        FileReader reader;
        reader.openDevice(files.param());
        reader.readCard();
        QCOMPARE(reader.readCard(), 0);
        QVERIFY(reader.getName().isEmpty());
        QVERIFY(reader.getCardNo().isEmpty());
        QVERIFY(!reader.getPicture().isEmpty());
    }

    void scrambledFilesDecode() {
        const CardFiles files = writeFiles("longterm", true);
        FileReader reader;
        reader.openDevice(files.param(1));
        QCOMPARE(reader.readCard(), 0);
        QCOMPARE(reader.getName(), QString("王样"));
        QCOMPARE(reader.getExpiredDate(), QString("长期"));

        // Scrambling claimed but not applied: garbage, still a read.
        const CardFiles plain = writeFiles("longterm");
        FileReader other;
        other.openDevice(plain.param(1));
        QCOMPARE(other.readCard(), 0);
        QVERIFY(other.getName() != QString("王样"));
    }

    void badParameters() {
        FileReader reader;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^parse <8 characters withheld> error "));
        QCOMPARE(reader.openDevice("not json"), 8);
        QCOMPARE(reader.getDeviceStatus(), 9);
        QTest::ignoreMessage(QtWarningMsg, "open wz file error ");
        QCOMPARE(reader.openDevice("{}"), 9);
        QCOMPARE(reader.readCard(), 9);
    }

    void missingPhotoLeavesPictureEmpty() {
        CardFiles files = writeFiles();
        QFile::remove(files.photo);
        FileReader reader;
        reader.openDevice(files.param());
        QTest::ignoreMessage(QtWarningMsg, qPrintable("zp image is null " + files.photo));
        QCOMPARE(reader.readCard(), 0);
        QVERIFY(reader.getPicture().isEmpty());
        QCOMPARE(reader.getName(), CardKit::sampleCard("tester").name);
    }

    void secondOpenAndCloseDeleteTheRightFiles() {
        const CardFiles first = writeFiles();
        const CardFiles second = writeFiles("longterm");
        FileReader reader;
        QCOMPARE(reader.openDevice(first.param()), 0);
        QCOMPARE(reader.openDevice(second.param()), 161);
        QCOMPARE(reader.readCard(), 0);
        QCOMPARE(reader.getName(), CardKit::sampleCard("tester").name); // still the first file
        QCOMPARE(reader.closeDevice(), 0);
        QVERIFY(!QFile::exists(first.text));
        QVERIFY(!QFile::exists(second.photo));
        QVERIFY(QFile::exists(first.photo));
        QVERIFY(QFile::exists(second.text));
        QCOMPARE(reader.getDeviceStatus(), 9);
    }

    void closeWithoutOpen() {
        FileReader reader;
        QTest::ignoreMessage(QtWarningMsg, "rm zp file error ");
        QCOMPARE(reader.closeDevice(), 0);
    }
};

QTEST_GUILESS_MAIN(FileReaderTest)
#include "tst_filereader.moc"
