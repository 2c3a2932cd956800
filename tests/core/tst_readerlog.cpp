/*
 * Checks that log lines from the library carry one of its two logging categories, so that filter
 * rules can silence them without touching the host program's own lines. A test installs a message
 * handler that appends to one shared list, provokes a fixed series of opens with bad parameters,
 * puts the previous handler back and then examines the list. Filter rules and list are global to
 * the process, so cleanup() resets both after each test.
 */
#include "filereader.h"
#include "vr7400api.h"

#include <QtTest>

#include <mutex>

namespace {
struct Line {
    QString category;
    QtMsgType type;
    QString text;
};

QList<Line>& logged() {
    static QList<Line> lines;
    return lines;
}
std::mutex logMutex;
void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::lock_guard<std::mutex> lock(logMutex);
    // The category is copied into a string because the context and its pointers need not outlive
    // this call.
    logged() << Line{QString::fromLatin1(context.category), type, text};
}

QString dump(const QList<Line>& lines) {
    QStringList shown;
    for (const Line& line : lines)
        shown << line.category + ": " + line.text;
    return shown.join('\n');
}

// Reader kinds that log at several levels from several parts of the library:
// a bad parameter, a missing device or library, a refused service address.
void openEveryKind() {
    // libraryLinesCarryItsCategory() searches for the line that names type 99, so that value has
    // to stay in the list.
    for (int type : {1, 2, 16, 32, 64, 99}) {
        VR7400_OpenDevice(type, R"({"port":-1,"cmsUrl":"http://x","wzFileName":"/nonexistent"})");
        // Closes even after a refused open, so that no type can leave a reader open for the next
        // one.
        VR7400_CloseDevice();
    }
    FileReader reader;
    reader.openDevice(QStringLiteral("not JSON"));
}
} // namespace

// The library logs under its own categories, so that a program embedding it
// can turn them off and keep its own lines.
class ReaderLogTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        QLoggingCategory::setFilterRules(QString());
        logged().clear();
    }

    void libraryLinesCarryItsCategory() {
        const QtMessageHandler previous = qInstallMessageHandler(record);
        openEveryKind();
        qInstallMessageHandler(previous);

        const QList<Line> lines = logged();
        QVERIFY2(lines.size() > 5, qPrintable(dump(lines)));
        bool warned = false;
        for (const Line& line : lines) {
            QVERIFY2(line.category == QLatin1String("vr7400reader") ||
                         line.category == QLatin1String("vr7400reader.carddata"),
                     qPrintable(dump(lines)));
            warned = warned || line.type == QtWarningMsg || line.type == QtCriticalMsg;
        }
        QVERIFY2(warned, qPrintable(dump(lines)));
        // The text is the one the library always wrote.
        const auto open = std::find_if(lines.begin(), lines.end(), [](const Line& line) {
            return line.text.startsWith(QLatin1String("open device type 99, param "));
        });
        QVERIFY(open != lines.end());
        QCOMPARE(open->type, QtDebugMsg);
    }

    void programTurnsTheLibraryOffAndKeepsItsOwnLines_data() {
        QTest::addColumn<QString>("rules");
        QTest::newRow("both categories") << "vr7400reader*=false";
        QTest::newRow("each by name") << "vr7400reader=false\nvr7400reader.carddata=false";
    }
    void programTurnsTheLibraryOffAndKeepsItsOwnLines() {
        QFETCH(QString, rules);
        QLoggingCategory::setFilterRules(rules);
        const QtMessageHandler previous = qInstallMessageHandler(record);
        // This line and the one after openEveryKind() belong to the default category. Exactly
        // these two may arrive, in this order; one leaked library line would already make the
        // count 3.
        qDebug("program line before");
        openEveryKind();
        qWarning("program line after");
        qInstallMessageHandler(previous);

        const QList<Line> lines = logged();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0).text, QStringLiteral("program line before"));
        QCOMPARE(lines.at(1).text, QStringLiteral("program line after"));
    }

    // Debug off for the library only: its warnings still arrive.
    void levelsFilterAlike() {
        // The .debug suffix limits the rule to that one level of the category; its warning and
        // critical lines stay enabled.
        QLoggingCategory::setFilterRules(QStringLiteral("vr7400reader.debug=false"));
        const QtMessageHandler previous = qInstallMessageHandler(record);
        qDebug("program debug line");
        openEveryKind();
        qInstallMessageHandler(previous);

        const QList<Line> lines = logged();
        // More than one line means that something from the library arrived besides the program's
        // own debug line, which mid(1) skips below.
        QVERIFY2(lines.size() > 1, qPrintable(dump(lines)));
        QCOMPARE(lines.at(0).text, QStringLiteral("program debug line"));
        for (const Line& line : lines.mid(1))
            QVERIFY2(line.type != QtDebugMsg, qPrintable(dump(lines)));
    }
};

QTEST_GUILESS_MAIN(ReaderLogTest)
#include "tst_readerlog.moc"
