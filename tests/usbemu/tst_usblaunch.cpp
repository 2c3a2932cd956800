// usb-launch runs a command with emulated devices present and cleans up after it.
#include <QtTest>

#include <csignal>

// Runs the usb-launch program as a child process and checks its exit code, its output and what it
// leaves behind. Most cases let it start usbemu-probe, which does one write and one read on the
// emulated device and reports the result through its own exit code and a line of hex. Both
// programs are looked up beside this test program. The last test sends a signal while the command
// is running and checks that the testbed directory disappears.
class TestUsbLaunch : public QObject {
    Q_OBJECT

    static QString binary(const QString& name) {
        return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    }
    // The "--" ends the launcher's own options, so that options of the command, such as the -c of
    // sh, are not taken for them.
    static QStringList launch(const QStringList& options, const QStringList& command) {
        return options + QStringList{QStringLiteral("--")} + command;
    }

private slots:
    void childTalksToTheDevice_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");
        // The probe writes the three bytes 01 02 a0, reads them back and prints them as one line
        // of hex.
        QTest::newRow("echo") << QString() << 0 << QByteArray("0102a0\n");
        // With no reply, the probe's read runs into its two-second timeout. It then exits with 3
        // and prints nothing, and the launcher passes the 3 on.
        QTest::newRow("silent by scenario")
            << QStringLiteral("{\"echo\": {\"silent\": true}}") << 3 << QByteArray();
    }
    void childTalksToTheDevice() {
        QFETCH(QString, scenario);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);
        QProcess launcher;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CARDKIT_SCENARIO"), scenario);
        launcher.setProcessEnvironment(environment);
        launcher.start(binary("usb-launch"), launch({"--device", "echo"}, {binary("usbemu-probe"),
                                                                           "1209:0001", "0102a0"}));
        QVERIFY(launcher.waitForFinished(20000));
        QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.exitCode(), exitCode);
        QCOMPARE(launcher.readAllStandardOutput(), output);
    }

    // The shared reader's device answers its device-type command in one whole packet.
    void sharedReaderModelIsLaunchable() {
        QProcess launcher;
        launcher.start(binary("usb-launch"),
                       launch({"--device", "shared-reader"},
                              {binary("usbemu-probe"), "5000:0500", "aaaaaa9669000309010b"}));
        QVERIFY(launcher.waitForFinished(20000));
        QCOMPARE(launcher.exitCode(), 0);
        const QByteArray reply = launcher.readAllStandardOutput().trimmed();
        QCOMPARE(reply.size(), 128); // 64 bytes as hex
        // The reply is compared as hex text, so the ASCII model name is converted with toHex() as
        // well. Only the beginning is fixed; the size check covers the rest.
        QVERIFY2(reply.startsWith("aaaaaa9669000e000090" + QByteArray("VR7400-SR").toHex()), reply);
    }

    void exitCodes_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        // The command's own code comes through unchanged, while 127 stands for the cases in which
        // the launcher could not run a command at all.
        QTest::newRow("child's code") << launch({}, {"sh", "-c", "exit 7"}) << 7;
        QTest::newRow("unknown model") << launch({"--device", "nosuch"}, {"true"}) << 127;
        QTest::newRow("missing command") << QStringList{"--device", "echo"} << 127;
        QTest::newRow("command not found") << launch({}, {binary("no-such-program")}) << 127;
    }
    void exitCodes() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QProcess launcher;
        launcher.start(binary("usb-launch"), arguments);
        QVERIFY(launcher.waitForFinished(20000));
        QCOMPARE(launcher.exitCode(), exitCode);
    }

    void terminationReachesTheChildAndRemovesTheTestbed() {
        QProcess launcher;
        // The shell prints the testbed directory and then replaces itself with sleep through exec.
        // The child that the launcher started is thus the sleeping process itself, with no shell
        // in between when the signal is passed on.
        launcher.start(
            binary("usb-launch"),
            launch({"--device", "echo"}, {"sh", "-c", "echo \"$UMOCKDEV_DIR\"; exec sleep 60"}));
        // The line shows that the child is running and the testbed exists; a signal sent earlier
        // would test something else.
        QTRY_VERIFY_WITH_TIMEOUT(launcher.canReadLine(), 10000);
        const QString testbed = QString::fromLocal8Bit(launcher.readLine().trimmed());
        QVERIFY(!testbed.isEmpty());
        QVERIFY(QFileInfo(testbed).isDir());
        ::kill(pid_t(launcher.processId()), SIGTERM);
        QVERIFY(launcher.waitForFinished(10000));
        // The launcher has to catch the signal, clean up and exit by itself; dying from the signal
        // would show as CrashExit. The code follows the shell convention, 128 + 15 = 143.
        QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.exitCode(), 128 + SIGTERM);
        QVERIFY(!QFileInfo::exists(testbed));
    }
};

QTEST_GUILESS_MAIN(TestUsbLaunch)
#include "tst_usblaunch.moc"
