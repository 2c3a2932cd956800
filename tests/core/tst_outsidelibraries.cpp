// Outside libraries from the folder VR7400_LIBRARY_DIR names: taken only when
// nobody but root and this user can change the code in it. Runs from a folder
// without any outside library, so a decoded photo shows where the decoder
// came from (the decoder stand-in also refuses to run outside its folder).
#include "outsidelibraries.h"
#include "probereader.h"
#include "samplecards.h"
#include "vr7400readersdt.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Each value is one arrangement below a fresh temporary root; folders() builds it and
// folders_data() states the expected refusal.
enum class Layout {
    Private,          // libs 0700
    WorldWritable,    // libs 0777
    GroupWritable,    // libs 0770, group not root's
    OpenAbove,        // open 0777 / libs 0700
    StickyAbove,      // open 1777 / libs 0700
    OtherOwner,       // libs 0700 of uid 1
    Relative,         // "libs"
    Missing,          // no folder
    LinkInOpenFolder, // open 0777 / link -> libs 0700
    OpenLibraryFile,  // libs 0700 / libwlt.so 0666
    LibraryLink,      // libs 0700 / libwlt.so -> libwlt.so.1
    LibraryLinkOut,   // libs 0700 / libwlt.so -> open 0777 / libwlt.so
};

bool makeFolder(const QString& path, mode_t mode) {
    // chmod sets the mode exactly, whereas creation is subject to the umask: under umask 022 a
    // requested 0777 would end up as 0755 and the open-folder rows would test nothing.
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool copyLibraryAs(const QString& from, const QString& to, mode_t mode) {
    // QFile::copy does not overwrite, so the target name must still be free.
    return QFile::copy(from, to) && ::chmod(QFile::encodeName(to).constData(), mode) == 0;
}

bool copyLibrary(const QString& from, const QString& folder, mode_t mode) {
    return copyLibraryAs(from, QDir(folder).filePath(QFileInfo(from).fileName()), mode);
}

const CardKit::SampleCard& card() {
    return CardKit::sampleCard("tester");
}
} // namespace

// Lets a Layout travel in a QVariant, which the test data columns need. The macro has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Layout)

class OutsideLibrariesTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function and each data row, so a folder set by one row cannot leak
    // into the next.
    void init() { qunsetenv(OutsideLibraries::FolderVariable); }
    void cleanupTestCase() { qunsetenv(OutsideLibraries::FolderVariable); }

    // QtTest runs slots in the order they are declared, so this one must stay on top: the tests
    // below create readers too.
    void readerAPIsAndDecoderFromTheFolder();
    void folders_data();
    void folders();
    void unsetMeansTheApplicationDirectory();
};

// First: the reader API library is bound once per process, by the first reader.
void OutsideLibrariesTest::readerAPIsAndDecoderFromTheFolder() {
    QTemporaryDir root;
    const QString libs = root.filePath("libs");
    QVERIFY(makeFolder(libs, 0700));
    QVERIFY(copyLibrary(WLT_FILE, libs, 0644));
    QVERIFY(copyLibrary(SDTAPI_FILE, libs, 0644));
    // Must be set before the reader exists, since the first reader binds the API library for the
    // whole process.
    qputenv(OutsideLibraries::FolderVariable, QFile::encodeName(libs));

    VR7400ReaderSdt reader;
    QCOMPARE(reader.openDevice(QStringLiteral(R"({"port": -1})")), 0);
    QCOMPARE(reader.readCard(), 0);
    QCOMPARE(reader.getName(), card().name);
    QVERIFY(!QImage::fromData(QByteArray::fromBase64(reader.getPicture().toLatin1())).isNull());
}

void OutsideLibrariesTest::folders_data() {
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<QString>("refusal"); // regular expression of the warning; empty: taken

    QTest::newRow("private folder") << Layout::Private << QString();
    QTest::newRow("folder every user may write")
        << Layout::WorldWritable << QStringLiteral("/libs is writable by every user$");
    QTest::newRow("folder a group may write")
        << Layout::GroupWritable << QStringLiteral("/libs is writable by group \\d+$");
    // The refusal names the folder above, not libs: whoever can write there can rename a private
    // libs and put another in its place.
    QTest::newRow("folder above every user may write")
        << Layout::OpenAbove << QStringLiteral("/open is writable by every user$");
    // The sticky bit stops other users from renaming or deleting entries they do not own, so the
    // same 0777 above is acceptable here.
    QTest::newRow("sticky folder above") << Layout::StickyAbove << QString();
    QTest::newRow("folder of another user")
        << Layout::OtherOwner << QStringLiteral("/libs belongs to another user \\(uid 1\\)$");
    QTest::newRow("relative path")
        << Layout::Relative << QStringLiteral("libs is not an absolute path$");
    QTest::newRow("no such folder") << Layout::Missing << QStringLiteral("/none is no folder$");
    // The link is judged by the folder it leads to, which is private.
    QTest::newRow("link in an open folder to a private one")
        << Layout::LinkInOpenFolder << QString();
    QTest::newRow("decoder file every user may write")
        << Layout::OpenLibraryFile << QStringLiteral("/libwlt.so is writable by every user$");
    QTest::newRow("decoder a link to a private file") << Layout::LibraryLink << QString();
    QTest::newRow("decoder a link into an open folder")
        << Layout::LibraryLinkOut << QStringLiteral("/open is writable by every user$");
}

void OutsideLibrariesTest::folders() {
    QFETCH(Layout, layout);
    QFETCH(QString, refusal);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QString libs = root.filePath("libs");
    const QString open = root.filePath("open");
    // `libs` is where the decoder is put and `value` is what the variable will say; they part in
    // the relative, missing and link rows.
    QString value = libs;
    mode_t libsMode = 0700;
    mode_t decoderMode = 0644;
    switch (layout) {
    case Layout::WorldWritable:
        libsMode = 0777;
        break;
    case Layout::GroupWritable:
        // Without root the folder keeps this user's group. If that were group 0, the row could not
        // show a group other than root's.
        if (::geteuid() != 0 && ::getegid() == 0)
            QSKIP("this user's group is root's");
        libsMode = 0770;
        break;
    case Layout::OpenAbove:
    case Layout::StickyAbove:
        QVERIFY(makeFolder(open, layout == Layout::OpenAbove ? 0777 : 01777));
        value = libs = open + "/libs";
        break;
    case Layout::OtherOwner:
        if (::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        break;
    case Layout::Relative:
        value = QStringLiteral("libs");
        break;
    case Layout::Missing:
        value = root.filePath("none");
        break;
    case Layout::LinkInOpenFolder:
        QVERIFY(makeFolder(open, 0777));
        // The link dangles until libs is created below, which a symbolic link permits.
        QVERIFY(QFile::link(libs, open + "/link"));
        value = open + "/link";
        break;
    case Layout::OpenLibraryFile:
        decoderMode = 0666;
        break;
    case Layout::LibraryLinkOut:
        QVERIFY(makeFolder(open, 0777));
        break;
    case Layout::LibraryLink:
    case Layout::Private:
        break;
    }
    // Comes after the switch because mkpath would otherwise create a missing `open` itself,
    // without the mode the row asks for.
    QVERIFY(makeFolder(libs, libsMode));
    const QString decoder = libs + "/libwlt.so";
    if (layout == Layout::LibraryLink || layout == Layout::LibraryLinkOut) {
        // The link always sits in libs; only its target moves, either beside it as libwlt.so.1 or
        // into the open folder.
        const QString target = layout == Layout::LibraryLink ? decoder + ".1" : open + "/libwlt.so";
        QVERIFY(copyLibraryAs(WLT_FILE, target, decoderMode));
        QVERIFY(QFile::link(target, decoder));
    } else {
        QVERIFY(copyLibraryAs(WLT_FILE, decoder, decoderMode));
    }
    // Root would otherwise leave the folder in a group that need not be refused. An id of -1
    // leaves that half of the ownership unchanged, here the owner and below the group.
    if (layout == Layout::GroupWritable && ::geteuid() == 0)
        QCOMPARE(::chown(QFile::encodeName(libs).constData(), uid_t(-1), gid_t(100)), 0);
    if (layout == Layout::OtherOwner)
        QCOMPARE(::chown(QFile::encodeName(libs).constData(), uid_t(1), gid_t(-1)), 0);
    qputenv(OutsideLibraries::FolderVariable, QFile::encodeName(value));

    // Folder and library file are judged separately. In these two layouts the folder passes, and
    // the refusal comes only when the decoder file is looked at.
    const bool folderTaken =
        refusal.isEmpty() || layout == Layout::OpenLibraryFile || layout == Layout::LibraryLinkOut;
    const QRegularExpression warning("^VR7400_LIBRARY_DIR refused, .*" + refusal);
    if (!folderTaken)
        QTest::ignoreMessage(QtWarningMsg, warning);
    const OutsideLibraries::Folder folder = OutsideLibraries::folder();
    QCOMPARE(folder.fromVariable, folderTaken);
    // The reported path is canonical, so for the link row it is libs and not open/link. A refused
    // folder falls back to the application's directory.
    QCOMPARE(folder.path, folderTaken ? QFileInfo(libs).canonicalFilePath()
                                      : QCoreApplication::applicationDirPath());

    // The reader's decoder comes from the folder, and from nowhere else.
    if (!refusal.isEmpty()) {
        // Announced a second time because the reader makes its own check, apart from the folder()
        // call above. With the decoder refused, the resolve error follows, then the failed
        // unpacking.
        QTest::ignoreMessage(QtWarningMsg, warning);
        QTest::ignoreMessage(QtCriticalMsg, "wtlUnpack function resolve error");
        QTest::ignoreMessage(QtCriticalMsg, "wltUnpack function 0 !");
    }
    ProbeReader reader;
    QCOMPARE(reader.parseBaseInfo(CardKit::textBlock(card()), CardKit::wltPhoto(card())), 0);
    QCOMPARE(reader.getName(), card().name);
    // Text is read in every row; the photo is empty exactly where a refusal was expected.
    QCOMPARE(reader.getPicture().isEmpty(), !refusal.isEmpty());
}

void OutsideLibrariesTest::unsetMeansTheApplicationDirectory() {
    const OutsideLibraries::Folder folder = OutsideLibraries::folder();
    QVERIFY(!folder.fromVariable);
    QCOMPARE(folder.path, QCoreApplication::applicationDirPath());
    // Without the variable the short name "wlt" is joined to the directory, and the full file name
    // plays no part.
    QCOMPARE(OutsideLibraries::loadPath(folder, "wlt", "libwlt.so"),
             QDir(QCoreApplication::applicationDirPath()).filePath("wlt"));
    // Before an application object exists, nothing (the current directory is no place for code).
    QCOMPARE(OutsideLibraries::loadPath({QString(), false, QString()}, "wlt", "libwlt.so"), QString());
}

QTEST_GUILESS_MAIN(OutsideLibrariesTest)
#include "tst_outsidelibraries.moc"
