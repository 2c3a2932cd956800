// cardread run as a user runs it: under usb-launch with the emulated reader,
// checked by its exit status, its output and its messages on standard error.
#include "programrun.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

QProcessEnvironment userEnvironment(const QString& scenario = QString()) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CARDKIT_SCENARIO", scenario.isEmpty() ? QStringLiteral("{}") : scenario);
    environment.insert("LANG", "C.UTF-8");
    environment.insert("PATH",
                       QCoreApplication::applicationDirPath() + ':' + environment.value("PATH"));
    return environment;
}

// `cardread watch` under usb-launch, read line by line as it prints.
class Watch {
public:
    explicit Watch(const QStringList& arguments) {
        process_.setProcessEnvironment(userEnvironment());
        const QString bin = QCoreApplication::applicationDirPath() + '/';
        process_.start(bin + "usb-launch", QStringList{"--device", "vr7400", "--", bin + "cardread",
                                                       "watch", "--interval", "50"} +
                                               arguments);
    }
    ~Watch() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // The next line, or an empty one after 20 s.
    QString nextLine() {
        QElapsedTimer timer;
        timer.start();
        while (!process_.canReadLine() && timer.elapsed() < 20000 &&
               process_.state() != QProcess::NotRunning)
            process_.waitForReadyRead(100);
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        lines_ << line;
        return line;
    }
    // Unplugging (SIGUSR1) and plugging back (SIGUSR2), done by the launcher.
    void signal(int number) { ::kill(pid_t(process_.processId()), number); }
    int exitCode() {
        process_.waitForFinished(20000);
        return process_.state() == QProcess::NotRunning ? process_.exitCode() : -1;
    }
    QStringList lines() const { return lines_; }

private:
    QProcess process_;
    QStringList lines_;
};

// `command` is a shell command line in which "cardread" names the tool.
Run launch(const QString& command, const QString& scenario = QString()) {
    const CardKit::ProgramRun program = CardKit::runProgram(
        "usb-launch", {"--device", "vr7400", "--", "sh", "-c", command}, userEnvironment(scenario));
    return {program.exitCode, QString::fromUtf8(program.out), QString::fromUtf8(program.err)};
}
} // namespace

class TestCardRead : public QObject {
    Q_OBJECT
private slots:
    void readsTheCardAsText();
    void readsTheCardAsJson();
    void staleFileIsNotThisCardsPhoto();
    void failures_data();
    void failures();
    void answerThenUnplug();
    void simWritesChangeTheCard();
    void malformedImsiSendsNothing();
    void helpExplainsTheCommands();
    void watchFindsTheReaderAgainAfterAReplug();
    void watchPrintsOneJsonObjectPerEvent();
};

void TestCardRead::readsTheCardAsText() {
    const Run run = launch("cardread --type 32");
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QRegularExpression("name +张示例\n")), qPrintable(run.out));
    QVERIFY(run.out.contains(QRegularExpression("nation +汉\n")));
    QVERIFY(run.out.contains(QRegularExpression("SAM id +05.01-7-0000000123-0000000045\n")));
    QVERIFY(run.out.contains(QRegularExpression("raw photo +1024 bytes\n")));
    const QRegularExpressionMatch photo =
        QRegularExpression("photo written to (.*vr7400\\.bmp)\n").match(run.out);
    QVERIFY(photo.hasMatch());
    QCOMPARE(QImage(photo.captured(1)).size(), QSize(102, 126));
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err)); // the library's log stays quiet
}

void TestCardRead::readsTheCardAsJson() {
    const Run run = launch("cardread --json", R"({"card": "longterm"})");
    QCOMPARE(run.exitCode, 0);
    const QJsonObject card = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(card.value("expiredDate").toString(), QString("长期"));
    QCOMPARE(card.value("sexCode").toString(), QString("2"));
    QCOMPARE(card.value("sex").toString(), QString("女"));
    QCOMPARE(QByteArray::fromBase64(card.value("picData").toString().toLatin1()).size(), 1024);
    QCOMPARE(card.value("fpData").toString(), QString());
    QVERIFY(!QImage::fromData(QByteArray::fromBase64(card.value("picture").toString().toLatin1()))
                 .isNull());
    QCOMPARE(card.keys().size(), 16);
}

void TestCardRead::staleFileIsNotThisCardsPhoto() {
    // The USB read leaves a photo file; the file reader writes none, so its
    // read must not present that file as the new card's photo, in text or JSON.
    // A temporary folder of its own: tests running beside it write the same photo file.
    const Run run = launch("export TMPDIR=\"$(mktemp -d)\" && trap 'rm -rf \"$TMPDIR\"' EXIT && "
                           "cardread --type 32 --json && "
                           "cardread --type 16 --param \"$(cardkit-files --card longterm)\" && "
                           "cardread --type 16 --json --param \"$(cardkit-files --card tester)\"");
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QRegularExpression("name +王样\n")), qPrintable(run.out));
    QVERIFY(run.out.contains("no photo file written by this read\n"));
    QVERIFY(run.out.contains(QRegularExpression("photo file *\n")));
    QVERIFY(!run.out.contains("photo written to"));
    // The two JSON objects: the USB read's photo file, then none.
    const QRegularExpression photoFile("\"photoFile\": \"([^\"]*)\"");
    QRegularExpressionMatchIterator matches = photoFile.globalMatch(run.out);
    QVERIFY(matches.hasNext());
    QVERIFY(matches.next().captured(1).endsWith("/vr7400.bmp"));
    QVERIFY(matches.hasNext());
    QCOMPARE(matches.next().captured(1), QString());
    QVERIFY(!matches.hasNext());
}

void TestCardRead::failures_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("no card") << "cardread"
                             << R"({"noCard": true})" << 65
                             << "cardread: reading the card: 65 读卡失败";
    QTest::newRow("another model") << "cardread"
                                   << R"({"hidReader": {"deviceType": "vr7400"}})" << 163
                                   << "cardread: opening reader type 32: 163 不支持的设备";
    QTest::newRow("bad checksum")
        << "cardread"
        << R"({"hidReader": {"fault": "badChecksum", "faultCommand": "3001"}})" << 16
        << "cardread: reading the card: 16 检验和错误";
    QTest::newRow("unplugged")
        << "cardread"
        << R"({"hidReader": {"fault": "unplugAfter", "faultCommand": "2002"}})" << 3
        << "cardread: reading the card: 3 数据传输错误";
    QTest::newRow("watch options elsewhere")
        << "cardread status --events 2"
        << "" << 8
        << "cardread: --interval MS and --events N go with watch (see --help): 8 参数错误";
    QTest::newRow("unknown type") << "cardread --type 99"
                                  << "" << 8 << "cardread: opening reader type 99: 8 参数错误";
    QTest::newRow("unknown command")
        << "cardread frobnicate"
        << "" << 8 << "cardread: unknown command \"frobnicate\" (see --help): 8 参数错误";
    QTest::newRow("SIM on another type") << "cardread --type 16 iccid"
                                         << "" << 163
                                         << "cardread: SIM operations on reader type 16: 163 "
                                            "不支持的设备";
    QTest::newRow("written card is not blank")
        << "cardread blank-check"
        << R"({"hidReader": {"imsi3G": "080910102143658709"}})" << 64
        << "cardread: blank check (64: already written): 64 错误的卡";
    QTest::newRow("blank check that fails")
        << "cardread blank-check"
        << R"({"hidReader": {"fault": "badChecksum", "faultCommand": "0861"}})" << 16
        << "cardread: blank check (64: already written): 16 检验和错误";
}

void TestCardRead::failures() {
    QFETCH(QString, command);
    QFETCH(QString, scenario);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const Run run = launch(command, scenario);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message + '\n'), qPrintable(run.err));
    // A check that could not be made must not read as an answer.
    if (command.contains("blank-check"))
        QCOMPARE(run.out.contains("blank"), exitCode == 64);
}

void TestCardRead::answerThenUnplug() {
    // The reader answers the base message, then vanishes: the card is read
    // whole, and the next command finds no reader.
    QTemporaryDir dir;
    const QString log = dir.filePath("calls.log");
    const Run run = launch(
        QString("cardread --json; "
                "for i in $(seq 500); do grep -qx unplugged '%1' && break; sleep 0.01; done; "
                "cardread status")
            .arg(log),
        QString(
            R"({"callLog": "%1", "hidReader": {"fault": "unplugAfter", "faultCommand": "3001"}})")
            .arg(log));
    const QJsonObject card =
        QJsonDocument::fromJson(run.out.left(run.out.indexOf("}\n") + 1).toUtf8()).object();
    QCOMPARE(card.value("name").toString(), QString("张示例"));
    QCOMPARE(QByteArray::fromBase64(card.value("picData").toString().toLatin1()).size(), 1024);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("cardread: opening reader type 32: 1 端口打开失败\n"),
             qPrintable(run.err));
}

void TestCardRead::simWritesChangeTheCard() {
    // One emulated reader serves every command of the line, so writes persist.
    const Run run = launch("cardread blank-check && "
                           "cardread write-imsi 460001234567890 460001234567891 && "
                           "cardread write-smsc +8613800100500 && "
                           "cardread iccid && cardread imsi --json && cardread blank-check");
    QCOMPARE(run.exitCode, 64);
    QVERIFY(run.out.contains(QRegularExpression("blank +yes\n")));
    QVERIFY(run.out.contains(QRegularExpression("ICCID +89860012345678901234\n")));
    QVERIFY(run.out.contains("\"imsi2G\": \"084906002143658709\""));
    QVERIFY(run.out.contains("\"imsi3G\": \"084906002143658719\""));
    QVERIFY(run.out.contains(QRegularExpression("blank +no\n")));
}

void TestCardRead::malformedImsiSendsNothing() {
    QTemporaryDir dir;
    const QString log = dir.filePath("calls.log");
    const Run run = launch("cardread write-imsi 460001234567890 4600012345678g1",
                           QString(R"({"callLog": "%1"})").arg(log));
    QCOMPARE(run.exitCode, 8);
    QVERIFY(run.err.contains("cardread: writing the IMSI (15 digits each): 8 参数错误\n"));
    QFile calls(log);
    QVERIFY(calls.open(QIODevice::ReadOnly));
    const QString sent = QString::fromUtf8(calls.readAll());
    QVERIFY2(sent.startsWith("ReadCommand 09 01"), qPrintable(sent)); // the open's model check
    QVERIFY2(!sent.contains("ReadCommand 08 62"), qPrintable(sent));
}

void TestCardRead::helpExplainsTheCommands() {
    const Run run = launch("cardread --help");
    QCOMPARE(run.exitCode, 0);
    for (const char* word : {"--type", "--param", "--json", "write-imsi", "write-smsc",
                             "blank-check", "watch", "--interval", "Exit status", "udev"})
        QVERIFY2(run.out.contains(word), word);
}

void TestCardRead::watchFindsTheReaderAgainAfterAReplug() {
    const QString time = "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d ";
    const QRegularExpression connected(time + "reader connected$");
    const QRegularExpression card(time + "card 110101199003070011 张示例$");
    Watch watch({"--events", "5"});
    QVERIFY(connected.match(watch.nextLine()).hasMatch());
    QVERIFY(card.match(watch.nextLine()).hasMatch());
    // The card stays on the reader: no more lines until the reader goes.
    watch.signal(SIGUSR1);
    QVERIFY(
        QRegularExpression(time + "reader lost: [23] \\S+$").match(watch.nextLine()).hasMatch());
    watch.signal(SIGUSR2);
    QVERIFY(connected.match(watch.nextLine()).hasMatch());
    QVERIFY(card.match(watch.nextLine()).hasMatch());
    QCOMPARE(watch.exitCode(), 0);
    QVERIFY2(watch.lines().size() == 5, qPrintable(watch.lines().join('\n')));
}

void TestCardRead::watchPrintsOneJsonObjectPerEvent() {
    Watch watch({"--events", "2", "--json"});
    const QJsonObject first = QJsonDocument::fromJson(watch.nextLine().toUtf8()).object();
    const QJsonObject second = QJsonDocument::fromJson(watch.nextLine().toUtf8()).object();
    QCOMPARE(watch.exitCode(), 0);
    QCOMPARE(first.value("event").toString(), QString("connected"));
    QCOMPARE(second.value("event").toString(), QString("card"));
    const QJsonObject card = second.value("card").toObject();
    QCOMPARE(card.value("name").toString(), QString("张示例"));
    QCOMPARE(card.keys().size(), 16);
    QVERIFY(!QDateTime::fromString(second.value("time").toString(), Qt::ISODate).isNull());
}

QTEST_GUILESS_MAIN(TestCardRead)
#include "tst_cardread.moc"
