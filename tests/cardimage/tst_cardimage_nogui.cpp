/*
 * Runs the readers in a process that has a core application object but no GUI one, and checks that
 * the card's text and photo are still read while the composed picture is left out with a warning.
 * The same refusal is reached through the C interface, a direct drawing call, the file reader and
 * the decoding of a record.
 */
#include "cardres.h"
#include "composer.h"
#include "filereader.h"
#include "vr7400api.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Must match the logged text exactly, as ignoreMessage compares plain strings in full.
const char* const NotDrawn = "card image not drawn: text needs a GUI application object";
}

// Only a core application object, like the one the C interface creates for a
// host without Qt. Drawing text here would crash the process.
class NoGuiTest : public QObject {
    Q_OBJECT
    QTemporaryDir work;

    // The stem keeps the files of different tests apart in the shared directory; the result is the
    // open parameter naming both.
    QString writeFiles(const QString& stem) {
        const QString text = work.filePath(stem + "-wz.txt");
        const QString photo = work.filePath(stem + "-zp.png");
        CardKit::writeReaderFiles(CardKit::sampleCard(), text, photo, false, 0);
        return fileReaderParam(text, photo);
    }

private slots:
    void initTestCase() {
        CardRes::init();
        QVERIFY(!qobject_cast<QGuiApplication*>(QCoreApplication::instance()));
        // Images load without a GUI object, so the missing template cannot be the cause of the
        // refusals below.
        QVERIFY(!QImage(":/res/cardBoth.png").isNull());
    }

    void fileReaderThroughTheCInterface() {
        const QByteArray param = writeFiles("capi").toUtf8();
        QCOMPARE(VR7400_OpenDevice(16, param.constData()), 0);
        QTest::ignoreMessage(QtWarningMsg, NotDrawn);
        // Reading succeeds even though the picture was not drawn.
        QCOMPARE(VR7400_ReadCard(), 0);
        char name[64] = {};
        // The size passed is one less than the zeroed buffer's, so a terminating zero remains.
        QCOMPARE(VR7400_GetCardInfo(0, name, sizeof name - 1), 0);
        QCOMPARE(QString::fromLocal8Bit(name), CardKit::sampleCard().name);
        QCOMPARE(VR7400_CloseDevice(), 0);
    }

    // Whether text can be drawn is asked first: nothing is loaded or changed.
    void photoUntouched() {
        QImage photo = CardKit::portrait(CardKit::sampleCard());
        const QImage before = photo;
        Composer composer;
        QTest::ignoreMessage(QtWarningMsg, NotDrawn);
        // Called directly, the refusal is an error code; the reads in the other tests still return
        // 0.
        QCOMPARE(composer.drawCardImg(photo), 160);
        QCOMPARE(photo, before);
    }

    void cardImageStaysAsItWas() {
        FileReader reader;
        reader.setCardImg("previous");
        QCOMPARE(reader.openDevice(writeFiles("direct")), 0);
        QTest::ignoreMessage(QtWarningMsg, NotDrawn);
        QCOMPARE(reader.readCard(), 0);
        QCOMPARE(reader.getName(), CardKit::sampleCard().name);
        QVERIFY(!reader.getPicture().isEmpty());
        QCOMPARE(reader.getCardImg(), QString("previous"));
        reader.closeDevice();

        Composer decoding;
        decoding.setDrawCardImgQuality(90);
        const CardKit::SampleCard& card = CardKit::sampleCard();
        QTest::ignoreMessage(QtWarningMsg, NotDrawn);
        QCOMPARE(decoding.parseBaseInfo(CardKit::textBlock(card), CardKit::wltPhoto(card)), 0);
        QVERIFY(!decoding.getPicture().isEmpty());
        QVERIFY(decoding.getCardImg().isEmpty());
    }
};

// Must stay the guiless variant: QTEST_MAIN would create the GUI object whose absence is tested.
QTEST_GUILESS_MAIN(NoGuiTest)
#include "tst_cardimage_nogui.moc"
