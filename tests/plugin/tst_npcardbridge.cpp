// npCardBridge as a page sees it: loaded by the test host the way a browser
// loads it, scripted through NPAPI, against the emulated maker's reader
// (under usb-launch) and the sdtapi desk-reader stand-in.
#include "browserdir.h"
#include "samplecards.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

namespace {
QByteArray scenarioWithLog(const QString& logPath, QJsonObject scenario = {}) {
    scenario.insert("callLog", logPath);
    return QJsonDocument(scenario).toJson(QJsonDocument::Compact);
}

// A log that cannot be opened gives an empty list, the same as no calls. Tests that expect an
// untouched reader rely on this, since the file may never have been created.
QStringList calls(const QString& logPath) {
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The ports the sdtapi stand-in was asked to open, in order.
QList<int> openedPorts(const QString& logPath) {
    QList<int> ports;
    for (const QString& call : calls(logPath)) {
        // The blank after the name keeps longer function names out. The port is the second word:
        // "SDT_OpenPort 1001" gives 1001.
        if (call.startsWith("SDT_OpenPort "))
            ports << call.section(' ', 1, 1).toInt();
    }
    return ports;
}

// Both ends are included, so range(1001, 1016) holds 16 ports. A first above last gives an empty
// list.
QList<int> range(int first, int last) {
    QList<int> ports;
    for (int port = first; port <= last; ++port)
        ports << port;
    return ports;
}

// The host prints strings in quotes and numbers bare, so quoted("0") and "= 0" also tell the type
// of an answer apart. The text is not escaped here.
QString quoted(const QString& text) {
    return QStringLiteral("= \"%1\"").arg(text);
}

// A log line of the plug-in: "hh:mm:ss.zzz " + tag + two blanks + text.
QString logLine(const QString& log, const QString& text) {
    // Gives the first line that ends with the text, whatever its time and tag. The match runs to
    // the line's end, so trailing blanks in a message count. Without a match the result is empty,
    // and a tag cut from it then fails its comparison.
    for (const QString& line : log.split('\n')) {
        if (line.endsWith("  " + text))
            return line;
    }
    return QString();
}

const QStringList EveryProperty{
    "Name",         "Sex",         "Nation",  "Born",         "Address", "CardNo",  "IssuedAt",
    "EffectedDate", "ExpiredDate", "Picture", "CardReaderId", "SexDesc", "iccidnum"};
// The other kinds of card's, after the first release's.
const QStringList KindProperties{"CardKind",   "EnglishName", "Nationality",  "PassNumber",
                                 "IssueCount", "CardVersion", "AuthorityCode"};
} // namespace

class TestNpCardBridge : public QObject {
    Q_OBJECT

    std::unique_ptr<BrowserDir> browser;
    // Lies inside the browser's temporary folder, so each test starts without a call log and the
    // file goes away with the folder.
    QString callLog;

private slots:
    // Qt Test calls this before each test function and before each data row. Every row therefore
    // has its own folder, with no configuration file left from the row before. If a copy failed,
    // the check here stops the test before it can fail for a less obvious reason.
    void init() {
        browser = std::make_unique<BrowserDir>();
        QVERIFY2(browser->errorString().isEmpty(), qPrintable(browser->errorString()));
        callLog = browser->path("calls.log");
    }

    void declaresItself();
    void readsTheEmulatedCard();
    void noReader_data();
    void noReader();
    void readerTypes_data();
    void readerTypes();
    void longTermCardOfAWoman();
    void otherKindsOfCard();
    void readResults_data();
    void readResults();
    void simOperationsNeedTheMakersReader();
    void simProvisioning();
    void iccidKeptAfterFailure();
    void wrongCallsFailCleanly();
    void membersAsEnumerated();
    void undeclaredMimeTypeGetsNoObject();
    void browserTables_data();
    void browserTables();
    void siteCheck_data();
    void siteCheck();
    void logFormat();
    void pageTextStaysOnItsLine();
    void informationalLogLineHasNoTag();
};

void TestNpCardBridge::declaresItself() {
    const BrowserDir::Run run = browser->run({"--info"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.lines, QStringList({"name: KELVAN IDCardReader Plugin",
                                     "description: A  plug-in to support Varnel id card reader",
                                     "mime: application/idcard-reader:idr:KELVAN idcard reader",
                                     "version: 2.5.1.0"}));
}

// No configuration is written, so this also covers the default choice of reader. ReadCard() has to
// come first: the properties hold what the last read left in them.
void TestNpCardBridge::readsTheEmulatedCard() {
    const BrowserDir::Run run =
        browser->run(QStringList{"ReadCard()"} + EveryProperty + KindProperties, "{}", true);
    QVERIFY2(run.exitCode == 0, qPrintable(run.log));
    const CardKit::SampleCard& card = CardKit::sampleCard("tester");
    QCOMPARE(run.answer("ReadCard()"), quoted("0"));
    QCOMPARE(run.answer("Name"), quoted(card.name));
    QCOMPARE(run.answer("Sex"), quoted("1"));
    QCOMPARE(run.answer("SexDesc"), quoted("男"));
    QCOMPARE(run.answer("Nation"), quoted("汉"));
    QCOMPARE(run.answer("Born"), quoted(card.born));
    QCOMPARE(run.answer("Address"), quoted(card.address));
    QCOMPARE(run.answer("CardNo"), quoted(card.cardNo));
    QCOMPARE(run.answer("IssuedAt"), quoted(card.issuedAt));
    QCOMPARE(run.answer("EffectedDate"), quoted(card.effectedDate));
    QCOMPARE(run.answer("ExpiredDate"), quoted("20350301"));
    QCOMPARE(run.answer("CardReaderId"), quoted("0000000123"));
    QCOMPARE(run.answer("iccidnum"), quoted(""));
    // The property's name is put on both sides only so that a failing comparison shows which
    // property it was.
    for (const QString& property : KindProperties) // a resident card has none of them
        QCOMPARE(property + run.answer(property), property + quoted(""));
    // Strips the answer down to its Base64 text: mid(3) drops the equals sign, the blank and the
    // opening quote, and chopped(1) drops the closing quote.
    const QString picture = run.answer("Picture").mid(3).chopped(1);
    const QImage photo = QImage::fromData(QByteArray::fromBase64(picture.toLatin1()), "JPEG");
    QCOMPARE(photo.size(), QSize(102, 126));
    // The line break in the searched text pins the end of the message, so a result such as "0"
    // cannot match the start of a longer one.
    QVERIFY(run.log.contains("DBG  open hid success  0\n"));
    QVERIFY(run.log.contains("WRN  read card return  0\n"));
}

// The two flags say which kinds of reader must be searched for. 33 is 32 + 1 and searches both, no
// configuration searches for the USB reader alone, and 0 or a refused value searches for none. An
// empty last column means that no refusal may be logged.
void TestNpCardBridge::noReader_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("triesUsb");
    QTest::addColumn<bool>("triesSdt");
    QTest::addColumn<QString>("refused"); // the readerType refused, with one log line
    QTest::newRow("no configuration") << QByteArray() << true << false << QString();
    QTest::newRow("readerType 0") << QByteArray("[Plugin]\nreaderType=0\n") << false << false
                                  << QString();
    QTest::newRow("readerType 33")
        << QByteArray("[Plugin]\nreaderType=33\n") << true << true << QString();
    QTest::newRow("unknown readerType 4")
        << QByteArray("[Plugin]\nreaderType=4\n") << false << false << "4";
    QTest::newRow("readerType not a number")
        << QByteArray("[Plugin]\nreaderType=USB\n") << false << false << "USB";
}

// The page gets the same failure answers in every row; only the log and the opened ports show
// which readers were tried. ReadCard() reports its result as a string and the other operations as
// numbers, hence the quoted "-1" beside the bare -1. With both kinds searched, five operations at
// 33 ports each make 165 openings.
void TestNpCardBridge::noReader() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, triesUsb);
    QFETCH(bool, triesSdt);
    QFETCH(QString, refused);
    browser->configure(ini);
    // No USB reader attached, and no desk reader port that opens.
    const BrowserDir::Run run = browser->run(
        {"ReadCard()", "ListReaderCard()", "ReadICCID()", "ReadCardType()",
         R"(WriteCard("460001234567890", "12345678901"))", "Name", "Sex", "iccidnum"},
        scenarioWithLog(callLog, QJsonObject{{"sdtapi", QJsonObject{{"ports", QJsonArray()}}}}));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.answer("ReadCard()"), quoted("-1"));
    QCOMPARE(run.answer("ListReaderCard()"), QString("= 0"));
    QCOMPARE(run.answer("ReadICCID()"), QString("= -1"));
    QCOMPARE(run.answer("ReadCardType()"), QString("= -1"));
    QCOMPARE(run.answer(R"(WriteCard("460001234567890", "12345678901"))"), QString("= -1"));
    QCOMPARE(run.answer("Name"), quoted(""));
    QCOMPARE(run.answer("Sex"), quoted(""));
    QCOMPARE(run.answer("iccidnum"), quoted(""));
    QVERIFY(run.log.contains("DBG  IDCardReader open  port error \n"));
    QCOMPARE(run.log.contains("DBG  open hid error\n"), triesUsb);
    // Five operations, each searching port 0 (the recorded 1001) and 32 more.
    QCOMPARE(openedPorts(callLog).size(), triesSdt ? 5 * 33 : 0);
    // Refused once for the five operations, naming the file.
    QCOMPARE(run.log.count(QRegularExpression(
                 "WRN  IDCardReader refuses readerType " + QRegularExpression::escape(refused) +
                 " in \\[Plugin\\] of /.*/IDCardReaderConfig.ini is no reader type: ")),
             refused.isEmpty() ? 0 : 1);
}

// The rows for 1 and 2 attach the USB reader on purpose: it must be ignored when the value lacks
// the 32.
void TestNpCardBridge::readerTypes_data() {
    QTest::addColumn<int>("readerType");
    QTest::addColumn<bool>("usbReaderAttached");
    QTest::addColumn<bool>("usesSdt");
    QTest::newRow("33 without USB reader: desk reader") << 33 << false << true;
    QTest::newRow("33 with USB reader: USB first") << 33 << true << false;
    QTest::newRow("1: desk reader only") << 1 << true << true;
    QTest::newRow("2: desk reader only") << 2 << true << true;
}

void TestNpCardBridge::readerTypes() {
    QFETCH(int, readerType);
    QFETCH(bool, usbReaderAttached);
    QFETCH(bool, usesSdt);
    browser->configure(QByteArray("[Plugin]\nreaderType=") + QByteArray::number(readerType));
    // The desk reader answers on serial port 5 only.
    const BrowserDir::Run run = browser->run(
        {"ReadCard()", "Name", "CardReaderId"},
        scenarioWithLog(callLog, QJsonObject{{"sdtapi", QJsonObject{{"ports", QJsonArray{5}}}}}),
        usbReaderAttached);
    QVERIFY2(run.exitCode == 0, qPrintable(run.log));
    QCOMPARE(run.answer("ReadCard()"), quoted("0"));
    QCOMPARE(run.answer("Name"), quoted(CardKit::sampleCard().name));
    if (usesSdt) {
        // Port 0 (the recorded 1001), the USB ports, then the serial ports up to 5.
        QCOMPARE(openedPorts(callLog), QList<int>{1001} + range(1001, 1016) + range(1, 5));
        // The two readers report different ids, so this tells which one really served the read.
        // The card's name is the same from both.
        QCOMPARE(run.answer("CardReaderId"), quoted("1234567890"));
        // The USB attempt depends on the bit of value 32: 33 & 32 is 32, so the failed attempt is
        // logged before the desk reader is tried, while 1 & 32 and 2 & 32 are 0 and nothing may be
        // logged.
        QCOMPARE(run.log.contains("DBG  open hid error\n"), (readerType & 32) != 0);
    } else {
        QCOMPARE(openedPorts(callLog), QList<int>());
        QCOMPARE(run.answer("CardReaderId"), quoted("0000000123"));
    }
}

// Covers conversions that the default card does not reach: the other sex code, another nation and
// an expiry that is words instead of a date.
void TestNpCardBridge::longTermCardOfAWoman() {
    browser->configure("[Plugin]\nreaderType=1\n");
    const BrowserDir::Run run =
        browser->run({"ReadCard()", "Name", "Sex", "SexDesc", "Nation", "ExpiredDate"},
                     R"({"card": "longterm"})");
    QCOMPARE(run.answer("ReadCard()"), quoted("0"));
    QCOMPARE(run.answer("Name"), quoted(CardKit::sampleCard("longterm").name));
    QCOMPARE(run.answer("Sex"), quoted("0")); // the card's code 2
    QCOMPARE(run.answer("SexDesc"), quoted("女"));
    QCOMPARE(run.answer("Nation"), quoted("回"));
    QCOMPARE(run.answer("ExpiredDate"), quoted("20990101")); // "长期" and its blanks
}

// A foreigner's card and a permit through the sdtapi reader: their own fields,
// and nothing in the ones the card does not have.
void TestNpCardBridge::otherKindsOfCard() {
    browser->configure("[Plugin]\nreaderType=1\n");
    const QStringList read =
        QStringList{"ReadCard()", "Name", "Nation", "Address", "IssuedAt", "CardNo", "Born"} +
        KindProperties;
    const BrowserDir::Run foreigner = browser->run(read, R"({"card": "foreigner"})");
    QCOMPARE(foreigner.answer("ReadCard()"), quoted("0"));
    const QStringList expected{"文示例",
                               "",
                               "",
                               "",
                               "CAN310086041201",
                               "19860412",
                               "I",
                               "EXAMPLEMAN JONATHAN FREDERICK",
                               "CAN",
                               "",
                               "",
                               "01",
                               "1500"};
    // The index is shifted by one because read starts with ReadCard(), which has been checked
    // already. The 13 expected values follow the order of read: six named properties, then the
    // seven of KindProperties. A property added to either list needs a value at the same place
    // here.
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(read.at(i + 1) + foreigner.answer(read.at(i + 1)),
                 read.at(i + 1) + quoted(expected.at(i)));

    // A second run starts a new host, so nothing of the foreigner's card can remain in the
    // permit's empty fields.
    const BrowserDir::Run permit = browser->run(read, R"({"card": "permit"})");
    QCOMPARE(permit.answer("ReadCard()"), quoted("0"));
    QCOMPARE(permit.answer("CardKind"), quoted("J"));
    QCOMPARE(permit.answer("Name"), quoted("陈示港"));
    QCOMPARE(permit.answer("Nation"), quoted(""));
    QCOMPARE(permit.answer("PassNumber"), quoted("H12345678"));
    QCOMPARE(permit.answer("IssueCount"), quoted("01"));
    QCOMPARE(permit.answer("EnglishName"), quoted(""));
}

// Several reader results share one page answer: 128 and 129 both become -6, and 3 and 55 both
// become -2. Only 2 becomes -4 in this table.
void TestNpCardBridge::readResults_data() {
    QTest::addColumn<int>("readerResult");
    QTest::addColumn<QString>("page");
    QTest::newRow("2 timeout") << 2 << "-4";
    QTest::newRow("128 no card") << 128 << "-6";
    QTest::newRow("129 not selectable") << 129 << "-6";
    QTest::newRow("3 transfer error") << 3 << "-2";
    QTest::newRow("55 fingerprint check failed") << 55 << "-2";
}

// The page sees the mapped code, while the log keeps the reader's own number. A result of 128 must
// give the page "-6" and the log "read card return  128".
void TestNpCardBridge::readResults() {
    QFETCH(int, readerResult);
    QFETCH(QString, page);
    browser->configure("[Plugin]\nreaderType=1\n");
    // The desk reader library answers its card read with `readerResult`.
    const QJsonObject scenario{{"sdtapi", QJsonObject{{"fpResult", readerResult}}}};
    const BrowserDir::Run run =
        browser->run({"ReadCard()"}, QJsonDocument(scenario).toJson(QJsonDocument::Compact));
    QCOMPARE(run.answer("ReadCard()"), quoted(page));
    QVERIFY(run.log.contains(QStringLiteral("WRN  read card return  %1\n").arg(readerResult)));
}

// The desk reader opens but cannot do these operations, so the answer is -2. The tests without any
// reader expect -1 for the same calls, and a page can tell the two cases apart.
void TestNpCardBridge::simOperationsNeedTheMakersReader() {
    browser->configure("[Plugin]\nreaderType=1\n");
    const BrowserDir::Run run = browser->run(
        {"ReadICCID()", "ReadCardType()", R"(WriteCard("460001234567890", "12345678901"))"});
    QCOMPARE(run.answer("ReadICCID()"), QString("= -2"));
    QCOMPARE(run.answer("ReadCardType()"), QString("= -2"));
    QCOMPARE(run.answer(R"(WriteCard("460001234567890", "12345678901"))"), QString("= -2"));
}

void TestNpCardBridge::simProvisioning() {
    // The second argument is too short here, so the call must be refused with -3 before anything
    // is written to the card.
    const QString refused = R"(WriteCard("460001234567890", "123"))";
    const QString written = R"(WriteCard("460001234567890", "+8613800100500"))";
    const BrowserDir::Run run = browser->run({"ReadCardType()", refused, written, "ReadCardType()"},
                                             scenarioWithLog(callLog), true);
    QVERIFY2(run.exitCode == 0, qPrintable(run.log));
    QCOMPARE(run.answer(refused), QString("= -3"));
    QVERIFY(run.log.contains("DBG  write smsc return  8\n"));
    QCOMPARE(run.answer(written), QString("= 0"));
    // ReadCardType() is given twice and answer() finds only the first of equal steps, so the first
    // and last output lines are compared instead. The type goes from 0 before the write to 1 after
    // it.
    QVERIFY(run.lines.endsWith("ReadCardType() = 1"));
    QVERIFY(run.lines.startsWith("ReadCardType() = 0"));
    // The refused SMSC wrote nothing; the accepted one wrote both IMSI records
    // from the one IMSI, once.
    QStringList writes;
    // Keeps only the two write commands, so that other traffic with the card does not matter to
    // the comparison below.
    for (const QString& call : calls(callLog)) {
        if (call.startsWith("ReadCommand 08 62") || call.startsWith("ReadCommand 08 63"))
            writes << call;
    }
    // The digits are stored with each pair swapped. The number 8613800100500 is filled up with an
    // f and becomes 68 31 08 10 00 05 f0. The IMSI 460001234567890 gets a leading 9 and becomes 49
    // 06 00 21 43 65 87 09, which appears twice in the second command. The order counts too: 63 is
    // written before 62.
    QCOMPARE(writes, QStringList({"ReadCommand 08 63 010891683108100005f0ffffff",
                                  "ReadCommand 08 62 084906002143658709084906002143658709"}));
}

void TestNpCardBridge::iccidKeptAfterFailure() {
    // The reader is unplugged during the blank check that follows the ICCID read.
    const BrowserDir::Run run =
        browser->run({"ReadCard()", "ReadICCID()", "iccidnum", "ReadCardType()", "ReadICCID()",
                      "iccidnum", "Name"},
                     R"({"hidReader": {"fault": "unplugDuring", "faultCommand": "0861"}})", true);
    QVERIFY2(run.exitCode == 0, qPrintable(run.log));
    // The output is compared as a whole because two steps occur twice, and answer() would find
    // only the first of each. The second ReadICCID() fails with -1, yet iccidnum keeps the value
    // of the first. Name behaves differently: it was filled by the successful ReadCard() and is
    // empty at the end.
    QCOMPARE(run.lines, QStringList({R"(ReadCard() = "0")", "ReadICCID() = 0",
                                     R"(iccidnum = "89860012345678901234")", "ReadCardType() = -2",
                                     "ReadICCID() = -1", R"(iccidnum = "89860012345678901234")",
                                     R"(Name = "")"}));
}

void TestNpCardBridge::wrongCallsFailCleanly() {
    // Each step's text must be unique, since answer() looks a step up by its text and returns the
    // first match.
    const QList<QPair<QString, QString>> cases{
        {"WriteCard()", "! IDCardReader.WriteCard takes 2 arguments, not 0"},
        {R"(WriteCard("460001234567890"))", "! IDCardReader.WriteCard takes 2 arguments, not 1"},
        {R"(WriteCard("a", "b", "c"))", "! IDCardReader.WriteCard takes 2 arguments, not 3"},
        {R"(WriteCard(1.5, "12345678901"))",
         "! IDCardReader.WriteCard: argument 1 (imsi) must be a string, not a number"},
        {R"(WriteCard("460001234567890", true))",
         "! IDCardReader.WriteCard: argument 2 (smsNum) must be a string, not a boolean"},
        {R"(WriteCard("460001234567890", null))",
         "! IDCardReader.WriteCard: argument 2 (smsNum) must be a string, not null"},
        {"ReadCard(1)", "! IDCardReader.ReadCard takes 0 arguments, not 1"},
        {"Name()", "! TypeError: Name is not a function"},
        {R"(Name = "someone")", "! IDCardReader.Name is read-only"},
        {R"(Missing = 1)", "! Trying to set unsupported property on NPObject!"},
        {"Nothing", "= undefined"},
        {"Nothing()", "! TypeError: Nothing is not a function"},
        {"ReadCard", "= function"},
        {"deleteLater()", "! TypeError: deleteLater is not a function"},
        {"objectName", "= undefined"},
        {"about()", "= undefined"},
        {"Name", quoted("")},
    };
    // Type 0 means no reader is searched for, so each answer comes from the handling of the call
    // itself.
    browser->configure("[Plugin]\nreaderType=0\n");
    QStringList steps;
    // All cases go into one host run, so each wrong call must also leave the object usable for the
    // next. Name stands last and must still be empty after the refused assignment before it.
    for (const auto& c : cases)
        steps << c.first;
    const BrowserDir::Run run = browser->run(steps);
    QVERIFY2(run.exitCode == 0, qPrintable(run.log)); // no crash, no broken rule
    for (const auto& c : cases)
        QCOMPARE(run.answer(c.first), c.second);
    QVERIFY(run.log.contains("DBG  Varnel inc \n"));
}

// The exact order is checked, not only the set: methods come first, then properties, with the
// later kind properties at the end. A new member has to be added at its place in this list.
void TestNpCardBridge::membersAsEnumerated() {
    const BrowserDir::Run run = browser->run({"Object.keys"});
    QCOMPARE(run.answer("Object.keys"),
             QString(R"(= ["ListReaderCard", "ReadCard", "ReadICCID", "ReadCardType", )"
                     R"("WriteCard", "about", "Name", "Sex", "Nation", "Born", "Address", )"
                     R"("CardNo", "IssuedAt", "EffectedDate", "ExpiredDate", "Picture", )"
                     R"("CardReaderId", "SexDesc", "iccidnum", "CardKind", "EnglishName", )"
                     R"("Nationality", "PassNumber", "IssueCount", "CardVersion", )"
                     R"("AuthorityCode"])"));
}

void TestNpCardBridge::undeclaredMimeTypeGetsNoObject() {
    const BrowserDir::Run run =
        browser->run({"--mime", "application/x-something-else", "ReadCard()"});
    // Status 4 with a single output line shows that the embed itself failed: ReadCard() was given
    // but has no line of its own, because there was no object to run it on.
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.lines, QStringList({"embed application/x-something-else: NPP_New failed with 6"}));
    QVERIFY(!run.log.contains("IDCardReader construct"));
    // The declared type matches without regard to case, as browsers lower it.
    const BrowserDir::Run upper =
        browser->run({"--mime", "Application/IDCard-Reader", "ListReaderCard()"});
    QCOMPARE(upper.answer("ListReaderCard()"), QString("= 0"));
}

void TestNpCardBridge::browserTables_data() {
    QTest::addColumn<QString>("profile");
    QTest::newRow("Firefox") << "firefox";
    QTest::newRow("Chromium: shorter tables") << "chromium";
    QTest::newRow("Firefox plug-in process: zeroed plug-in table") << "firefox-child";
}

void TestNpCardBridge::browserTables() {
    QFETCH(QString, profile);
    browser->configure("[Plugin]\nreaderType=1\n");
    // The host reports writes past its tables and every broken rule with exit status 3.
    const BrowserDir::Run run = browser->run({"--browser", profile, "ReadCard()", "Name"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.log));
    QCOMPARE(run.answer("Name"), quoted(CardKit::sampleCard().name));
}

void TestNpCardBridge::siteCheck_data() {
    QTest::addColumn<QByteArray>("allowed");    // the allowedOrigins line, or none
    QTest::addColumn<QStringList>("host");      // the page as the host reports it
    QTest::addColumn<QString>("refusedOrigin"); // empty: the page may read
    const QByteArray none;
    const QByteArray site = "allowedOrigins=https://crm.example.com\n";
    QTest::newRow("default: local file")
        << none << QStringList{"--page", "file:///srv/r.html"} << "";
    QTest::newRow("default: local server")
        << none << QStringList{"--page", "http://localhost:8080/r.html"} << "";
    // The query carries a marker word that siteCheck() later looks for in the log. Only scheme and
    // host may be printed there, never the rest of the address.
    QTest::newRow("default: a web site")
        << none << QStringList{"--page", "https://evil.example/p?session=SECRET"}
        << "https://evil.example";
    QTest::newRow("listed site") << site << QStringList{"--page", "https://crm.example.com/r"}
                                 << "";
    // The port is part of the origin: an entry without one does not cover port 8443 of the same
    // host.
    QTest::newRow("listed site, other port")
        << site << QStringList{"--page", "https://crm.example.com:8443/r"}
        << "https://crm.example.com:8443";
    // A list replaces the default instead of adding to it, so local pages are refused unless the
    // list has the entry local.
    QTest::newRow("list without local pages")
        << site << QStringList{"--page", "file:///r.html"} << "file://";
    // With this option the host gives no document origin, and the plug-in has to take the page's
    // address from the window object. The row after it differs only in http against https and must
    // be refused.
    QTest::newRow("from window.location")
        << site << QStringList{"--no-document-origin", "--page", "https://crm.example.com/r"} << "";
    QTest::newRow("from window.location, refused")
        << site << QStringList{"--no-document-origin", "--page", "http://crm.example.com/r"}
        << "http://crm.example.com";
    QTest::newRow("page unknown") << none << QStringList{"--no-window"} << "(none)";
    // The extra slashes make the first part of the path a server name, so the page comes from
    // another machine although its scheme is file. Neither the default nor the entry local may let
    // it in.
    QTest::newRow("default: UNC share")
        << none << QStringList{"--page", "file:////server/share/r.html"} << "file://server";
    QTest::newRow("default: UNC share, five slashes")
        << none << QStringList{"--page", "file://///server/share/r.html"} << "file://server";
    QTest::newRow("local in the list: UNC share")
        << QByteArray("allowedOrigins=local\n")
        << QStringList{"--page", "file:////server/share/r.html"} << "file://server";
    // The entry and the page spell one host in two forms, Unicode and Punycode. They have to match
    // in both directions, which the next row checks the other way round.
    QTest::newRow("Unicode entry, ASCII page")
        << QByteArray("allowedOrigins=https://例子.测试\n")
        << QStringList{"--page", "https://xn--fsqu00a.xn--0zwm56d/r"} << "";
    QTest::newRow("ASCII entry, Unicode page")
        << QByteArray("allowedOrigins=https://xn--fsqu00a.xn--0zwm56d\n")
        << QStringList{"--page", "https://例子.测试/r"} << "";
    // A semicolon starts a comment in the settings file, so the list is cut there. The whole
    // setting then counts as faulty: even the first entry, which is complete, does not admit its
    // page.
    QTest::newRow("entries cut at a semicolon: local pages only")
        << QByteArray("allowedOrigins=https://crm.example.com;https://b.example\n")
        << QStringList{"--page", "https://crm.example.com/r"} << "https://crm.example.com";
    QTest::newRow("key in the wrong case: local pages only")
        << QByteArray("AllowedOrigins=https://crm.example.com\n")
        << QStringList{"--page", "https://crm.example.com/r"} << "https://crm.example.com";
}

void TestNpCardBridge::siteCheck() {
    QFETCH(QByteArray, allowed);
    QFETCH(QStringList, host);
    QFETCH(QString, refusedOrigin);
    // The allowed text is appended behind the section's other key, so it belongs to [Plugin] as
    // well. An empty text leaves the default in force.
    browser->configure("[Plugin]\nreaderType=1\n" + allowed);
    const BrowserDir::Run run =
        browser->run(host + QStringList{"ReadCard()", "Name", "ReadICCID()", "iccidnum"},
                     scenarioWithLog(callLog));
    QVERIFY2(run.exitCode == 0, qPrintable(run.log));
    const QString refusal = "WRN  IDCardReader refuses the page: origin not allowed: ";
    // An allowed page must get the card from the same desk reader that a refused page must not
    // reach, which shows that the refusal comes from the origin and not from a missing reader.
    if (refusedOrigin.isEmpty()) {
        QCOMPARE(run.answer("ReadCard()"), quoted("0"));
        QCOMPARE(run.answer("Name"), quoted(CardKit::sampleCard().name));
        QVERIFY(!run.log.contains(refusal));
        return;
    }
    // As if no reader were attached, and the reader is never touched.
    QCOMPARE(run.answer("ReadCard()"), quoted("-1"));
    QCOMPARE(run.answer("Name"), quoted(""));
    QCOMPARE(run.answer("ReadICCID()"), QString("= -1"));
    QCOMPARE(run.answer("iccidnum"), quoted(""));
    QCOMPARE(openedPorts(callLog), QList<int>());
    // The line break after the origin makes sure that nothing follows it, such as a path or a
    // query.
    QVERIFY2(run.log.contains(refusal + refusedOrigin + '\n'), qPrintable(run.log));
    QVERIFY(!run.log.contains("SECRET")); // the origin is logged, never the address
}

void TestNpCardBridge::logFormat() {
    // 33 makes one run produce several levels: the USB attempt fails with an error, then the desk
    // reader reads the card and logs a warning.
    browser->configure("[Plugin]\nreaderType=33\n");
    const BrowserDir::Run run = browser->run({"ReadCard()"});
    // No Qt application existed in the host: every message takes the plug-in's form.
    const QRegularExpression form(R"(^\d\d:\d\d:\d\d\.\d\d\d (DBG|WRN|CRT|FTL|   )  .*$)");
    for (const QString& line : run.log.split('\n', Qt::SkipEmptyParts))
        QVERIFY2(form.match(line).hasMatch(), qPrintable(line));
    // The time "hh:mm:ss.zzz" takes 12 characters and the blank one more, so the tag starts at
    // index 13 and is three characters long.
    const QString warning = logLine(run.log, "read card return  0");
    QCOMPARE(warning.mid(13, 3), QString("WRN")); // characters 14 to 16
    QCOMPARE(logLine(run.log, "IDCardReader construct ").mid(13, 3), QString("DBG"));
    QCOMPARE(logLine(run.log, "open device error").mid(13, 3), QString("CRT"));
}

void TestNpCardBridge::pageTextStaysOnItsLine() {
    // The semicolon in the list is deliberate. It sets up the settings mistake that is checked at
    // the end of this test.
    browser->configure("[Plugin]\nallowedOrigins=local;https://crm.example.com\n");
    // The page's string holds a line break followed by text shaped like a log line, then a zero
    // character and an escape sequence. Printed as it is, it would look like a separate message
    // about a successful read.
    const QString forged = R"(WriteCard("460001234567890", "13800100500\n21:00:00.000 WRN  )"
                           R"(read card return  0\u0000\u001b[2J"))";
    const BrowserDir::Run run = browser->run({forged, "ListReaderCard()"}, "{}", true);
    QVERIFY2(run.exitCode == 0, qPrintable(run.log));
    QCOMPARE(run.answer(forged), QString("= -3"));
    // Control characters appear as \x and two hex digits, so the line break becomes \x0a and the
    // message stays on one line with its real time and tag in front.
    QVERIFY2(run.log.contains("CRT  smsNo length error 13800100500\\x0a21:00:00.000 WRN  read "
                              "card return  0\\x00\\x1b[2J\n"),
             qPrintable(run.log));
    QVERIFY(!run.log.contains(QChar(0)));
    QVERIFY(!run.log.contains(QChar(0x1b)));
    for (const QString& line : run.log.split('\n', Qt::SkipEmptyParts))
        QVERIFY2(!line.startsWith("21:00:00.000"), qPrintable(line));
    // The settings file's mistake is named once, by the file's whole path, and
    // the list falls back to local pages.
    const QString mistake = "/IDCardReaderConfig.ini line 2: allowedOrigins ends at \";\", "
                            "which starts a comment: separate entries with commas\n";
    QCOMPARE(run.log.count(mistake), 1);
    QVERIFY(run.log.contains(
        "WRN  IDCardReader allows local pages only until IDCardReaderConfig.ini is mended\n"));
}

void TestNpCardBridge::informationalLogLineHasNoTag() {
    // A reader of another model: the USB reader logs "check device error " at
    // the informational level.
    const BrowserDir::Run run =
        browser->run({"ReadCard()"}, R"({"hidReader": {"deviceType": "vr7400"}})", true);
    QCOMPARE(run.answer("ReadCard()"), quoted("-1"));
    // The three blanks are the one after the time and the two before the text, with nothing in
    // place of the tag. The pattern starts at the beginning of the log or after a line break,
    // because ^ alone matches only at the very start.
    QVERIFY2(QRegularExpression(R"((^|\n)\d\d:\d\d:\d\d\.\d\d\d {3}check device error 163\n)")
                 .match(run.log)
                 .hasMatch(),
             qPrintable(run.log));
}

// Creates a core application without a GUI. BrowserDir depends on it, as it finds the host and the
// libraries through the application's directory.
QTEST_GUILESS_MAIN(TestNpCardBridge)
#include "tst_npcardbridge.moc"
