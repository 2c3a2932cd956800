// The maker's USB reader against the emulated reader, through unmodified
// libusb: every command, the failure table, the SIM operations and the C
// interface for reader type 32.
#include "processfigures.h"
#include "samplecards.h"
#include "testbed.h"
#include "usbemutest.h"
#include "vr7400api.h"
#include "vr7400hidcommands.h"
#include "vr7400hidreader.h"
#include "vr7400model.h"

#include <QDir>
#include <QImage>

using Fault = VR7400Model::Fault;
// Lets a Fault be stored in a QVariant, as the data column of exchangeFaults() requires. The macro
// specializes a Qt template, so it has to stand at global scope, outside the anonymous namespace
// below.
Q_DECLARE_METATYPE(Fault)

namespace {
// Waiting out the reader's 3000 ms on every silent reply would slow the
// suite for nothing; the timeout path is the same.
class Reader : public VR7400HidReader {
public:
    // Overrides the limits held by the base class. Tests that provoke a missing answer pass a
    // short timeout, 200 or 300 ms; a drainMs of 0 keeps the base class's own drain window.
    explicit Reader(int timeoutMs = VR7400Hid::CommandTimeoutMs, int drainMs = 0) {
        commandTimeout = timeoutMs;
        // The emulator serves packets from a thread of this process: on a loaded machine its
        // next packet can come later than a real reader's would.
        if (drainMs > 0)
            drainWindow = drainMs;
    }
};

// Packs a command into one number, cmd above the low eight bits and para in them, for setFault()
// and for comparison with commandKeys(): cmd 0x08 with para 0x62 gives 0x0862. Both functions must
// pack alike.
int command(VR7400Hid::Command c) {
    return c.cmd << 8 | c.para;
}

// Keeps order and repetitions, so comparing the result checks the exact sequence the emulator
// received. The data of the commands is dropped; tests that care about it look at the command
// itself.
QList<int> commandKeys(const QList<VR7400Model::Command>& commands) {
    QList<int> keys;
    for (const VR7400Model::Command& c : commands)
        keys << (c.cmd << 8 | c.para);
    return keys;
}

// Runs one reader operation and returns its result.
using Operation = std::function<int(Reader&)>;
} // namespace
// Lets a data row carry a callable, so that one test body can run many different reader calls.
Q_DECLARE_METATYPE(Operation)

class TestHidReader : public QObject {
    Q_OBJECT

    std::unique_ptr<UsbEmu::Testbed> testbed;
    // Both pointers are borrowed: plugIn() hands the model over to the testbed and sets the two
    // anew for each test. They must not be used after testbed is reset.
    UsbEmu::EmulatedDevice* device = nullptr;
    VR7400Model* model = nullptr;

    // A fresh reader on the bus, opened by a fresh reader object.
    void plugIn() {
        device = testbed->addDevice({VR7400Hid::VendorId, VR7400Hid::ProductId},
                                    std::make_unique<VR7400Model>());
        QVERIFY2(device, qPrintable(testbed->errorString()));
        model = device->modelAs<VR7400Model>();
    }

private slots:
    void initTestCase() {
        testbed = std::make_unique<UsbEmu::Testbed>();
        QVERIFY2(testbed->isValid(), qPrintable(testbed->errorString()));
    }
    // QtTest calls init() and cleanup() around each data row, so the counters, the recorded
    // commands and the stored records start afresh for every row, while the testbed is shared by
    // the whole run.
    void init() { plugIn(); }
    void cleanup() {
        // Some tests pull the reader out themselves, so it may already be gone here.
        if (device->isPlugged())
            device->unplug();
    }
    void cleanupTestCase() { testbed.reset(); }

    void closedReaderTouchesNoUsb_data();
    void closedReaderTouchesNoUsb();
    void openChecksTheModel_data();
    void openChecksTheModel();
    void openWithoutReader();
    void openTwice();
    void commandDataBeyondOnePacket_data();
    void commandDataBeyondOnePacket();
    void lateAnswerIsDropped_data();
    void lateAnswerIsDropped();
    void answerThenUnplug();
    void exchangeFaults_data();
    void exchangeFaults();
    void noPreambleEndsAfterOnePacket();
    void unplugBetweenOperations();
    void readCardOverSeveralPackets();
    void readCardWithoutCard();
    void samIdAndStatus();
    void readFlash_data();
    void readFlash();
    void readIccid();
    void readImsi();
    void blankCheck_data();
    void blankCheck();
    void writeImsi_data();
    void writeImsi();
    void writeSmsc_data();
    void writeSmsc();
    void cInterfaceReadsTheCard();
    void cInterfaceRecoversAfterReplug();
};

// The rows expect 1 where an operation needs an open device and 8 where its argument is malformed.
// Closing a reader that was never opened is no error and gives 0.
void TestHidReader::closedReaderTouchesNoUsb_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("expected");
    QByteArray bytes;
    QString text;
    QTest::newRow("closeDevice") << Operation([](Reader& r) { return r.closeDevice(); }) << 0;
    QTest::newRow("getDeviceStatus")
        << Operation([](Reader& r) { return r.getDeviceStatus(); }) << 1;
    QTest::newRow("readSamID") << Operation([](Reader& r) { return r.readSamID(); }) << 1;
    QTest::newRow("findCard") << Operation([](Reader& r) { return r.findCard(); }) << 1;
    QTest::newRow("readCard") << Operation([](Reader& r) { return r.readCard(); }) << 1;
    QTest::newRow("readFlash") << Operation([](Reader& r) { return r.readFlash(); }) << 1;
    QTest::newRow("readICCID") << Operation([](Reader& r) {
        QString iccid;
        return r.readICCID(iccid);
    }) << 1;
    QTest::newRow("readIMSI") << Operation([](Reader& r) {
        QByteArray imsi;
        return r.readIMSI(2, imsi);
    }) << 1;
    QTest::newRow("checkSAMBlack") << Operation([](Reader& r) { return r.checkSAMBlack(); }) << 1;
    QTest::newRow("writeIMSI") << Operation([](Reader& r) {
        return r.writeIMSI("001011234567890", "");
    }) << 1;
    QTest::newRow("writeSMSC") << Operation([](Reader& r) { return r.writeSMSC("12345678901"); })
                               << 1;
    // Malformed input is refused before the device is even looked at.
    QTest::newRow("writeIMSI malformed")
        << Operation([](Reader& r) { return r.writeIMSI("0010112345678x0", ""); }) << 8;
    // Ten digits, where the well-formed number in the row further up has eleven.
    QTest::newRow("writeSMSC malformed")
        << Operation([](Reader& r) { return r.writeSMSC("1234567890"); }) << 8;
    QTest::newRow("ReadCommand") << Operation([](Reader& r) {
        QByteArray data;
        return r.ReadCommand(0x12, char(0xFF), data);
    }) << 1;
}

void TestHidReader::closedReaderTouchesNoUsb() {
    QFETCH(Operation, operation);
    QFETCH(int, expected);
    Reader reader;
    QCOMPARE(operation(reader), expected);
    // The result alone would not show whether the bus was used. The emulator's counters do: no
    // interface was claimed and no packet went out, although a matching device is plugged in.
    QCOMPARE(device->counters().claims, 0);
    QCOMPARE(device->counters().outTransfers, 0);
}

void TestHidReader::openChecksTheModel_data() {
    QTest::addColumn<QString>("deviceType");
    QTest::addColumn<int>("expected");
    // The name may go on after VR7400, but upper and lower case count, and an empty answer is
    // refused like a foreign model.
    QTest::newRow("exact") << "VR7400" << 0;
    QTest::newRow("longer name") << "VR7400-S rev 2" << 0;
    QTest::newRow("lower case") << "vr7400 emulated reader" << 163;
    QTest::newRow("another model") << "CR2000" << 163;
    QTest::newRow("empty") << "" << 163;
}

void TestHidReader::openChecksTheModel() {
    QFETCH(QString, deviceType);
    QFETCH(int, expected);
    model->setDeviceType(deviceType);
    Reader reader;
    if (expected != 0)
        QTest::ignoreMessage(QtInfoMsg, "check device error 163");
    QCOMPARE(reader.openDevice(QString()), expected);
    // Opening sends exactly one command, the query for the device type, whether the answer is then
    // accepted or not.
    QCOMPARE(commandKeys(model->commands()), QList<int>{command(VR7400Hid::DeviceType)});
    if (expected != 0) {
        // Closed again: the interface is released and nothing more is sent.
        QCOMPARE(device->counters().releases, device->counters().claims);
        QCOMPARE(reader.findCard(), 1);
        QCOMPARE(model->commands().size(), 1);
    }
    reader.closeDevice();
}

void TestHidReader::openWithoutReader() {
    device->unplug();
    Reader reader;
    // With nothing on the bus openDevice() gives 1, and the object stays closed, so readCard()
    // gives 1 as well.
    QTest::ignoreMessage(QtCriticalMsg, "open device error");
    QCOMPARE(reader.openDevice(QString()), 1);
    QCOMPARE(reader.readCard(), 1);
}

void TestHidReader::openTwice() {
    Reader reader;
    QCOMPARE(reader.openDevice(QString()), 0);
    // The second open is refused with 161 and leaves the first connection intact: still one claim,
    // and findCard() works. The two commands counted below are the type query of the first open
    // and this find.
    QCOMPARE(reader.openDevice(QString()), 161);
    QCOMPARE(device->counters().claims, 1);
    QCOMPARE(reader.findCard(), int(VR7400Hid::StatusCardFound));
    QCOMPARE(model->commands().size(), 2);
    QCOMPARE(reader.closeDevice(), 0);
    // Closing twice is allowed, but the interface must be released only once, as the counter
    // shows.
    QCOMPARE(reader.closeDevice(), 0);
    QCOMPARE(device->counters().releases, 1);
}

void TestHidReader::commandDataBeyondOnePacket_data() {
    QTest::addColumn<int>("size");
    // A packet has 64 bytes. The 7 header bytes, cmd, para and the checksum take 10 of them, which
    // leaves 54 for data, so 55 is the first size refused. With 65533 bytes the length would be
    // 65533 + 3 = 65536, one more than its 16 bits can hold.
    QTest::newRow("one byte past the packet") << 55;
    QTest::newRow("largest frame") << 65531;
    QTest::newRow("past the length field") << 65533;
}

// 54 bytes of data fill the one packet a command has; anything more is
// refused unsent, even data that gives no frame at all.
void TestHidReader::commandDataBeyondOnePacket() {
    QFETCH(int, size);
    Reader reader;
    QCOMPARE(reader.openDevice(QString()), 0);
    QByteArray fits(54, '\x01');
    // The result is the status from the emulator's reply and not the refusal 8, which shows that a
    // frame filling the packet exactly is still sent.
    QCOMPARE(reader.ReadCommand(0x08, 0x62, fits), 0x21);
    const int outBefore = device->counters().outTransfers;
    QByteArray tooLong(size, '\x01');
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QString("command data too long %1").arg(size)));
    QCOMPARE(reader.ReadCommand(0x08, 0x62, tooLong), 8);
    // The caller's buffer must come back unchanged from a refused command.
    QCOMPARE(tooLong, QByteArray(size, '\x01'));
    QCOMPARE(device->counters().outTransfers, outBefore);
    // The type query of the open and the one command that fitted.
    QCOMPARE(model->commands().size(), 2);
    reader.closeDevice();
}

void TestHidReader::lateAnswerIsDropped_data() {
    QTest::addColumn<bool>("nextProgram");
    QTest::newRow("next command") << false;
    QTest::newRow("next program's open") << true;
}

// The base message arrives after the reader gave up on it: the next exchange,
// of this reader or of a program opening the device anew, gets its own answer.
void TestHidReader::lateAnswerIsDropped() {
    QFETCH(bool, nextProgram);
    std::unique_ptr<Reader> reader(new Reader(200, 500));
    QCOMPARE(reader->openDevice(QString()), 0);
    // The answer is held back for 400 ms while the reader waits 200 ms, so the read ends first
    // with -7, libusb's timeout, and readCard() gives 2. Keep the delay above the reader's
    // timeout, or the answer is no longer late.
    model->setLateMs(400);
    model->setFault(Fault::LateReply, command(VR7400Hid::ReadBaseMessage));
    const int sentBefore = model->packetsSent();
    QTest::ignoreMessage(QtWarningMsg, "read fails -7");
    QTest::ignoreMessage(QtWarningMsg, "read card error 2");
    QCOMPARE(reader->readCard(), 2);
    // find and select answered; then the 21 packets of the late base message.
    QTRY_COMPARE(model->packetsSent(), sentBefore + 2 + 21);
    // All 21 packets have to be out before the next exchange begins, because the message expected
    // below names their number: 1295 reply bytes in packets of 64, rounded up.
    if (nextProgram) {
        reader->closeDevice();
        reader.reset(new Reader(200, 500));
        // In this branch the leftovers are dropped while the device is being opened, before the
        // type query gets its answer. In the other branch that happens in getDeviceStatus(), the
        // first exchange after the failed read.
        QTest::ignoreMessage(QtWarningMsg, "stale reply dropped, packets 21");
        QCOMPARE(reader->openDevice(QString()), 0);
    } else {
        QTest::ignoreMessage(QtWarningMsg, "stale reply dropped, packets 21");
    }
    QCOMPARE(reader->getDeviceStatus(), 0);
    // getDeviceStatus() has fetched this identifier with its second command. Had an old packet
    // been taken for an answer, the identifier or the card read below would come out wrong.
    QCOMPARE(reader->getFullSamIdStr(), QString("05.01-7-0000000123-0000000045"));
    QCOMPARE(reader->readCard(), 0);
    QCOMPARE(reader->getName(), CardKit::sampleCard("tester").name.trimmed());
    reader->closeDevice();
}

// The emulator's "answer, then unplug": the answer arrives whole first.
void TestHidReader::answerThenUnplug() {
    Reader reader;
    QCOMPARE(reader.openDevice(QString()), 0);
    model->setFault(Fault::UnplugAfter, command(VR7400Hid::ReadBaseMessage));
    QCOMPARE(reader.readCard(), 0);
    QCOMPARE(reader.getCardNo(), CardKit::sampleCard("tester").cardNo);
    // The emulator unplugs only after its answer is out, so the test has to wait for it before
    // provoking the write error.
    QTRY_VERIFY(!device->isPlugged());
    // libusb can report the vanished device as an input/output error (-1) or as no device (-4).
    // Both must lead to the result 3.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^write fails -[14]$"));
    QCOMPARE(reader.findCard(), 3);
    reader.closeDevice();
}

void TestHidReader::exchangeFaults_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("logged"); // warnings, in order
    // The results keep the causes apart: 2 when no answer came in time, 16 when an answer came but
    // could not be decoded, 3 when the device disappeared.
    QTest::newRow("silence") << Fault::Silence << 2 << QStringList{"read fails -7"};
    QTest::newRow("bad checksum") << Fault::BadChecksum << 16
                                  << QStringList{"check sum error!!",
                                                 "decode remote command error!"};
    QTest::newRow("unplug during the exchange")
        << Fault::UnplugDuring << 3 << QStringList{"read fails -4"};
}

void TestHidReader::exchangeFaults() {
    QFETCH(Fault, fault);
    QFETCH(int, expected);
    QFETCH(QStringList, logged);
    Reader reader(300);
    QCOMPARE(reader.openDevice(QString()), 0);
    // The fault is tied to the read of the base message, so the open, find and select before it,
    // and the findCard() afterwards, are answered normally.
    model->setFault(fault, command(VR7400Hid::ReadBaseMessage));
    for (const QString& text : logged)
        QTest::ignoreMessage(QtWarningMsg, text.toUtf8().constData());
    QTest::ignoreMessage(QtWarningMsg,
                         QString("read card error %1").arg(expected).toUtf8().constData());
    QCOMPARE(reader.readCard(), expected);
    // Nothing of a failed reply may reach the record, which is still empty because this reader
    // object has read no card before.
    QVERIFY(reader.getName().isEmpty());
    if (fault != Fault::UnplugDuring) {
        // The next exchange works again: no stray packets were left behind.
        QCOMPARE(reader.findCard(), int(VR7400Hid::StatusCardFound));
    }
    // Closing gives 0 even when the device has already gone.
    QCOMPARE(reader.closeDevice(), 0);
}

void TestHidReader::noPreambleEndsAfterOnePacket() {
    Reader reader;
    QCOMPARE(reader.openDevice(QString()), 0);
    // Without a preamble there is no length to go by, so the reader must give up at once with 17.
    // Reading on for the rest of a base message would only wait for packets that never come.
    model->setFault(Fault::NoPreamble, command(VR7400Hid::ReadBaseMessage));
    const int readsBefore = device->counters().inTransfers;
    QTest::ignoreMessage(QtCriticalMsg, "preamble error");
    QTest::ignoreMessage(QtWarningMsg, "read card error 17");
    QCOMPARE(reader.readCard(), 17);
    // find, select, and the one packet of the broken reply; no read is left waiting.
    QCOMPARE(device->counters().inTransfers - readsBefore, 3);
    // A read left waiting would swallow the first packet of the next answer, which the findCard()
    // below would then miss.
    QCOMPARE(device->pendingInTransfers(), 0);
    QCOMPARE(reader.findCard(), int(VR7400Hid::StatusCardFound));
    reader.closeDevice();
}

void TestHidReader::unplugBetweenOperations() {
    Reader reader;
    QCOMPARE(reader.openDevice(QString()), 0);
    QCOMPARE(reader.readCard(), 0);
    device->unplug();
    // -4 is libusb's code for a device that is no longer there; the reader reports it as 3.
    QTest::ignoreMessage(QtWarningMsg, "write fails -4");
    QTest::ignoreMessage(QtWarningMsg, "read card error 3");
    QCOMPARE(reader.readCard(), 3);
    // Still open until closed: a second attempt fails the same way.
    QTest::ignoreMessage(QtWarningMsg, "write fails -4");
    QCOMPARE(reader.findCard(), 3);
    QCOMPARE(reader.closeDevice(), 0);
    // The result changes from 3, device lost, to 1, not open: only closeDevice() ends the open
    // state, an unplug does not.
    QCOMPARE(reader.findCard(), 1);
}

void TestHidReader::readCardOverSeveralPackets() {
    const CardKit::SampleCard& card = CardKit::sampleCard("tester");
    Reader reader;
    QCOMPARE(reader.openDevice(QString()), 0);
    // Removes the type query sent by the open. The counters are noted after the open for the same
    // reason, so that the differences below belong to readCard() alone.
    model->clearCommands();
    const int sentBefore = model->packetsSent();
    const int readsBefore = device->counters().inTransfers;
    QTest::ignoreMessage(QtDebugMsg, "select card return 144");
    QCOMPARE(reader.readCard(), 0);

    QCOMPARE(commandKeys(model->commands()),
             (QList<int>{command(VR7400Hid::FindCard), command(VR7400Hid::SelectCard),
                         command(VR7400Hid::ReadBaseMessage)}));
    // 7 header + 3 status + 1284 base message + 1 checksum = 1295 bytes.
    const int replyPackets = (1295 + 63) / 64;
    QCOMPARE(model->packetsSent() - sentBefore, 2 + replyPackets);
    // One read for each packet, so the reader stops when the length field is satisfied and does
    // not start a further read that could only time out.
    QCOMPARE(device->counters().inTransfers - readsBefore, 2 + replyPackets);

    QCOMPARE(reader.getName(), card.name.trimmed());
    QCOMPARE(reader.getCardNo(), card.cardNo);
    QCOMPARE(reader.getAddress(), card.address.trimmed());
    QCOMPARE(reader.getExpiredDate(), card.expiredDate.trimmed());
    QCOMPARE(reader.getPicData(), CardKit::wltPhoto(card));
    // getPicData() holds the photo as the card stores it, while getPicture() gives Base64 text of
    // an image that Qt can load.
    QVERIFY(!QImage::fromData(QByteArray::fromBase64(reader.getPicture().toLatin1())).isNull());
    reader.closeDevice();
}

void TestHidReader::readCardWithoutCard() {
    Reader reader;
    QCOMPARE(reader.openDevice(QString()), 0);
    // This first read fills the record. Without it, the last check could not tell a record that
    // was kept from one that was never filled.
    QCOMPARE(reader.readCard(), 0);
    model->setCardPresent(false);
    QCOMPARE(reader.findCard(), int(VR7400Hid::StatusNoCard));
    // Find and select failures are only logged; the read's own status is the result.
    QTest::ignoreMessage(QtDebugMsg, "select card return 129");
    QTest::ignoreMessage(QtWarningMsg, "read card error 65");
    QCOMPARE(reader.readCard(), 65);
    // The record is not cleared: the previous card stays.
    QCOMPARE(reader.getName(), CardKit::sampleCard("tester").name.trimmed());
    reader.closeDevice();
}

void TestHidReader::samIdAndStatus() {
    Reader reader;
    QCOMPARE(reader.openDevice(QString()), 0);
    // readSamID() passes on the status of the reply, 144 or 0x90, while getDeviceStatus() below
    // turns success into 0. Callers must not test both against the same value.
    QCOMPARE(reader.readSamID(), 144);
    QCOMPARE(reader.getFullSamIdStr(), QString("05.01-7-0000000123-0000000045"));
    // The reader's id is the third group of the full identifier above.
    QCOMPARE(reader.getCardReaderId(), QString("0000000123"));
    model->clearCommands();
    QCOMPARE(reader.getDeviceStatus(), 0);
    // Asking for the status also fetches the identifier again, so it costs two commands, in this
    // order.
    QCOMPARE(commandKeys(model->commands()),
             (QList<int>{command(VR7400Hid::SamStatus), command(VR7400Hid::SamId)}));

    // A short identifier is refused rather than read past its end.
    model->setSamId(VR7400Model::samId().left(12));
    QTest::ignoreMessage(QtWarningMsg, "sam id length error 12");
    QCOMPARE(reader.readSamID(), 17);
    // The refused answer leaves the identifier read earlier in place.
    QCOMPARE(reader.getFullSamIdStr(), QString("05.01-7-0000000123-0000000045"));
    reader.closeDevice();
}

void TestHidReader::readFlash_data() {
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("endStatus");
    // The first column is the number of reads that succeed, the second the status of the read
    // after them. With no record stored, the very first call already ends with 118.
    QTest::newRow("all read") << 2 << 118;
    QTest::newRow("record unreadable") << 1 << 117;
    QTest::newRow("none stored") << 0 << 118;
}

void TestHidReader::readFlash() {
    QFETCH(int, records);
    QFETCH(int, endStatus);
    model->setFlash(records, endStatus);
    Reader reader;
    QCOMPARE(reader.openDevice(QString()), 0);
    model->clearCommands();
    // The emulator hands out its records in this order, one for each call. A row can ask for two
    // at most, the length of this list.
    const QStringList names{CardKit::sampleCard("tester").name.trimmed(),
                            CardKit::sampleCard("longterm").name.trimmed()};
    for (int i = 0; i < records; ++i) {
        QCOMPARE(reader.readFlash(), 0);
        QCOMPARE(reader.getName(), names.at(i));
    }
    QTest::ignoreMessage(QtWarningMsg,
                         QString("read flash error %1").arg(endStatus).toUtf8().constData());
    QCOMPARE(reader.readFlash(), endStatus);
    // Stored records need neither find nor select.
    const QList<int> sent = commandKeys(model->commands());
    // The call that reports the end sends a command too, so two records take three commands.
    QCOMPARE(sent, QVector<int>(records + 1, command(VR7400Hid::ReadFlashRecord)).toList());
    reader.closeDevice();
}

void TestHidReader::readIccid() {
    Reader reader;
    QCOMPARE(reader.openDevice(QString()), 0);
    // The start value shows that the output is really replaced on success.
    QString iccid = "untouched";
    QCOMPARE(reader.readICCID(iccid), 0);
    QCOMPARE(iccid, QString("89860012345678901234"));
    reader.closeDevice();
}

void TestHidReader::readImsi() {
    // The digits are packed low half first. After the length byte 08, 49 carries the first digit,
    // 4, in its high half; then 06 gives 6 and 0, and so on up to 19 with 9 and 1, which makes
    // 460001234567891.
    const QByteArray written = QByteArray::fromHex("084906002143658719");
    model->setImsiRecord(3, written);
    Reader reader;
    QCOMPARE(reader.openDevice(QString()), 0);
    QByteArray imsi;
    QCOMPARE(reader.readIMSI(3, imsi), 0);
    QCOMPARE(imsi, written);
    // The argument travels as the single data byte and picks the record. Record 2 was not set, so
    // the read below finds it blank.
    QCOMPARE(model->commands().last().data, QByteArray(1, '\x03'));
    QCOMPARE(reader.readIMSI(2, imsi), 0);
    QCOMPARE(imsi, VR7400Model::blankRecord());

    QByteArray kept = "kept";
    model->setFault(Fault::BadChecksum, command(VR7400Hid::SimReadImsi));
    QTest::ignoreMessage(QtWarningMsg, "3 read IMSI  error 16");
    // On failure the output must stay as the caller left it, so kept still holds its start value
    // afterwards.
    QCOMPARE(reader.readIMSI(3, kept), 16);
    QCOMPARE(kept, QByteArray("kept"));
    reader.closeDevice();
}

void TestHidReader::blankCheck_data() {
    QTest::addColumn<bool>("blank2G");
    QTest::addColumn<bool>("blank3G");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("reads");
    QTest::newRow("blank card") << true << true << 0 << 2;
    // Record 2 is read first and settles the matter when it is written, so only one command goes
    // out. A blank result needs both records; 64 means that at least one is in use.
    QTest::newRow("2G written: 3G not read") << false << true << 64 << 1;
    QTest::newRow("2G blank, 3G written") << true << false << 64 << 2;
}

void TestHidReader::blankCheck() {
    QFETCH(bool, blank2G);
    QFETCH(bool, blank3G);
    QFETCH(int, expected);
    QFETCH(int, reads);
    const QByteArray written = QByteArray::fromHex("080910102143658709");
    model->setImsiRecord(2, blank2G ? VR7400Model::blankRecord() : written);
    model->setImsiRecord(3, blank3G ? VR7400Model::blankRecord() : written);
    Reader reader;
    QCOMPARE(reader.openDevice(QString()), 0);
    model->clearCommands();
    QCOMPARE(reader.checkSAMBlack(), expected);
    QCOMPARE(model->commands().size(), reads);
    QCOMPARE(model->commands().first().data, QByteArray(1, '\x02'));
    reader.closeDevice();
}

void TestHidReader::writeImsi_data() {
    QTest::addColumn<QString>("imsi1");
    QTest::addColumn<QString>("imsi2");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QByteArray>("sent"); // empty: nothing may be sent
    QTest::newRow("2G only") << "001011234567890"
                             << "" << 0 << QByteArray::fromHex("080910102143658709");
    // Both records go out in a single command of 18 bytes, nine for each number, with the 2G one
    // in front.
    QTest::newRow("2G and 3G") << "001011234567890"
                               << "460001234567891" << 0
                               << QByteArray::fromHex("080910102143658709"
                                                      "084906002143658719");
    // Both numbers are checked before anything is sent. A good first number must not be written
    // when the second, here one digit short, is refused.
    QTest::newRow("bad second length") << "001011234567890"
                                       << "46000123456789" << 8 << QByteArray();
    QTest::newRow("bad second digit") << "001011234567890"
                                      << "46000123456789F" << 8 << QByteArray();
    QTest::newRow("bad first digit") << "00101123456789O"
                                     << "" << 8 << QByteArray();
}

void TestHidReader::writeImsi() {
    QFETCH(QString, imsi1);
    QFETCH(QString, imsi2);
    QFETCH(int, expected);
    QFETCH(QByteArray, sent);
    Reader reader;
    QCOMPARE(reader.openDevice(QString()), 0);
    model->clearCommands();
    QCOMPARE(reader.writeIMSI(imsi1, imsi2), expected);
    // An empty expectation marks a refused row: no command may have gone out, and the emulated
    // card must still be blank.
    if (sent.isEmpty()) {
        QVERIFY(model->commands().isEmpty());
        QCOMPARE(model->imsiRecord(2), VR7400Model::blankRecord());
    } else {
        QCOMPARE(model->commands().size(), 1);
        QCOMPARE(model->commands().first().data.toHex(), sent.toHex());
        // The card really changed: it is no longer blank.
        QCOMPARE(model->imsiRecord(2), sent.left(9));
        QCOMPARE(reader.checkSAMBlack(), 64);
    }
    reader.closeDevice();
}

void TestHidReader::writeSmsc_data() {
    QTest::addColumn<QString>("smsc");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QByteArray>("sent");
    // The two literals are joined before the conversion, so the break in the middle of a byte does
    // no harm. Read low half first, 68 21 43 65 87 09 F1 gives 86 12345678901, with F filling up
    // the odd thirteenth digit; FF fills the rest.
    const QByteArray record = QByteArray::fromHex("01089168214365870"
                                                  "9F1FFFFFF");
    QTest::newRow("+86") << "+8612345678901" << 0 << record;
    // A number without the +86 prefix gets the country code added and must give the same record.
    QTest::newRow("national") << "12345678901" << 0 << record;
    QTest::newRow("letter") << "1234567890l" << 8 << QByteArray();
    // Twelve digits after the country code, one more than the accepted row has.
    QTest::newRow("too long") << "+86123456789012" << 8 << QByteArray();
}

void TestHidReader::writeSmsc() {
    QFETCH(QString, smsc);
    QFETCH(int, expected);
    QFETCH(QByteArray, sent);
    Reader reader;
    QCOMPARE(reader.openDevice(QString()), 0);
    model->clearCommands();
    QCOMPARE(reader.writeSMSC(smsc), expected);
    if (sent.isEmpty()) {
        QVERIFY(model->commands().isEmpty());
    } else {
        QCOMPARE(model->commands().size(), 1);
        // Compares what the emulated card has stored, not merely what was sent.
        QCOMPARE(model->smscRecord().toHex(), sent.toHex());
    }
    reader.closeDevice();
}

void TestHidReader::cInterfaceReadsTheCard() {
    const CardKit::SampleCard& card = CardKit::sampleCard("tester");
    const QString photoPath = QDir(QDir::tempPath()).absoluteFilePath("vr7400.bmp");
    // A picture left by an earlier run would satisfy the size check at the end, so the file has to
    // be created by this read.
    QFile::remove(photoPath);

    QCOMPARE(VR7400_OpenDevice(32, nullptr), 0);
    QCOMPARE(VR7400_GetDeviceStatus(), 0);
    QCOMPARE(VR7400_ReadCard(), 0);

    // The buffer is zeroed and one byte is held back from the size passed, so the text ends in a
    // zero whatever its length. A failed call gives a word that matches none of the expected
    // values.
    auto field = [](int index) {
        QByteArray buffer(64 * 1024, '\0');
        const int result = VR7400_GetCardInfo(index, buffer.data(), buffer.size() - 1);
        return result == 0 ? QByteArray(buffer.constData()) : QByteArray("failed");
    };
    QCOMPARE(field(0), card.name.trimmed().toLocal8Bit());
    // Fields 1 and 2 are the readable forms of sex and nation; fields 12 and 13 below give the
    // values as the card holds them.
    QCOMPARE(field(1), QString("男").toLocal8Bit());
    QCOMPARE(field(2), QString("汉").toLocal8Bit());
    QCOMPARE(field(3), card.born.toLocal8Bit());
    QCOMPARE(field(4), card.address.trimmed().toLocal8Bit());
    QCOMPARE(field(5), card.cardNo.toLocal8Bit());
    QCOMPARE(field(6), card.issuedAt.trimmed().toLocal8Bit());
    QCOMPARE(field(7), card.effectedDate.toLocal8Bit());
    QCOMPARE(field(8), card.expiredDate.trimmed().toLocal8Bit());
    QCOMPARE(field(9), QByteArray("05.01-7-0000000123-0000000045"));
    // Field 10 is only the path of the saved picture, while field 11 carries an image itself as
    // Base64 text.
    QCOMPARE(field(10), photoPath.toLocal8Bit());
    QVERIFY(!QImage::fromData(QByteArray::fromBase64(field(11))).isNull());
    QCOMPARE(field(12), card.sex.toLocal8Bit());
    QCOMPARE(field(13), card.nation.toLocal8Bit());
    QCOMPARE(QImage(photoPath).size(), QSize(102, 126));

    // Raw photo: the bytes as read, zeros included, exactly 1024 of them.
    const QByteArray photo = CardKit::wltPhoto(card);
    // Makes the comparison meaningful: a copy that treated the photo as text would stop at its
    // first zero byte.
    QVERIFY(photo.contains('\0'));
    QByteArray raw(photo.size(), '\x55');
    // One byte too few gives 63, and the filler shows that not even a part was copied. With
    // exactly the needed size the call succeeds, so no room for a closing zero is asked for.
    QCOMPARE(VR7400_GetCardInfo(21, raw.data(), raw.size() - 1), 63);
    QCOMPARE(raw, QByteArray(photo.size(), '\x55'));
    QCOMPARE(VR7400_GetCardInfo(21, raw.data(), raw.size()), 0);
    QCOMPARE(raw, photo);
    // This reader has no fingerprint: nothing is copied.
    QByteArray fingerprint(8, '\x55');
    QCOMPARE(VR7400_GetCardInfo(22, fingerprint.data(), fingerprint.size()), 0);
    QCOMPARE(fingerprint, QByteArray(8, '\x55'));

    QCOMPARE(VR7400_CloseDevice(), 0);
    // Each claim of the interface has been matched by a release. The read after it gives 1, as
    // there is no open reader any more.
    QCOMPARE(device->counters().releases, device->counters().claims);
    QCOMPARE(VR7400_ReadCard(), 1);
}

void TestHidReader::cInterfaceRecoversAfterReplug() {
    const QByteArray name = CardKit::sampleCard("tester").name.trimmed().toLocal8Bit();
    auto fetchName = [] {
        QByteArray buffer(256, '\0');
        return VR7400_GetCardInfo(0, buffer.data(), buffer.size() - 1) == 0
                   ? QByteArray(buffer.constData())
                   : QByteArray("failed");
    };
    // With no reader open, the process holds as many descriptors and threads as before: the
    // library kept nothing of a connection. (The emulator in this process keeps its own, and
    // closes its side of a connection a moment after the library has closed its side.)
    auto sameAsBefore = [](const CardKit::ProcessFigures& before) {
        const CardKit::ProcessFigures now = CardKit::processFigures();
        return now.openFiles == before.openFiles && now.threads == before.threads;
    };
    // Taken before the first open, so that anything the library holds on to after the close shows
    // as a difference.
    const CardKit::ProcessFigures idle = CardKit::processFigures();
    QCOMPARE(VR7400_OpenDevice(32, nullptr), 0);
    QCOMPARE(VR7400_ReadCard(), 0);

    device->unplug();
    QTest::ignoreMessage(QtWarningMsg, "write fails -4");
    QTest::ignoreMessage(QtWarningMsg, "read card error 3");
    QCOMPARE(VR7400_ReadCard(), 3);
    // The lost reader stays the current one until it is closed, so a further call fails with 3
    // again instead of reporting that none is open.
    QTest::ignoreMessage(QtWarningMsg, "write fails -4");
    QTest::ignoreMessage(QtWarningMsg, "check status error 3");
    QCOMPARE(VR7400_GetDeviceStatus(), 3);
    QCOMPARE(VR7400_CloseDevice(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(sameAsBefore(idle), CardKit::comparedTo(idle), 5000);
    QTest::ignoreMessage(QtCriticalMsg, "open device error");
    QCOMPARE(VR7400_OpenDevice(32, nullptr), 1); // not back yet
    // The failed open has left no reader behind, so this gives 1, not open, and no longer 3.
    QCOMPARE(VR7400_ReadCard(), 1);

    UsbEmu::EmulatedDevice* gone = device;
    // device now names the reader on the bus, which is the one cleanup() has to unplug. The old
    // object is kept for the comparisons below.
    device = testbed->plugBack(gone);
    QVERIFY2(device, qPrintable(testbed->errorString()));
    QCOMPARE(device->description().vendorId, gone->description().vendorId);
    // The address must differ, otherwise the next open could succeed with a remembered address and
    // the test would prove nothing.
    QVERIFY(device->deviceAddress() != gone->deviceAddress());
    // A new base line, because plugging back may change what the emulator itself holds in this
    // process, which would make idle the wrong figure to compare with.
    const CardKit::ProcessFigures back = CardKit::processFigures();

    // Same process, no restart: the next open finds the reader at its new address.
    QCOMPARE(VR7400_OpenDevice(32, nullptr), 0);
    QCOMPARE(VR7400_ReadCard(), 0);
    QCOMPARE(fetchName(), name);
    QCOMPARE(VR7400_CloseDevice(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(sameAsBefore(back), CardKit::comparedTo(back), 5000);
    QCOMPARE(device->counters().releases, device->counters().claims);
    // The library must also have let go of the old device, not just stopped using it.
    QCOMPARE(gone->connectedClients(), 0);
}

USBEMU_TEST_MAIN(TestHidReader)
#include "tst_hidreader.moc"
