// cardread and cardbridge as a user at a Chinese desk and one at an English
// desk run them: help, usage errors and settings warnings in the locale's
// language, names, paths and values as they are.
#include "programrun.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// LANGUAGE, LC_ALL and the single categories take precedence over LANG. Left in place, the
// settings of whoever runs the tests would override the locale of the row.
QProcessEnvironment localeEnvironment(const QString& locale) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE"})
        environment.remove(name);
    environment.insert("LANG", locale);
    // The offscreen platform lets a program that loads Qt's GUI part start without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

// Whether the C library knows `locale` (./project.sh test generates both).
bool localeInstalled(const QString& locale) {
    // If the command cannot be started, the output stays empty and the answer is false, so the
    // caller skips its row instead of failing.
    QProcess list;
    list.start("locale", {"-a"});
    list.waitForFinished(10000);
    // The list spells the encoding differently: zh_CN.UTF-8 appears there as zh_CN.utf8. Splitting
    // into lines makes the name match as a whole, not as part of a longer one.
    const QString name = QString(locale).replace("UTF-8", "utf8");
    return QString::fromUtf8(list.readAllStandardOutput()).split('\n').contains(name);
}
} // namespace

class TestLanguages : public QObject {
    Q_OBJECT
private slots:
    void messages_data();
    void messages();
};

// Each program runs in both languages. The absent texts are in the other language, so output that
// mixes the two fails even when the expected text is there.
void TestLanguages::messages_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments"); // CONFIG: a settings file with a mistake
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("expected"); // in standard output and error
    QTest::addColumn<QStringList>("absent");

    const QString zh = "zh_CN.UTF-8";
    const QString en = "en_US.UTF-8";
    QTest::newRow("cardread help, Chinese")
        << zh << "cardread" << QStringList{"--help"} << 0
        << QStringList{"读取读卡器上的中国居民身份证并输出其内容。", "显示此帮助并退出。",
                       "3  未找到读卡器，或此用户无权打开它"}
        << QStringList{"Reads a Chinese resident identity card", "Show this help and exit."};
    QTest::newRow("cardread help, English")
        << en << "cardread" << QStringList{"--help"} << 0
        << QStringList{"Reads a Chinese resident identity card", "Show this help and exit."}
        << QStringList{"读取读卡器上的中国居民身份证"};
    // One run has to report two mistakes: the misspelt key in the settings file, which is only
    // ignored, and the bad --type value, which ends the run with exit code 2.
    QTest::newRow("cardread usage and settings, Chinese")
        << zh << "cardread" << QStringList{"--config", "CONFIG", "--type", "sixteen"} << 2
        << QStringList{"cardread: CONFIG 第 2 行：[cardread] 中的键 Type 被忽略：键名区分大小写，"
                       "请写作 type\n",
                       "cardread: --type sixteen：不是读卡器类型的数字；可用的类型：1 2 16 32 "
                       "64（见 --help）\n"}
        << QStringList{"ignored", "not a reader type number"};
    QTest::newRow("cardread usage and settings, English")
        << en << "cardread" << QStringList{"--config", "CONFIG", "--type", "sixteen"} << 2
        << QStringList{"cardread: CONFIG line 2: key Type in [cardread] ignored: keys are "
                       "case-sensitive, write type\n",
                       "cardread: --type sixteen: not a reader type number; known: 1 2 16 32 "
                       "64 (see --help)\n"}
        << QStringList{"被忽略"};
    // The wording of this error comes from Qt, so the row expects only the option's name and the
    // program's own hint, and rules out Qt's English text.
    QTest::newRow("cardread, Qt's own parser text in Chinese")
        << zh << "cardread" << QStringList{"--frobnicate"} << 2
        << QStringList{"frobnicate", "（见 --help）"} << QStringList{"Unknown option"};
    QTest::newRow("cardbridge help, Chinese")
        << zh << "cardbridge" << QStringList{"--help"} << 0
        << QStringList{"仅在本机上通过 WebSocket 向网页提供身份证读卡器。", "显示版本并退出。"}
        << QStringList{"Serves the identity card reader"};
    QTest::newRow("cardbridge help, English")
        << en << "cardbridge" << QStringList{"--help"} << 0
        << QStringList{"Serves the identity card reader to web pages", "Show the version and exit."}
        << QStringList{"仅在本机上"};
    QTest::newRow("cardbridge usage, Chinese")
        << zh << "cardbridge" << QStringList{"--port", "web"} << 2
        << QStringList{"cardbridge: 不是端口号：web\n"} << QStringList{"no port number"};
    QTest::newRow("cardbridge usage, English")
        << en << "cardbridge" << QStringList{"--port", "web"} << 2
        << QStringList{"cardbridge: no port number: web\n"} << QStringList{"端口号"};
}

void TestLanguages::messages() {
    QFETCH(QString, locale);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);
    // This skips the current row only; rows whose locale is installed still run.
    if (!localeInstalled(locale))
        QSKIP(qPrintable(locale + " is not installed (./project.sh test generates it)"));

    // Each row gets a folder of its own, removed when the function returns.
    QTemporaryDir dir;
    const QString config = QDir::toNativeSeparators(dir.filePath("IDCardReaderConfig.ini"));
    QFile file(config);
    // The key stands on the second line of the file, which is the line number the warnings are
    // expected to name.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("[cardread]\nType=16\n") > 0);
    // Closing writes out what QFile still buffers; the program started below could otherwise find
    // an empty file.
    file.close();
    // The path is known only now, so the rows carry a placeholder. Rows without CONFIG in their
    // arguments stay as they are and never name the file.
    arguments.replaceInStrings("CONFIG", config);

    const CardKit::ProgramRun run =
        CardKit::runProgram(program, arguments, localeEnvironment(locale));
    // Both streams are joined before the search, so a row does not say which of them a text has to
    // appear in.
    const QString output = QString::fromUtf8(run.out + run.err);
    QVERIFY2(run.exitCode == exitCode, qPrintable(output));
    // The loop takes a copy because replace() changes the string in place; the failure message
    // then shows the text with the real path.
    for (QString text : expected)
        QVERIFY2(output.contains(text.replace("CONFIG", config)), qPrintable(text + "\n" + output));
    for (const QString& text : absent)
        QVERIFY2(!output.contains(text), qPrintable(text + "\n" + output));
}

QTEST_GUILESS_MAIN(TestLanguages)
#include "tst_languages.moc"
