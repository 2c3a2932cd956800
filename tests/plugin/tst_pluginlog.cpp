// Lines of the plug-in's log: text from pages and services stays on its one
// line, escaped and bounded, whoever logged it.
#include "logtext.h"
#include "pluginlog.h"

#include <QtTest>

// Checks log escaping at two levels: the function that prepares a piece of outside text, and the
// finished line, which has to hold even when the caller skipped that step. At both, control
// characters are escaped and overlong text is cut, with a note of how many characters were left
// out.
class TestPluginLog : public QObject {
    Q_OBJECT
private slots:
    void loggable_data();
    void loggable();
    void boundedAtLimit();
    void lineEscapesWhatTheCallerLeft();
};

void TestPluginLog::loggable_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");
    QTest::newRow("plain") << "https://crm.example.com"
                           << "https://crm.example.com";
    QTest::newRow("Chinese kept") << "长期 例子.测试"
                                  << "长期 例子.测试";
    QTest::newRow("forged line") << "13800100500\n21:00:00.000 WRN  read card return  0"
                                 << "13800100500\\x0a21:00:00.000 WRN  read card return  0";
    QTest::newRow("carriage return and tab") << "a\r\tb"
                                             << "a\\x0d\\x09b";
    QTest::newRow("terminal escape") << "\x1b[2Jhttps://x.example"
                                     << "\\x1b[2Jhttps://x.example";
    // The explicit length of 5 carries the NUL into the string; without it the text would end at
    // ab.
    QTest::newRow("NUL") << QString::fromUtf16(u"ab\0cd", 5) << "ab\\x00cd";
    QTest::newRow("DEL and C1") << QString::fromUtf16(u"a\u007fb\u0085c") << "a\\x7fb\\x85c";
    // Code points above 0xff take the braced form, since two hex digits cannot hold 2028.
    QTest::newRow("Unicode line separators")
        << QString::fromUtf16(u"a\u2028b\u2029c") << "a\\u{2028}b\\u{2029}c";
    QTest::newRow("backslash kept") << "C:\\pages\\x.html"
                                    << "C:\\pages\\x.html";
}

void TestPluginLog::loggable() {
    QFETCH(QString, text);
    QFETCH(QString, logged);
    QCOMPARE(LogText::loggable(text), logged);
}

void TestPluginLog::boundedAtLimit() {
    const QString big(800 * 1024, QLatin1Char('x'));
    const QString logged = LogText::loggable(big);
    QCOMPARE(
        logged,
        QString(LogText::OutsideTextLimit, QLatin1Char('x')) +
            QStringLiteral("...(%1 more characters)").arg(big.size() - LogText::OutsideTextLimit));
    QCOMPARE(LogText::loggable("abcdef", 6), QString("abcdef"));
    QCOMPARE(LogText::loggable("abcdef", 3), QString("abc...(3 more characters)"));
    // A character outside the BMP is never cut in half.
    const QString emoji = QString::fromUtf16(u"a\U0001F600b");
    // Lengths count UTF-16 units, so this text is four long: a, two surrogates, b. A limit of 2
    // falls between the surrogates, so the cut moves back to 1 and 3 are reported missing.
    QCOMPARE(LogText::loggable(emoji, 2), QString("a...(3 more characters)"));
    QCOMPARE(LogText::loggable(emoji, 3), QString::fromUtf16(u"a\U0001F600...(1 more characters)"));
}

void TestPluginLog::lineEscapesWhatTheCallerLeft() {
    const QString line = PluginLog::line(
        QtWarningMsg, QString::fromUtf16(u"smsc input 1\n21:00:00.000 WRN  x\0y", 34));
    QCOMPARE(line.count('\n'), 1);
    QVERIFY(line.endsWith('\n'));
    QVERIFY(!line.contains(QChar(0)));
    // The first 13 characters are skipped because they hold the time of day and a space, which
    // change from run to run.
    QCOMPARE(line.mid(13), QString("WRN  smsc input 1\\x0a21:00:00.000 WRN  x\\x00y\n"));
    const QString huge = PluginLog::line(QtDebugMsg, QString(1024 * 1024, QLatin1Char('m')));
    // The spare 100 characters leave room for the time, the level and the closing note, which come
    // on top of the limit.
    QVERIFY(huge.size() < LogText::LineLimit + 100);
    QVERIFY(huge.endsWith(
        QStringLiteral("...(%1 more characters)\n").arg(1024 * 1024 - LogText::LineLimit)));
}

QTEST_GUILESS_MAIN(TestPluginLog)
#include "tst_pluginlog.moc"
