// The card side of the emulated shared-reader device, through the product's USB transport: the
// answers a relay reads in the order of the reader's step sequence, and the card faults.
#include "chipcard.h"
#include "qusbfixture.h"
#include "samvprotocal.h"

using namespace CardKit::Chip;

namespace {
// Attrib and SelectInfo are complete frames, so the tests write them as they stand; passing one
// through cardFrame() would frame it a second time.
const QByteArray Attrib = QByteArray::fromHex("aaaaaa5aa5000a1d000000000008010816");
const QByteArray SelectInfo = QByteArray::fromHex("aaaaaa5aa5000800a40000026002cc");

// Wraps a bare card command in the reader's frame; encode() adds 8 bytes around the data, so 150
// data bytes make a 158-byte frame.
QByteArray cardFrame(const QByteArray& command) {
    SAMVProtocal frame;
    frame.preambleType = 2;
    frame.data = command;
    return frame.encode();
}

// nothingMore() sends this as a marker: its reply fits one 64-byte packet and is recognised by sw3
// 0x90.
QByteArray deviceTypeFrame() {
    SAMVInputProtocal command;
    command.cmd = 0x09;
    command.para = 0x01;
    return command.encode();
}
} // namespace

// A test calls open() once with the device's settings, then drives the card through exchange(), or
// handle->write() followed by answers(). Everything read passes through pending, so answers
// arriving early stay in order for the next call. nothingMore() closes a sequence by proving that
// no answer was left over.
class TestSharedCard : public QObject {
    Q_OBJECT

    QusbFixture fixture;
    std::unique_ptr<QUSB::BulkDeviceHandle> handle;
    UsbEmu::EmulatedDevice* device = nullptr;
    // Bytes taken from the handle but not yet consumed as frames; they carry over from one
    // answers() call to the next.
    QByteArray pending;

    // Returns void because QVERIFY and QCOMPARE leave a failing function with a plain return.
    void open(const QJsonObject& settings) {
        device = fixture.plug(settings);
        QVERIFY(device);
        std::unique_ptr<QUSB::Device> found = QusbFixture::find(device);
        QVERIFY(found);
        handle.reset(new QUSB::BulkDeviceHandle(*found));
        QCOMPARE(handle->claimInterface(0), 0);
        QVERIFY(handle->open(QIODevice::ReadWrite));
        // The same test object serves every row of faults(), so bytes left by the row before must
        // not be parsed as answers of this one.
        pending.clear();
    }

    // The data of the next `count` answers, each a frame in whole 64-byte packets.
    QList<QByteArray> answers(int count, int timeoutMs = 10000) {
        QList<QByteArray> bodies;
        (void)QTest::qWaitFor(
            [&] {
                pending += handle->readAll();
                SAMVProtocal frame;
                // Stops at count even if more whole frames are there; the surplus stays in
                // pending, where the next call or nothingMore() meets it.
                while (bodies.size() < count && frame.check(pending) == 0) {
                    const int size = 7 + frame.length;
                    frame.decode(pending);
                    bodies << frame.data;
                    // Drops the zero fill with the frame by rounding up to whole packets: a
                    // 158-byte frame takes (158 + 63) / 64 * 64 = 192 bytes.
                    pending.remove(0, (size + 63) / 64 * 64);
                }
                return bodies.size() == count;
            },
            timeoutMs);
        // After a timeout the list is shorter than count, which is why callers compare its size or
        // contents.
        return bodies;
    }
    // Answers still unread from an earlier command would be counted first, so each count has to
    // match what the previous command produced.
    QList<QByteArray> exchange(const QByteArray& frame, int count) {
        handle->write(frame);
        return answers(count);
    }
    // Nothing else comes: the device type asked now is the very next answer.
    bool nothingMore() {
        handle->write(deviceTypeFrame());
        (void)QTest::qWaitFor([&] { return pending.size() + handle->bytesAvailable() >= 64; },
                              10000);
        pending += handle->readAll();
        SAMVOutputProtocal reply;
        // The size must be exactly one packet: a stray answer would come ahead of the reply and
        // either make pending longer or be decoded in its place.
        return pending.size() == 64 && reply.decode(pending) && reply.sw3 == 0x90;
    }

private slots:
    void initTestCase() { QVERIFY(fixture.setUp()); }
    void cleanup() {
        // The handle goes first, so it closes while its device is still plugged, also when a test
        // returned early.
        handle.reset();
        fixture.unplugAll();
    }

    void answersInStepOrder();
    void faults_data();
    void faults();
};

void TestSharedCard::answersInStepOrder() {
    open({{"card", "longterm"}});
    QCOMPARE(exchange(Attrib, 1), QList<QByteArray>{QByteArray::fromHex("08")});

    // The select, then step 4 on the reader's own.
    const QList<QByteArray> info = exchange(SelectInfo, 2);
    QCOMPARE(info.size(), 2);
    QCOMPARE(info.at(0), QByteArray::fromHex("9000"));
    const QMap<quint16, QByteArray> files = CardKit::Chip::files(CardKit::sampleCard("longterm"));
    // Step 4 gives only the first 0x20 (32) bytes of the file, followed by the status 9000.
    QCOMPARE(info.at(1), files.value(InfoFile).left(0x20) + QByteArray::fromHex("9000"));

    // INTERNAL AUTHENTICATE, then the challenge (step 6).
    const QByteArray challenge = QByteArray::fromHex("0102030405060708");
    const QList<QByteArray> internal =
        exchange(cardFrame(internalAuthenticateHeader() + challenge), 2);
    QCOMPARE(internal.size(), 2);
    QCOMPARE(internal.at(0),
             internalAuthentication(defaultKey(), challenge) + QByteArray::fromHex("9000"));
    // Eight bytes of challenge plus the two status bytes; left(8) below cuts the status off again.
    QCOMPARE(internal.at(1).size(), 10);

    // EXTERNAL AUTHENTICATE, then steps 8 to 44: every file behind its READ BINARY.
    const QByteArray value = externalAuthentication(defaultKey(), internal.at(1).left(8));
    // 38 answers: one for step 7, the EXTERNAL AUTHENTICATE itself, and 37 for steps 8 to 44.
    const QList<QByteArray> rest = exchange(cardFrame(externalAuthenticateHeader() + value), 38);
    QCOMPARE(rest.size(), 38);
    QCOMPARE(rest.first(), QByteArray::fromHex("9000"));
    QMap<quint16, QByteArray> read;
    for (int step = 8; step <= LastStep; ++step) {
        const Step& s = steps().at(step);
        // Answer 0 belongs to step 7, so step 8 is rest.at(1) and step 44 is rest.at(37).
        const QByteArray& answer = rest.at(step - 7);
        QVERIFY(answer.endsWith(QByteArray::fromHex("9000")));
        if (s.kind == StepKind::ReadBinary)
            read[s.file] += answer.left(answer.size() - 2);
    }
    for (quint16 file : {ManagementFile, TextFile, PhotoFile, FingerprintFile})
        QCOMPARE(read.value(file), files.value(file));
    QVERIFY(nothingMore());
}

// An empty attrib means that the device must stay silent, and -1 in afterSelect ends the row after
// the ATTRIB answer. The other counts are what answers() waits for, so a changed step sequence
// changes them too.
void TestSharedCard::faults_data() {
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<QByteArrayList>("attrib"); // answers to the ATTRIB
    QTest::addColumn<int>("afterSelect");       // answers after the select
    QTest::addColumn<int>("afterExternal");     // answers after EXTERNAL AUTHENTICATE
    QTest::addColumn<bool>("unplugged");
    const QByteArrayList ok = {QByteArray::fromHex("08")};
    QTest::newRow("select error") << QJsonObject{{"cardFault", "selectError"}}
                                  << QByteArrayList{QByteArray::fromHex("6d0000")} << -1 << -1
                                  << false;
    QTest::newRow("ATTRIB unanswered")
        << QJsonObject{{"cardFault", "attribSilent"}} << QByteArrayList() << -1 << -1 << false;
    QTest::newRow("no card") << QJsonObject{{"noCard", true}} << QByteArrayList() << -1 << -1
                             << false;
    // Three answers to the select: its status, step 4 and step 4 again. The 38 after EXTERNAL
    // AUTHENTICATE stay as they are without a fault.
    QTest::newRow("step 4 repeated")
        << QJsonObject{{"cardFault", "repeat"}} << ok << 3 << 38 << false;
    // Steps 7 to 33: the chunk at step 33 begins with zeros, and the reader stops there.
    QTest::newRow("short fingerprint")
        << QJsonObject{{"fingerprintLength", 80}} << ok << 2 << 27 << false;
    // Steps 7 to 9 at most (the device may leave before they are read), then it is gone.
    QTest::newRow("unplugged at step 10")
        << QJsonObject{{"cardFault", "unplug"}, {"faultStep", 10}} << ok << 2 << 3 << true;
}

void TestSharedCard::faults() {
    QFETCH(QJsonObject, settings);
    QFETCH(QByteArrayList, attrib);
    QFETCH(int, afterSelect);
    QFETCH(int, afterExternal);
    QFETCH(bool, unplugged);
    open(settings);
    handle->write(Attrib);
    if (attrib.isEmpty()) {
        QVERIFY(nothingMore());
        return;
    }
    QCOMPARE(answers(1), QList<QByteArray>(attrib));
    if (afterSelect < 0)
        return;
    const QList<QByteArray> info = exchange(SelectInfo, afterSelect);
    QCOMPARE(info.size(), afterSelect);
    // With two answers this compares the last with itself; only the row with three puts the repeat
    // against the original.
    QCOMPARE(info.last(), info.at(1)); // a repeated answer is the same bytes again

    const QByteArray challenge(8, '\x11');
    const QByteArray card = exchange(cardFrame(internalAuthenticateHeader() + challenge), 2).at(1);
    const QByteArray value = externalAuthentication(defaultKey(), card.left(8));
    // Connected before the write, since the device may leave while the answers to it are still
    // coming.
    HandleSignals signals_(handle.get());
    handle->write(cardFrame(externalAuthenticateHeader() + value));
    if (unplugged) {
        QTRY_COMPARE_WITH_TIMEOUT(signals_.finished, 1, 10000);
        QVERIFY(!device->isPlugged());
        // With a timeout of 0 the condition is still tried, so this collects what has arrived
        // without waiting for answers that cannot come.
        const QList<QByteArray> rest = answers(afterExternal, 0); // what arrived before it left
        QVERIFY(rest.size() <= afterExternal);
        if (!rest.isEmpty())
            QCOMPARE(rest.first(), QByteArray::fromHex("9000"));
        return;
    }
    const QList<QByteArray> rest = answers(afterExternal);
    QCOMPARE(rest.size(), afterExternal);
    // 27 answers occur only in the short fingerprint row, where the last one is the chunk that
    // begins with zeros.
    if (afterExternal == 27)
        QVERIFY(rest.last().startsWith(QByteArray(6, '\0')));
    QVERIFY(nothingMore());
}

USBEMU_TEST_MAIN(TestSharedCard)
#include "tst_sharedcard.moc"
