/*
 * Starts the cardread program as a separate process and judges it by its exit status and the JPEG
 * file it writes. The data rows choose the reader, its input and whether a watermark is asked for;
 * one test function then runs each row and looks for violet on the front face. Usage errors are
 * checked by exit status, and for one of them also by the absence of an output file.
 */
#include "programrun.h"
#include "samplecards.h"
#include "scenario.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// cardread --card-image, run the way a user runs it on a machine without a
// display and without any Qt platform chosen.
class CardreadImageTest : public QObject {
    Q_OBJECT
    QTemporaryDir temp;

    // Starts from the current environment and removes the variables that would lend the program a
    // display or a platform, so a setting on the developer's machine cannot hide a failure. The
    // scenario variable is added only when a row supplies one.
    int cardread(const QStringList& arguments, const QString& scenario = QString()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.insert("TMPDIR", temp.path());
        if (!scenario.isEmpty())
            env.insert(CardKit::ScenarioVariable, scenario);
        return CardKit::runProgram("cardread", arguments, env).exitCode;
    }

    // Writes the sample card's two input files and returns the JSON open parameter that names
    // them.
    QString writeFiles(const QString& card) {
        const QString text = temp.filePath(card + "-wz.txt");
        const QString photo = temp.filePath(card + "-zp.png");
        CardKit::writeReaderFiles(CardKit::sampleCard(card), text, photo, false, 0);
        return QString::fromUtf8(
            QJsonDocument(QJsonObject{{"wzFileName", text}, {"zpFileName", photo}})
                .toJson(QJsonDocument::Compact));
    }

private slots:
    // The files are written while the table is being built, so they exist before the first row
    // runs.
    void writesTheCardImage_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("watermark");
        QTest::newRow("file reader")
            << QStringList{"--type", "16", "--param", writeFiles("tester")} << QString() << false;
        QTest::newRow("file reader, built-in watermark")
            << QStringList{"--type",      "16",          "--param", writeFiles("longterm"),
                           "--watermark", ":/res/wm.png"}
            << QString() << true;
        // Composed from the decoded photo: composing switched on by cardread.
        QTest::newRow("sdtapi reader") << QStringList{"--type", "1", "--param", R"({"port":-1})"}
                                       << R"({"card":"tester"})" << false;
    }

    void writesTheCardImage() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, scenario);
        QFETCH(bool, watermark);
        // The row's name becomes the file name, so a row cannot pass on the image of another.
        const QString file = temp.filePath(QTest::currentDataTag() + QString(".jpg"));
        QCOMPARE(cardread(QStringList{"--card-image", file} + arguments, scenario), 0);
        const QImage image(file, "JPEG");
        QCOMPARE(image.size(), QSize(338, 437));
        // The watermark's violet (red about as strong as green, unlike the
        // template's blue labels) on the upper left of the front face.
        int violet = 0;
        // The area has 100 x 60 = 6000 pixels; a marked card needs more than 300 violet ones, an
        // unmarked one must stay below 30.
        for (int y = 20; y < 80; ++y)
            for (int x = 20; x < 120; ++x) {
                const QColor c = image.pixelColor(x, y);
                // Violet (125, 110, 240) counts: blue leads green by 130, and red 125 is at least
                // 105. A blue such as (30, 60, 120) leads by 60 but fails on red, 30 against 55.
                violet += c.blue() - c.green() > 25 && c.red() >= c.green() - 5 ? 1 : 0;
            }
        QVERIFY2(watermark ? violet > 300 : violet < 30, qPrintable(QString::number(violet)));
    }

    void optionsOutsideAReadAreRefused() {
        // Exit status 2: a usage error.
        QCOMPARE(cardread({"--watermark", ":/res/wm.png"}), 2);
        QCOMPARE(cardread({"status", "--card-image", temp.filePath("x.jpg")}), 2);
        // The refusal must come before anything is written.
        QVERIFY(!QFile::exists(temp.filePath("x.jpg")));
    }
};

// The test itself just loads images and needs no display either.
QTEST_GUILESS_MAIN(CardreadImageTest)
#include "tst_cardreadimage.moc"
