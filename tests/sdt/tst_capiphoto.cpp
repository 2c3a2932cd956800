// The photo file behind field 10 of the C interface ("vr7400.bmp" in the
// temporary folder): it never holds another card's photo after a read.
#include "deskscenario.h"
#include "samplecards.h"
#include "vr7400api.h"

#include <QtTest>

namespace {
QString photoField() {
    QByteArray buffer(4096, '\0');
    if (VR7400_GetCardInfo(10, buffer.data(), buffer.size()) != 0)
        return QStringLiteral("<no field>");
    return QString::fromLocal8Bit(buffer.constData());
}
} // namespace

class CApiPhotoTest : public QObject {
    Q_OBJECT
    DeskScenario desk{"sdtapi"}; // and a temporary folder of the process's own
    QTemporaryDir work;

    // Reads the sample card through the sdtapi stand-in; the photo file it
    // leaves is returned.
    QString readWithDeskReader() {
        if (VR7400_OpenDevice(1, R"({"port":-1})") != 0 || VR7400_ReadCard() != 0)
            return QString();
        const QString photo = photoField();
        if (QImage(photo, "BMP").size() != QSize(102, 126))
            return QString();
        return photo;
    }

private slots:
    void cleanup() { VR7400_CloseDevice(); }

    void fileReaderDoesNotInheritThePhoto() {
        const QString photo = readWithDeskReader();
        QVERIFY(!photo.isEmpty());
        QCOMPARE(VR7400_CloseDevice(), 0);

        // The file reader writes no photo file: the desk reader's must be gone.
        const QString text = work.filePath("wz.txt");
        const QString image = work.filePath("zp.png");
        QVERIFY(CardKit::writeReaderFiles(CardKit::sampleCard("longterm"), text, image, false, 0));
        const QString param = QString(R"({"wzFileName":"%1","zpFileName":"%2"})").arg(text, image);
        QCOMPARE(VR7400_OpenDevice(16, param.toUtf8().constData()), 0);
        QCOMPARE(VR7400_ReadCard(), 0);
        QCOMPARE(photoField(), photo);  // the name the interface gives, as before...
        QVERIFY(!QFile::exists(photo)); // ...where no earlier holder's photo is left
    }

    void failedReadLeavesNoPhoto() {
        const QString photo = readWithDeskReader();
        QVERIFY(!photo.isEmpty());
        desk.set({}, {{"noCard", true}});
        QCOMPARE(VR7400_ReadCard(), 65);
        QVERIFY(!QFile::exists(photo));
        desk.set({});
    }

    void missingTemporaryFolderWritesNoPhoto() {
        const QByteArray temporary = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(work.filePath("missing")));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        QTest::ignoreMessage(QtWarningMsg, "no temporary folder: no photo file is written");
        const int opened = VR7400_OpenDevice(1, R"({"port":-1})");
        const int read = VR7400_ReadCard();
        const QString field = photoField();
        QDir::setCurrent(previous);
        qputenv("TMPDIR", temporary);

        QCOMPARE(opened, 0);
        QCOMPARE(read, 0);
        QCOMPARE(field, QString()); // no photo file claimed
        QVERIFY(!QFile::exists(work.filePath("vr7400.bmp")));
        QVERIFY(!QFile::exists(work.filePath("missing")));
    }
};

QTEST_GUILESS_MAIN(CApiPhotoTest)
#include "tst_capiphoto.moc"
