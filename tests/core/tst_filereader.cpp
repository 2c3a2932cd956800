/*
 * Runs FileReader against real files in a temporary folder. A JSON parameter names a text file and
 * a photo file, openDevice takes that parameter, readCard fills the getters, and closeDevice
 * deletes the input files. Tests take freshly numbered file pairs from writeFiles and then bend
 * one of them (missing, oversized, a FIFO, a link) to see which call notices. Expected warnings
 * are announced with QTest::ignoreMessage before the call that logs them, and QtTest fails a test
 * whose announced message never comes.
 */
#include "filereader.h"
#include "samplecards.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Holds paths only and does not own the files. Tests overwrite a path before calling param() to
// point the reader at something else.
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
// Something other than a plain file at `path`: "fifo", "socket", "folder",
// "device" (a null device node of our own; needs root) or "link" (to a plain
// file beside it, which is returned in `target`). False when it cannot be made.
bool makeSpecial(const QString& kind, const QString& path, QString* target = nullptr) {
    // The system calls below take bytes, so the name goes through the same encoding QFile uses.
    const QByteArray name = QFile::encodeName(path);
    if (kind == "fifo")
        return mkfifo(name.constData(), 0600) == 0;
    if (kind == "folder")
        return QDir().mkdir(path);
    if (kind == "device")
        return mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    // The only kind that dereferences `target`, so callers asking for "link" must pass one.
    if (kind == "link") {
        *target = path + ".target";
        QFile file(*target);
        // The count is checked because a short write would leave a target that does not hold the
        // expected four bytes.
        return file.open(QIODevice::WriteOnly) && file.write("kept") == 4 &&
               QFile::link(*target, path);
    }
    if (kind == "socket") {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path needs room for its closing NUL, hence >=: with a sun_path of 108 bytes, a
        // 107-byte name fits and a 108-byte one is turned down before the copy.
        if (name.size() >= int(sizeof address.sun_path))
            return false;
        qstrcpy(address.sun_path, name.constData());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound =
            fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // Closing the descriptor leaves the socket's name in the folder, and that name is all the
        // tests need.
        if (fd >= 0)
            close(fd);
        return bound;
    }
    return false;
}

// True while something (of any kind, a dangling link too) sits at `path`.
bool present(const QString& path) {
    struct stat status;
    // lstat looks at the link itself. QFile::exists follows links and would report a dangling one
    // as absent.
    return lstat(QFile::encodeName(path).constData(), &status) == 0;
}
} // namespace

class FileReaderTest : public QObject {
    Q_OBJECT
    QTemporaryDir work;
    // Lives as long as the test object, which QtTest shares between all test functions and rows,
    // so a name is not handed out twice.
    int serial = 0;

    // The first call yields "1-wz.txt" and "1-zp.png", the second "2-wz.txt" and "2-zp.png".
    // Scrambling uses the reader's own offset, so writer and reader cannot drift apart.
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
        // Status 9 stands before a successful open and again after closing; 0 means open.
        QCOMPARE(reader.getDeviceStatus(), 9);
        QCOMPARE(reader.openDevice(files.param()), 0);
        QCOMPARE(reader.getDeviceStatus(), 0);
        QCOMPARE(reader.readCard(), 0);
        const CardKit::SampleCard& card = CardKit::sampleCard("tester");
        QCOMPARE(reader.getName(), card.name);
        QCOMPARE(reader.getCardNo(), card.cardNo);
        QCOMPARE(reader.getNationDesc(), QString("汉"));
        // getPicture returns base64 text of a JPEG, so the check decodes it and compares
        // dimensions.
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
        // The return code stays 0 although no text is delivered, so callers cannot take 0 as proof
        // of a name. The getters are emptied rather than left with the first read's values, while
        // the photo is still available.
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
        // A second reader is needed because openDevice on one that is already open returns 161 and
        // keeps its first text file.
        FileReader other;
        other.openDevice(plain.param(1));
        QCOMPARE(other.readCard(), 0);
        QVERIFY(other.getName() != QString("王样"));
    }

    void badParameters() {
        FileReader reader;
        // The warning gives the length of the rejected text (8 for "not json") and not its
        // content, since a parameter may carry data that does not belong in a log.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^parse <8 characters withheld> error "));
        QCOMPARE(reader.openDevice("not json"), 8);
        QCOMPARE(reader.getDeviceStatus(), 9);
        // "{}" is valid JSON, so it passes the parser and fails at opening an empty name: 9
        // instead of 8, with nothing after the blank in the message.
        QTest::ignoreMessage(QtWarningMsg, "open wz file error ");
        QCOMPARE(reader.openDevice("{}"), 9);
        QCOMPARE(reader.readCard(), 9);
    }

    void missingPhotoLeavesPictureEmpty() {
        CardFiles files = writeFiles();
        QFile::remove(files.photo);
        FileReader reader;
        reader.openDevice(files.param());
        // Announced after openDevice, so the warning has to come from readCard: a missing photo
        // does not stop the open.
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
        // The refused open still has an effect: the first text file stays in use, but the photo
        // name is taken from the newer parameter. Closing therefore deletes first.text and
        // second.photo and leaves the other two.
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

    // Names that do not lead to a plain file are refused at once: a FIFO would
    // hold the open until a writer comes, a device would feed the read forever.
    void textFileMustBePlain_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO without writer") << "fifo";
        // A kind that begins with a slash is used as the path itself; the others are created by
        // makeSpecial.
        QTest::newRow("endless device") << "/dev/zero";
        QTest::newRow("folder") << "folder";
    }
    void textFileMustBePlain() {
        QFETCH(QString, kind);
        CardFiles files = writeFiles();
        if (kind.startsWith('/')) {
            files.text = kind;
        } else {
            files.text = work.filePath(kind + QString::number(++serial));
            QVERIFY(makeSpecial(kind, files.text));
        }
        FileReader reader;
        // The refusal looks like any failed open: the same warning with the path, and code 9.
        QTest::ignoreMessage(QtWarningMsg, qPrintable("open wz file error " + files.text));
        QCOMPARE(reader.openDevice(files.param()), 9);
        QCOMPARE(reader.getDeviceStatus(), 9);
    }

    // The text block is the file's first 256 bytes; what a producer writes after it is ignored
    // with one log line, and at most 64 KiB are read whatever the file's size.
    void trailingBytesAreIgnored_data() {
        QTest::addColumn<qint64>("size");
        // 257 is the smallest size with something to ignore, and 65537 the smallest beyond the 64
        // KiB read limit.
        QTest::newRow("one byte more") << qint64(257);
        QTest::newRow("64 KiB and one") << qint64(64 * 1024 + 1);
        // resize only sets the length, so the file takes up next to no disk space.
        QTest::newRow("sparse 6 GiB") << (qint64(6) << 30);
    }
    void trailingBytesAreIgnored() {
        QFETCH(qint64, size);
        const CardFiles files = writeFiles();
        QFile text(files.text);
        // The sizes in the rows assume a written text file of exactly one block.
        QCOMPARE(text.size(), qint64(256));
        QVERIFY(text.resize(size));
        FileReader reader;
        QCOMPARE(reader.openDevice(files.param()), 0);
        // The count comes from the file's size and not from the bytes read: the 6 GiB row reports
        // 6442450944 - 256 = 6442450688.
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(QString("wz file: %1 bytes after the text block ignored").arg(size - 256)));
        QCOMPARE(reader.readCard(), 0);
        QCOMPARE(reader.getName(), CardKit::sampleCard("tester").name);
        QCOMPARE(reader.getCardNo(), CardKit::sampleCard("tester").cardNo);
        QVERIFY(!reader.getPicture().isEmpty());
        // The file counts as read: the next read has no text.
        QCOMPARE(reader.readCard(), 0);
        QVERIFY(reader.getName().isEmpty());
        QCOMPARE(reader.closeDevice(), 0);
        QVERIFY(!QFile::exists(files.text));
    }

    // The photo's format comes from its content, whatever its name says; a name's suffix only
    // helps where the content does not tell.
    void photoFormatFromContent_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("PNG named .jpg") << "photo.jpg" << QByteArray("PNG");
        QTest::newRow("JPEG named .png") << "photo.png" << QByteArray("JPG");
        QTest::newRow("BMP without suffix") << "photo" << QByteArray("BMP");
        QTest::newRow("PNG named .wlt") << "zp.wlt" << QByteArray("PNG");
    }
    void photoFormatFromContent() {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        CardFiles files = writeFiles();
        QFile::remove(files.photo);
        files.photo = work.filePath(QString::number(++serial) + name);
        // The explicit format overrides the suffix. Without it Qt would choose by name, and
        // content and name would agree again.
        QVERIFY(CardKit::portrait(CardKit::sampleCard("tester")).save(files.photo, format));
        FileReader reader;
        QCOMPARE(reader.openDevice(files.param()), 0);
        QCOMPARE(reader.readCard(), 0);
        const QImage photo =
            QImage::fromData(QByteArray::fromBase64(reader.getPicture().toLatin1()), "JPG");
        QCOMPARE(photo.size(), QSize(102, 126));
        QCOMPARE(reader.closeDevice(), 0);
        QVERIFY(!QFile::exists(files.photo));
    }

    // A photo name that leads nowhere sensible is a missing photo: the read
    // goes on with the text.
    void photoBeyondBoundsIsNoPhoto_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO without writer") << "fifo";
        QTest::newRow("endless device") << "/dev/zero";
        QTest::newRow("sparse 6 GiB") << "sparse";
        QTest::newRow("3000 x 3000 pixels") << "huge image";
    }
    void photoBeyondBoundsIsNoPhoto() {
        QFETCH(QString, kind);
        CardFiles files = writeFiles();
        if (kind.startsWith('/')) {
            files.photo = kind;
        } else if (kind == "sparse") {
            QFile photo(files.photo);
            // Growing the file keeps the picture at its start, so its length is the reason for
            // refusing it, not bad content.
            QVERIFY(photo.resize(qint64(6) << 30));
        } else if (kind == "huge image") {
            // Nine million pixels, or 36 MB once decoded, yet plain white packs into a small PNG.
            // The file's size gives no hint of what decoding would cost.
            QImage image(3000, 3000, QImage::Format_RGB32);
            image.fill(Qt::white);
            QVERIFY(image.save(files.photo, "PNG"));
        } else {
            // writeFiles has already put a plain file there, and mkfifo fails on a name that
            // exists.
            QFile::remove(files.photo);
            QVERIFY(makeSpecial(kind, files.photo));
        }
        FileReader reader;
        QCOMPARE(reader.openDevice(files.param()), 0);
        QTest::ignoreMessage(QtWarningMsg, qPrintable("zp image is null " + files.photo));
        QCOMPARE(reader.readCard(), 0);
        QVERIFY(reader.getPicture().isEmpty());
        QCOMPARE(reader.getName(), CardKit::sampleCard("tester").name);
    }

    // Closing deletes the input files only where they are plain files; a link
    // goes as a link and its target stays.
    void closeDeletesOnlyPlainFiles_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("socket") << "socket" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("device node") << "device" << false;
        QTest::newRow("link to a file") << "link" << true;
    }
    void closeDeletesOnlyPlainFiles() {
        QFETCH(QString, kind);
        QFETCH(bool, deleted);
        CardFiles files = writeFiles();
        // The special object takes the photo's place because openDevice would refuse it as the
        // text file.
        files.photo = work.filePath(kind + QString::number(++serial));
        QString target;
        if (!makeSpecial(kind, files.photo, &target)) {
            // Only the device node may fail, and only without root; any other failure is a real
            // one and must not end as a skip.
            QVERIFY(kind == "device" && geteuid() != 0);
            QSKIP("creating a device node needs root");
        }
        FileReader reader;
        QCOMPARE(reader.openDevice(files.param()), 0);
        // closeDevice returns 0 even when it leaves the photo alone, so the warning is the only
        // sign of it.
        if (!deleted)
            QTest::ignoreMessage(QtWarningMsg, qPrintable("rm zp file error " + files.photo));
        QCOMPARE(reader.closeDevice(), 0);
        // present() is needed for the link row, where the question is whether the link itself is
        // gone.
        QCOMPARE(present(files.photo), !deleted);
        QVERIFY(!QFile::exists(files.text));
        if (!target.isEmpty())
            QVERIFY(QFile::exists(target));
    }

    void linkedTextFileIsReadAndItsLinkDeleted() {
        CardFiles files = writeFiles();
        const QString link = files.text + ".link";
        QVERIFY(QFile::link(files.text, link));
        // Kept before files.text is redirected, so the target can still be checked after closing.
        const QString target = files.text;
        files.text = link;
        FileReader reader;
        QCOMPARE(reader.openDevice(files.param()), 0);
        QCOMPARE(reader.readCard(), 0);
        QCOMPARE(reader.getName(), CardKit::sampleCard("tester").name);
        QCOMPARE(reader.closeDevice(), 0);
        QVERIFY(!present(link));
        QVERIFY(QFile::exists(target));
    }

    // The system would open and delete only the part of a name before a NUL.
    void namesWithNulAreRefused_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("text file") << "wzFileName";
        QTest::newRow("photo file") << "zpFileName";
    }
    void namesWithNulAreRefused() {
        QFETCH(QString, key);
        const CardFiles files = writeFiles();
        QJsonObject param{{"wzFileName", files.text}, {"zpFileName", files.photo}};
        // Cut at the NUL, the name is that of the existing file, so a reader that let it through
        // would open or delete the real one.
        param[key] = param.value(key).toString() + QChar(0) + "-other";
        FileReader reader;
        QTest::ignoreMessage(QtWarningMsg, "file name with NUL refused");
        QCOMPARE(reader.openDevice(QJsonDocument(param).toJson()), 8);
        QCOMPARE(reader.getDeviceStatus(), 9);
        // The empty name in the warning shows that the refused parameter left no photo name
        // behind, whichever of the two names was bad. Both files therefore survive the close.
        QTest::ignoreMessage(QtWarningMsg, "rm zp file error ");
        QCOMPARE(reader.closeDevice(), 0);
        QVERIFY(QFile::exists(files.text));
        QVERIFY(QFile::exists(files.photo));
    }

    void closeWithoutOpen() {
        FileReader reader;
        // Closing an unopened reader still tries the photo, with an empty name, and counts as
        // success.
        QTest::ignoreMessage(QtWarningMsg, "rm zp file error ");
        QCOMPARE(reader.closeDevice(), 0);
    }
};

QTEST_GUILESS_MAIN(FileReaderTest)
#include "tst_filereader.moc"
