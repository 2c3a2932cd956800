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
// Runs the cardread tool as a child process and judges it by its exit status and by what it
// prints. For a command that ends by itself, launch() hands a shell line to usb-launch, waits for
// it and returns a Run that the test matches against literals and patterns. The watch command
// needs signals between its lines, so Watch keeps its process open and reads it step by step. Both
// take their environment from userEnvironment(), which carries the JSON scenario for the emulated
// reader. Slots ending in _data fill the table for the slot of the same name.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// An empty scenario becomes the JSON object {}, so table rows may leave it as an empty string. The
// rest of the environment is inherited.
QProcessEnvironment userEnvironment(const QString& scenario = QString()) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CARDKIT_SCENARIO", scenario.isEmpty() ? QStringLiteral("{}") : scenario);
    // Output is decoded as UTF-8 and matched against Chinese text, so a UTF-8 locale replaces
    // whatever LANG the test run inherited.
    environment.insert("LANG", "C.UTF-8");
    // The test's own folder comes first, so the shell finds the cardread and cardkit-files lying
    // beside the test before installed ones. The old PATH stays behind it for grep, seq, mktemp
    // and the like.
    environment.insert("PATH",
                       QCoreApplication::applicationDirPath() + ':' + environment.value("PATH"));
    return environment;
}

// `cardread watch` under usb-launch, read line by line as it prints.
class Watch {
public:
    // Started without a shell in between: processId() is then usb-launch itself, the process that
    // must get the signals. The caller's arguments follow the fixed ones, so cardread sees watch
    // --interval 50 --events 5, for example.
    explicit Watch(const QStringList& arguments) {
        process_.setProcessEnvironment(userEnvironment());
        const QString bin = QCoreApplication::applicationDirPath() + '/';
        process_.start(bin + "usb-launch", QStringList{"--device", "vr7400", "--", bin + "cardread",
                                                       "watch", "--interval", "50"} +
                                               arguments);
    }
    // A failed QVERIFY returns from the test in the middle, with the tool still running. Killing
    // and reaping it here keeps it from outliving the test.
    ~Watch() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // The next line, or an empty one after 20 s.
    QString nextLine() {
        // No event loop runs during the wait, so waitForReadyRead is what moves bytes from the
        // pipe into the buffer. The 100 ms slices let the loop look again at the clock and at the
        // process state. Complete lines already buffered are still handed out one per call after
        // the process has ended.
        QElapsedTimer timer;
        timer.start();
        while (!process_.canReadLine() && timer.elapsed() < 20000 &&
               process_.state() != QProcess::NotRunning)
            process_.waitForReadyRead(100);
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        // Each call adds one entry, the empty result of a time-out included.
        lines_ << line;
        return line;
    }
    // Unplugging (SIGUSR1) and plugging back (SIGUSR2), done by the launcher.
    void signal(int number) { ::kill(pid_t(process_.processId()), number); }
    int exitCode() {
        // The state is tested and not the result of waitForFinished, which is also false when the
        // process had already ended before the call. The -1 cannot be mistaken for a real exit
        // status, which lies in 0 to 255.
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
    // One usb-launch wraps the whole shell line, so commands joined with && or ; talk to the same
    // emulated reader and see each other's changes. The exit code is the shell's, normally that of
    // the last command run.
    const CardKit::ProgramRun program = CardKit::runProgram(
        "usb-launch", {"--device", "vr7400", "--", "sh", "-c", command}, userEnvironment(scenario));
    return {program.exitCode, QString::fromUtf8(program.out), QString::fromUtf8(program.err)};
}
} // namespace

// Qt Test runs these slots in the order declared. There are no init or cleanup slots: a test that
// needs files makes its own temporary folder.
class TestCardRead : public QObject {
    Q_OBJECT
private slots:
    void readsTheCardAsText();
    void readsTheCardAsJson();
    void readsOtherKinds_data();
    void readsOtherKinds();
    void staleFileIsNotThisCardsPhoto();
    void failures_data();
    void failures();
    void settingsMistakes_data();
    void settingsMistakes();
    void answerThenUnplug();
    void simWritesChangeTheCard();
    void malformedImsiSendsNothing();
    void helpExplainsTheCommands();
    void versionAndVerbose();
    void plantedPhotoFileIsNotClaimed();
    void cardImageNeverThroughALink();
    void watchFindsTheReaderAgainAfterAReplug();
    void watchPrintsOneJsonObjectPerEvent();
};

// The patterns allow any number of spaces between label and value, and the newline at the end
// keeps a longer value from passing.
void TestCardRead::readsTheCardAsText() {
    const Run run = launch("cardread --type 32");
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QRegularExpression("name +张示例\n")), qPrintable(run.out));
    QVERIFY(run.out.contains(QRegularExpression("nation +汉\n")));
    QVERIFY(run.out.contains(QRegularExpression("SAM id +05.01-7-0000000123-0000000045\n")));
    QVERIFY(run.out.contains(QRegularExpression("raw photo +1024 bytes\n")));
    // The path is taken from the tool's own message and opened after the tool has ended, so the
    // file must really exist and hold a picture of the stated size.
    const QRegularExpressionMatch photo =
        QRegularExpression("photo written to (.*vr7400\\.bmp)\n").match(run.out);
    QVERIFY(photo.hasMatch());
    QCOMPARE(QImage(photo.captured(1)).size(), QSize(102, 126));
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err)); // the library's log stays quiet
}

// The scenario's card has a word in place of an expiry date, which must come through as text and
// not be forced into a date.
void TestCardRead::readsTheCardAsJson() {
    const Run run = launch("cardread --json", R"({"card": "longterm"})");
    QCOMPARE(run.exitCode, 0);
    const QJsonObject card = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(card.value("expiredDate").toString(), QString("长期"));
    QCOMPARE(card.value("sexCode").toString(), QString("2"));
    QCOMPARE(card.value("sex").toString(), QString("女"));
    // Base64 is undone before counting: the 1024 raw bytes take 1368 characters in the JSON. The
    // picture key, checked further down, holds an encoded image file instead, which QImage must be
    // able to load.
    QCOMPARE(QByteArray::fromBase64(card.value("picData").toString().toLatin1()).size(), 1024);
    // A missing key would also read as an empty string here. The count of 16 keys at the end is
    // what notices a dropped or added one.
    QCOMPARE(card.value("fpData").toString(), QString());
    QVERIFY(!QImage::fromData(QByteArray::fromBase64(card.value("picture").toString().toLatin1()))
                 .isNull());
    QCOMPARE(card.keys().size(), 16);
}

// A foreigner's card and a permit from the emulated maker's reader: their own
// keys, and none of another field's text where the card has no such field.
void TestCardRead::readsOtherKinds_data() {
    // card is the name put into the scenario, expected holds the JSON keys to compare, and
    // textLine is a regular expression for the text output, so its special characters need
    // escaping.
    QTest::addColumn<QString>("card");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<QString>("textLine");
    QTest::newRow("foreigner") << "foreigner"
                               << QJsonObject{{"cardKind", "I"},
                                              {"name", "文示例"},
                                              {"englishName", "EXAMPLEMAN JONATHAN FREDERICK"},
                                              {"cardNo", "CAN310086041201"},
                                              {"nationality", "CAN"},
                                              {"sexCode", "1"},
                                              {"born", "19860412"},
                                              {"effectedDate", "20180601"},
                                              {"expiredDate", "20280531"},
                                              {"cardVersion", "01"},
                                              {"authorityCode", "1500"},
                                              {"nation", ""},
                                              {"nationCode", ""},
                                              {"address", ""},
                                              {"issuedAt", ""}}
                               << "English name +EXAMPLEMAN JONATHAN FREDERICK\n";
    // Only the keys listed are compared; others in the record are not looked at. The empty ones
    // are fields that must not show another field's text for this kind of card.
    QTest::newRow("permit") << "permit" << QJsonObject{{"cardKind", "J"},
                                                       {"name", "陈示港"},
                                                       {"passNumber", "H12345678"},
                                                       {"issueCount", "01"},
                                                       {"sexCode", "2"},
                                                       {"born", "19920815"},
                                                       {"nation", ""},
                                                       {"nationCode", ""},
                                                       {"issuedAt", "深圳市公安局福田分局"}}
                            << "pass number +H12345678\n";
}

// Each row is read twice from the same scenario, once per output form, so that both forms are held
// to the same card.
void TestCardRead::readsOtherKinds() {
    QFETCH(QString, card);
    QFETCH(QJsonObject, expected);
    QFETCH(QString, textLine);
    const QString scenario = QStringLiteral(R"({"card": "%1"})").arg(card);
    const Run json = launch("cardread --json", scenario);
    QCOMPARE(json.exitCode, 0);
    const QJsonObject record = QJsonDocument::fromJson(json.out.toUtf8()).object();
    // Key and value are joined so that a mismatch names its key, as in "nation=汉" against
    // "nation=". A key missing from the record reads as empty, so an expected empty value accepts
    // both.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QCOMPARE(it.key() + '=' + record.value(it.key()).toString(),
                 it.key() + '=' + it.value().toString());
    const Run text = launch("cardread", scenario);
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.contains(QRegularExpression(textLine)), qPrintable(text.out));
    QVERIFY(text.out.contains(QRegularExpression("card kind +" + expected["cardKind"].toString())));
}

// Three reads share one folder: USB as JSON, then two file reads, the first as text and the second
// as JSON. The trap removes the folder even when a read fails and the && chain stops early.
void TestCardRead::staleFileIsNotThisCardsPhoto() {
    // The USB read leaves a photo file; the file reader writes none, so its
    // read must not present that file as the new card's photo, in text or JSON.
    // A temporary folder of its own: tests running beside it write the same photo file.
    const Run run = launch("export TMPDIR=\"$(mktemp -d)\" && trap 'rm -rf \"$TMPDIR\"' EXIT && "
                           "cardread --type 32 --json && "
                           "cardread --type 16 --param \"$(cardkit-files --card longterm)\" && "
                           "cardread --type 16 --json --param \"$(cardkit-files --card tester)\"");
    // Zero here means that all three reads succeeded, since && would otherwise end the line with
    // the failing command's status.
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QRegularExpression("name +王样\n")), qPrintable(run.out));
    QVERIFY(run.out.contains("no photo file written by this read\n"));
    // Nothing but spaces may follow the label, which is how an empty value looks in the text form.
    QVERIFY(run.out.contains(QRegularExpression("photo file *\n")));
    QVERIFY(!run.out.contains("photo written to"));
    // The two JSON objects: the USB read's photo file, then none.
    const QRegularExpression photoFile("\"photoFile\": \"([^\"]*)\"");
    // Matches come in the order of the output. The text read in the middle prints no quoted key,
    // so there must be exactly two: a path ending in /vr7400.bmp, then an empty string.
    QRegularExpressionMatchIterator matches = photoFile.globalMatch(run.out);
    QVERIFY(matches.hasNext());
    QVERIFY(matches.next().captured(1).endsWith("/vr7400.bmp"));
    QVERIFY(matches.hasNext());
    QCOMPARE(matches.next().captured(1), QString());
    QVERIFY(!matches.hasNext());
}

// In these rows exit status 1 means that opening the reader or an operation on it failed, 2 a
// mistake in the command line, 4 no card and 5 a SIM card that is written already. Where the
// message ends in parentheses with a number, that number is the code failures() looks for in the
// JSON form.
void TestCardRead::failures_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("no card") << "cardread"
                             << R"({"noCard": true})" << 4
                             << "cardread: reading the card: no card on the reader (65 读卡失败)";
    // No --type is given, yet the message names type 32: that is the type opened by default.
    QTest::newRow("another model")
        << "cardread"
        << R"({"hidReader": {"deviceType": "vr7400"}})" << 1
        << "cardread: opening reader type 32: the device does not support this (163 不支持的设备)";
    // The fault is tied to one command, 3001, so opening still works and the message must name the
    // reading step.
    QTest::newRow("bad checksum")
        << "cardread"
        << R"({"hidReader": {"fault": "badChecksum", "faultCommand": "3001"}})" << 1
        << "cardread: reading the card: the reader's answer had a bad checksum (16 检验和错误)";
    // The reader goes after command 2002, too early for the card to be read. In answerThenUnplug
    // it goes after 3001, and the same read succeeds.
    QTest::newRow("unplugged")
        << "cardread"
        << R"({"hidReader": {"fault": "unplugAfter", "faultCommand": "2002"}})" << 1
        << "cardread: reading the card: the transfer to or from the reader failed (was it "
           "unplugged?) (3 数据传输错误)";
    // The rows from here to "parameter not JSON" carry no numbered code in their message.
    // failures() expects code 8 for them.
    QTest::newRow("watch options elsewhere")
        << "cardread status --events 2"
        << "" << 2 << "cardread: --interval MS and --events N go with watch (see --help)";
    QTest::newRow("unknown type")
        << "cardread --type 99"
        << "" << 2 << "cardread: --type 99: unknown reader type; known: 1 2 16 32 64 (see --help)";
    QTest::newRow("type not a number")
        << "cardread --type sixteen"
        << "" << 2
        << "cardread: --type sixteen: not a reader type number; known: 1 2 16 32 64 (see --help)";
    QTest::newRow("unknown command")
        << "cardread frobnicate"
        << "" << 2 << "cardread: unknown command \"frobnicate\" (see --help)";
    QTest::newRow("unknown option") << "cardread --frobnicate"
                                    << "" << 2 << "cardread: Unknown option 'frobnicate'. (see --help)";
    // The parameter is 13 characters long, brace and both quotes included, so offset 13 is its
    // end, where the parser ran out of text.
    QTest::newRow("parameter not JSON")
        << "cardread --type 16 --param '{\"wzFileName\"'"
        << "" << 2 << "cardread: --param is not JSON: unterminated string at offset 13";
    // Status 1 and not 2: the command line is well formed, but this reader type does not offer SIM
    // operations.
    QTest::newRow("SIM on another type")
        << "cardread --type 16 iccid"
        << "" << 1
        << "cardread: SIM operations on reader type 16: the device does not support this (163 "
           "不支持的设备)";
    // Status 5 is an answer and not a failure: the check was made and the card is not blank. The
    // next row breaks the check itself, which must give status 1 and no answer.
    QTest::newRow("written card is not blank")
        << "cardread blank-check"
        << R"({"hidReader": {"imsi3G": "080910102143658709"}})" << 5
        << "cardread: blank check: the SIM card is written already (64 错误的卡)";
    QTest::newRow("blank check that fails")
        << "cardread blank-check"
        << R"({"hidReader": {"fault": "badChecksum", "faultCommand": "0861"}})" << 1
        << "cardread: blank check: the reader's answer had a bad checksum (16 检验和错误)";
}

void TestCardRead::failures() {
    QFETCH(QString, command);
    QFETCH(QString, scenario);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const Run run = launch(command, scenario);
    QCOMPARE(run.exitCode, exitCode);
    // The newline is part of the comparison, so the tool may not add anything after the expected
    // message.
    QVERIFY2(run.err.contains(message + '\n'), qPrintable(run.err));
    // A check that could not be made must not read as an answer.
    if (command.contains("blank-check"))
        QCOMPARE(run.out.contains("blank"), exitCode == 5);

    // The same as one JSON object on standard output, and nothing on standard error.
    // (Not for the unplug, whose moment the emulator does not pin down run by run.)
    if (scenario.contains("unplugAfter"))
        return;
    // Appending the option works because each row's command is a single cardread call. A row
    // ending in another shell command would hand --json to that one.
    const Run json = launch(command + " --json", scenario);
    QCOMPARE(json.exitCode, exitCode);
    const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
    // A completed blank check reports its answer under blank; the other rows carry ok, cause, code
    // and message.
    if (exitCode == 5) {
        QCOMPARE(object.value("blank"), QJsonValue(false));
    } else {
        QCOMPARE(object.value("ok"), QJsonValue(false));
        // Splits the expected text into cause and code: "cardread: reading the card: no card on
        // the reader (65 读卡失败)" gives "reading the card: no card on the reader" and 65. The
        // optional last group wants digits after the parenthesis, so a closing "(see --help)"
        // stays part of the cause.
        const QRegularExpressionMatch parts =
            QRegularExpression(R"(^cardread: (.*?)(?: \((\d+) (.*)\))?$)").match(message);
        QVERIFY(parts.hasMatch());
        QVERIFY2(object.value("cause").toString() == parts.captured(1), qPrintable(json.out));
        // An empty second capture means that the message had no number, and the JSON must then say
        // 8.
        QCOMPARE(object.value("code").toInt(), parts.captured(2).isEmpty() ? 8 : parts.captured(2).toInt());
        QVERIFY(!object.value("message").toString().isEmpty());
    }
    QVERIFY2(json.err.isEmpty(), qPrintable(json.err));
}

void TestCardRead::settingsMistakes_data() {
    QTest::addColumn<QByteArray>("file"); // the --config file, FILE in `lines` its whole path
    QTest::addColumn<int>("exitCode");    // 0: the mistake was skipped, the USB reader read
    QTest::addColumn<QStringList>("lines");
    QString utf16 = QStringLiteral("[cardread]\ntype=16\n");
    // The bytes FF FE are the little-endian byte order mark. utf16() gives units in the machine's
    // own order, so mark and text agree on a little-endian machine. The 19 characters take two
    // bytes each, 40 bytes with the mark.
    QByteArray utf16Bytes("\xff\xfe");
    utf16Bytes.append(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2);
    QTest::newRow("UTF-16") << utf16Bytes << 0
                            << QStringList{"cardread: FILE is UTF-16 text: its settings are "
                                           "ignored; save it as UTF-8"};
    // A lone E9 byte followed by a newline is not valid UTF-8. It stands in a comment, yet the
    // whole file is ignored and not just that line.
    QTest::newRow("not UTF-8") << QByteArray("[cardread]\ntype=16 ; caf\xe9\n") << 0
                               << QStringList{"cardread: FILE is not UTF-8 text: its settings "
                                              "are ignored; save it as UTF-8"};
    QTest::newRow("key in the wrong case")
        << QByteArray("[cardread]\nType=16\n") << 0
        << QStringList{"cardread: FILE line 2: key Type in [cardread] ignored: keys are "
                       "case-sensitive, write type"};
    // One mistake gives two messages, for the group and for the key inside it. Their order
    // matters, as the lists are compared entry by entry.
    QTest::newRow("group in the wrong case")
        << QByteArray("[CardRead]\ntype=16\n") << 0
        << QStringList{"cardread: FILE line 1: group [CardRead] ignored: group names are "
                       "case-sensitive, write [cardread]",
                       "cardread: FILE line 2: key type in [CardRead] ignored: it belongs in "
                       "[cardread]"};
    QTest::newRow("unknown key") << QByteArray("[cardread]\ntimeout=5\n") << 0
                                 << QStringList{"cardread: FILE line 2: unknown key timeout in "
                                                "[cardread] ignored"};
    // What is left before the semicolon is type=32, the reader that is present, so the run
    // succeeds and only warns.
    QTest::newRow("value cut at a semicolon")
        << QByteArray("[cardread]\ntype=32;16\n") << 0
        << QStringList{"cardread: FILE line 2: type ends at \";\", which starts a comment: "
                       "separate entries with commas"};
    // A wrong value for a known key stops the tool with status 2, whereas the misspelt names above
    // are skipped with a warning.
    QTest::newRow("type not a number")
        << QByteArray("[cardread]\ntype=sixteen\n") << 2
        << QStringList{"cardread: type=sixteen in [cardread] of FILE: not a reader type number; "
                       "known: 1 2 16 32 64 (see --help)"};
    QTest::newRow("unknown type") << QByteArray("[cardread]\ntype=4\n") << 2
                                  << QStringList{"cardread: type=4 in [cardread] of FILE: unknown "
                                                 "reader type; known: 1 2 16 32 64 (see --help)"};
}

void TestCardRead::settingsMistakes() {
    QFETCH(QByteArray, file);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    QTemporaryDir dir;
    const QString path = dir.filePath("IDCardReaderConfig.ini");
    QFile config(path);
    QVERIFY(config.open(QIODevice::WriteOnly) && config.write(file) == file.size());
    // Closing flushes the buffered bytes; the tool would otherwise find an empty or partial file.
    config.close();
    const Run run = launch("cardread --config '" + path + "'");
    QCOMPARE(run.exitCode, exitCode);
    // The path is known only at run time, so it is filled in for FILE here, on a copy because the
    // row's lines are const. The whole of standard error is then compared, and an extra warning
    // fails the row as much as a missing one.
    QStringList expected;
    for (const QString& line : lines)
        expected << QString(line).replace("FILE", path);
    QCOMPARE(run.err.split('\n', Qt::SkipEmptyParts), expected);
}

void TestCardRead::answerThenUnplug() {
    // The reader answers the base message, then vanishes: the card is read
    // whole, and the next command finds no reader.
    QTemporaryDir dir;
    // The emulator logs to this file, and the shell loop polls it for a line reading exactly
    // "unplugged", up to 500 times at 10 ms, about 5 s. Without that wait, status could still find
    // the reader.
    const QString log = dir.filePath("calls.log");
    const Run run = launch(
        QString("cardread --json; "
                "for i in $(seq 500); do grep -qx unplugged '%1' && break; sleep 0.01; done; "
                "cardread status")
            .arg(log),
        QString(
            R"({"callLog": "%1", "hidReader": {"fault": "unplugAfter", "faultCommand": "3001"}})")
            .arg(log));
    // Output of the second command may follow the record, and fromJson rejects trailing text. The
    // cut falls just after the first brace that ends a line; if there is none, -1 + 1 gives an
    // empty string and the checks below fail.
    const QJsonObject card =
        QJsonDocument::fromJson(run.out.left(run.out.indexOf("}\n") + 1).toUtf8()).object();
    QCOMPARE(card.value("name").toString(), QString("张示例"));
    QCOMPARE(QByteArray::fromBase64(card.value("picData").toString().toLatin1()).size(), 1024);
    // The commands are joined with a semicolon, so this is the status of cardread status alone.
    // The read before it is judged by its JSON.
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains("cardread: opening reader type 32: no reader found (is it plugged "
                              "in, and may this user open it? see the udev rule) (1 端口打开失败)\n"),
             qPrintable(run.err));
}

void TestCardRead::simWritesChangeTheCard() {
    // One emulated reader serves every command of the line, so writes persist.
    const Run run = launch("cardread blank-check && "
                           "cardread write-imsi 460001234567890 460001234567891 && "
                           "cardread write-smsc +8613800100500 && "
                           "cardread iccid && cardread imsi --json && cardread blank-check");
    // The status 5 comes from the last blank-check, now that the card is written. Reaching it
    // proves that the earlier commands all returned 0.
    QCOMPARE(run.exitCode, 5);
    QVERIFY(run.out.contains(QRegularExpression("blank +yes\n")));
    QVERIFY(run.out.contains(QRegularExpression("ICCID +89860012345678901234\n")));
    // Digits are stored in swapped pairs: in 460001234567890 the leading 4 shares a byte with a 9,
    // then 60 00 12 34 56 78 90 becomes 06 00 21 43 65 87 09. The 08 in front is the number of
    // bytes that follow. The second IMSI ends in 91 and so in 19.
    QVERIFY(run.out.contains("\"imsi2G\": \"084906002143658709\""));
    QVERIFY(run.out.contains("\"imsi3G\": \"084906002143658719\""));
    QVERIFY(run.out.contains(QRegularExpression("blank +no\n")));
}

// The second IMSI has the right length of 15 but a letter in it, so counting characters is not
// enough. The first one is good: both must be checked before either is written.
void TestCardRead::malformedImsiSendsNothing() {
    QTemporaryDir dir;
    const QString log = dir.filePath("calls.log");
    const Run run = launch("cardread write-imsi 460001234567890 4600012345678g1",
                           QString(R"({"callLog": "%1"})").arg(log));
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("cardread: writing the IMSI: an IMSI has 15 digits (see --help)\n"),
             qPrintable(run.err));
    QFile calls(log);
    QVERIFY(calls.open(QIODevice::ReadOnly));
    const QString sent = QString::fromUtf8(calls.readAll());
    // This line also shows that the log was being kept, without which the absence of 08 62 below
    // would prove nothing.
    QVERIFY2(sent.startsWith("ReadCommand 09 01"), qPrintable(sent)); // the open's model check
    QVERIFY2(!sent.contains("ReadCommand 08 62"), qPrintable(sent));
}

void TestCardRead::helpExplainsTheCommands() {
    const Run run = launch("cardread --help");
    QCOMPARE(run.exitCode, 0);
    // The word doubles as the failure message, so a failing run names what the help text lacks.
    for (const char* word : {"--type", "--param", "--json", "write-imsi", "write-smsc",
                             "blank-check", "watch", "--interval", "Exit status", "udev",
                             "--param-file", "visible", "读卡失败"})
        QVERIFY2(run.out.contains(word), word);
}

void TestCardRead::versionAndVerbose() {
    const Run version = launch("cardread --version");
    QCOMPARE(version.exitCode, 0);
    QVERIFY2(QRegularExpression("^cardread [0-9.]+\n$").match(version.out).hasMatch(),
             qPrintable(version.out));
    // The counterpart of the empty standard error in readsTheCardAsText: the log appears only when
    // asked for.
    const Run verbose = launch("cardread -v status");
    QCOMPARE(verbose.exitCode, 0);
    QVERIFY2(!verbose.err.isEmpty(), "-v shows the library's log");
}

// A directory stands at the photo's name, because a file cannot simply be written over it. The
// first read checks the text form, the second the JSON form.
void TestCardRead::plantedPhotoFileIsNotClaimed() {
    // Something at the photo file's name that this user cannot remove or
    // replace: the read goes on, but must not present it as the card's photo.
    const Run run = launch("export TMPDIR=\"$(mktemp -d)\" && trap 'rm -rf \"$TMPDIR\"' EXIT && "
                           "mkdir \"$TMPDIR/vr7400.bmp\" && cardread && cardread --json");
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("no photo file written by this read\n"), qPrintable(run.out));
    QVERIFY(!run.out.contains("photo written to"));
    QVERIFY(run.out.contains("\"photoFile\": \"\""));
    // Where the name is free, the read claims the file it wrote.
    const Run free = launch("export TMPDIR=\"$(mktemp -d)\" && trap 'rm -rf \"$TMPDIR\"' EXIT && "
                            "cardread && cardread");
    // The second read meets the file left by the first and must still claim it as its own, hence
    // two messages.
    QCOMPARE(free.out.count("photo written to"), 2);
}

// The output name is a symbolic link to another file. The tool must put a regular file in the
// link's place and leave the link's target as it was.
void TestCardRead::cardImageNeverThroughALink() {
    QTemporaryDir dir;
    const QString victim = dir.filePath("victim");
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("keep") == 4);
    file.close();
    const QString link = dir.filePath("card.jpg");
    QVERIFY(QFile::link(victim, link));
    const Run run = launch(QString("cardread --card-image '%1'").arg(link));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(!QImage(link).isNull());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep"));

    // A FIFO is refused at once, not opened (which would wait for a reader).
    const QString fifo = dir.filePath("fifo.jpg");
    QCOMPARE(QProcess::execute("mkfifo", {fifo}), 0);
    QElapsedTimer timer;
    timer.start();
    // If the tool did block on the FIFO, timeout would end it after 60 s with status 124, which
    // fails the comparison below instead of hanging the test.
    const Run refused = launch(QString("timeout 60 cardread --card-image '%1' --json").arg(fifo));
    QCOMPARE(refused.exitCode, 1);
    const QJsonObject object = QJsonDocument::fromJson(refused.out.toUtf8()).object();
    QCOMPARE(object.value("code").toInt(), 9);
    QVERIFY2(object.value("cause").toString().endsWith("it is not a regular file"),
             qPrintable(refused.out));
    // The refusal must leave the FIFO in place, neither deleted nor replaced by a picture.
    QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
}

// Five events are expected: connected, card, lost, connected, card. With --events 5 the tool then
// ends by itself, which is why exitCode() needs no signal first.
void TestCardRead::watchFindsTheReaderAgainAfterAReplug() {
    const QString time = "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d ";
    const QRegularExpression connected(time + "reader connected$");
    const QRegularExpression card(time + "card 110101199003070011 张示例$");
    Watch watch({"--events", "5"});
    QVERIFY(connected.match(watch.nextLine()).hasMatch());
    QVERIFY(card.match(watch.nextLine()).hasMatch());
    // The card stays on the reader: no more lines until the reader goes.
    watch.signal(SIGUSR1);
    // Two codes are accepted, since the test does not control at which moment of the 50 ms polling
    // the unplug lands.
    QVERIFY(
        QRegularExpression(time + "reader lost: [23] \\S+$").match(watch.nextLine()).hasMatch());
    // Sent only once the loss has been reported. Plugging back sooner could fall between two polls
    // and go unnoticed.
    watch.signal(SIGUSR2);
    QVERIFY(connected.match(watch.nextLine()).hasMatch());
    QVERIFY(card.match(watch.nextLine()).hasMatch());
    QCOMPARE(watch.exitCode(), 0);
    QVERIFY2(watch.lines().size() == 5, qPrintable(watch.lines().join('\n')));
}

void TestCardRead::watchPrintsOneJsonObjectPerEvent() {
    Watch watch({"--events", "2", "--json"});
    // One read line must parse as a whole object, so an object spread over several lines would
    // give an empty one here and fail the checks.
    const QJsonObject first = QJsonDocument::fromJson(watch.nextLine().toUtf8()).object();
    const QJsonObject second = QJsonDocument::fromJson(watch.nextLine().toUtf8()).object();
    QCOMPARE(watch.exitCode(), 0);
    QCOMPARE(first.value("event").toString(), QString("connected"));
    QCOMPARE(second.value("event").toString(), QString("card"));
    const QJsonObject card = second.value("card").toObject();
    QCOMPARE(card.value("name").toString(), QString("张示例"));
    // The same number of keys as cardread --json gives for a single read.
    QCOMPARE(card.keys().size(), 16);
    QVERIFY(!QDateTime::fromString(second.value("time").toString(), Qt::ISODate).isNull());
}

// A QCoreApplication is enough: applicationDirPath() needs one, while QImage loads files without a
// display.
QTEST_GUILESS_MAIN(TestCardRead)
#include "tst_cardread.moc"
