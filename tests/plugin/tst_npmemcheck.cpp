// Strings crossing the plug-in boundary, checked once under valgrind: what the
// plug-in hands to the page comes from NPN_MemAlloc and what it receives is
// copied and freed by the right side. The test host checks the ownership
// rules itself (exit status 3); valgrind adds invalid reads, writes and frees.
#include "browserdir.h"

#include <QStandardPaths>
#include <QtTest>

class TestNpMemcheck : public QObject {
    Q_OBJECT
private slots:
    void stringsCrossTheBoundaryCleanly();
};

void TestNpMemcheck::stringsCrossTheBoundaryCleanly() {
    const QString valgrind = QStandardPaths::findExecutable("valgrind");
    QVERIFY2(!valgrind.isEmpty(), "valgrind is not installed (project.sh installs it)");
    BrowserDir browser;
    QVERIFY2(browser.errorString().isEmpty(), qPrintable(browser.errorString()));
    browser.configure("[Plugin]\nreaderType=1\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CARDKIT_SCENARIO", "{}");
    const QStringList steps{"ReadCard()",
                            "Name",
                            "Address",
                            "Picture",
                            "Object.keys",
                            R"(WriteCard("460001234567890", "测试甲乙"))",
                            R"(WriteCard(1.5, "x"))",
                            R"(Name = "张")",
                            "Nothing"};
    const CardKit::ProgramRun run = CardKit::runProgram(
        valgrind,
        QStringList{"--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite",
                    "--keep-debuginfo=yes", "--suppressions=" + QFINDTESTDATA("memcheck.supp"),
                    browser.path("nphost"), "--plugin",
                    QCoreApplication::applicationDirPath() + "/npCardBridge.so"} +
            steps,
        environment, 240000);
    const QString out = QString::fromUtf8(run.out);
    QVERIFY2(run.exitCode == 0, qPrintable(QString::fromUtf8(run.err).right(6000)));
    QVERIFY2(out.contains(QStringLiteral("Name = \"张示例\"\n")), qPrintable(out));
    QVERIFY(out.contains(
        "WriteCard(\"460001234567890\", \"测试甲乙\") = -2\n")); // no SIM on the desk reader
    QVERIFY(out.contains("Name = \"张\" ! IDCardReader.Name is read-only\n"));
}

QTEST_GUILESS_MAIN(TestNpMemcheck)
#include "tst_npmemcheck.moc"
