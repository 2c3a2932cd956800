// QUSB::BulkDeviceHandle against emulated shared-reader devices.
#include "qusbfixture.h"
#include "samvprotocal.h"

#include <cerrno>

using QUSB::BulkDeviceHandle;

class TestBulkDeviceHandle : public QObject {
    Q_OBJECT

    QusbFixture fixture;

    // An open handle on a newly plugged device (interface 0 claimed), or null.
    std::unique_ptr<BulkDeviceHandle> openOn(UsbEmu::EmulatedDevice* device) {
        std::unique_ptr<QUSB::Device> found = QusbFixture::find(device);
        if (!found)
            return nullptr;
        std::unique_ptr<BulkDeviceHandle> handle(new BulkDeviceHandle(*found));
        if (handle->claimInterface(0) != 0 || !handle->open(QIODevice::ReadWrite))
            return nullptr;
        // The read transfer is in flight once open returns.
        if (!QTest::qWaitFor([&] { return device->pendingInTransfers() == 1; }, 5000))
            return nullptr;
        return handle;
    }
    static QStringList criticals() { return LogRecord::texts(QtCriticalMsg); }
    // Transfer errors the device can end a transfer with, and the status libusb reports.
    static void failedTransferRows() {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        QTest::newRow("error") << -EPROTO << 1;
        QTest::newRow("stall") << -EPIPE << 4;
        QTest::newRow("overflow") << -EOVERFLOW << 6;
    }

private slots:
    void initTestCase() { QVERIFY(fixture.setUp()); }
    void init() { LogRecord::clear(); }
    void cleanup() { fixture.unplugAll(); }

    void writeSendsZeroFilledPackets() {
        UsbEmu::EmulatedDevice* device = fixture.plug();
        auto handle = openOn(device);
        QVERIFY(handle);
        HandleSignals signals_(handle.get());
        QByteArray data(70, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(0x30 + i);
        QCOMPARE(handle->write(data), qint64(70));
        QTRY_COMPARE(signals_.written, QList<qint64>({64, 64}));
        const QByteArrayList packets = QusbFixture::model(device)->receivedPackets();
        QCOMPARE(packets.size(), 2);
        QCOMPARE(packets[0], data.left(64));
        QCOMPARE(packets[1], data.mid(64) + QByteArray(58, '\0'));
        QCOMPARE(handle->bytesToWrite(), qint64(0));
    }

    void bytesWrittenDuringAPacketFollowIt() {
        UsbEmu::EmulatedDevice* device = fixture.plug();
        auto handle = openOn(device);
        QVERIFY(handle);
        HandleSignals signals_(handle.get());
        device->setOutPaused(true);
        QCOMPARE(handle->write("first"), qint64(5));
        QTRY_COMPARE(device->counters().outTransfers, 1); // in flight, held by the device
        QCOMPARE(handle->write("second"), qint64(6));
        QCOMPARE(handle->bytesToWrite(), qint64(6));
        QCOMPARE(device->counters().outTransfers, 1);
        device->setOutPaused(false);
        QTRY_COMPARE(signals_.written, QList<qint64>({64, 64}));
        const QByteArrayList packets = QusbFixture::model(device)->receivedPackets();
        QCOMPARE(packets.size(), 2);
        QCOMPARE(packets[0], QByteArray("first") + QByteArray(59, '\0'));
        QCOMPARE(packets[1], QByteArray("second") + QByteArray(58, '\0'));
    }

    void eachCompletionAddsItsBytesOnce() {
        UsbEmu::EmulatedDevice* device = fixture.plug();
        auto handle = openOn(device);
        QVERIFY(handle);
        HandleSignals signals_(handle.get());
        QusbFixture::model(device)->sendPacket("0123456789");
        QTRY_COMPARE(signals_.readyRead, 1);
        QCOMPARE(handle->bytesAvailable(), qint64(10));
        // A second packet, sent unprompted, gives exactly one more signal: the first completion
        // was reported once.
        QusbFixture::model(device)->sendPacket("abc");
        QTRY_VERIFY(signals_.readyRead >= 2);
        QCOMPARE(signals_.readyRead, 2);
        QCOMPARE(handle->bytesAvailable(), qint64(13));
        QCOMPARE(handle->readAll(), QByteArray("0123456789abc"));
        QCOMPARE(handle->bytesAvailable(), qint64(0));
    }

    // close() cancels its read on the way; opening again must wait for that read rather than
    // lose track of it (and with it the token the next write needs).
    void reopenAfterCloseAndOpenTwice() {
        UsbEmu::EmulatedDevice* device = fixture.plug();
        auto handle = openOn(device);
        QVERIFY(handle);
        handle->close();
        QVERIFY(handle->open(QIODevice::ReadWrite));
        QVERIFY(handle->open(QIODevice::ReadWrite));
        QTRY_COMPARE(device->pendingInTransfers(), 1);
        HandleSignals signals_(handle.get());
        QCOMPARE(handle->write("hello"), qint64(5));
        QTRY_COMPARE(signals_.written, QList<qint64>({64}));
        QusbFixture::model(device)->sendPacket("back");
        QTRY_COMPARE(handle->bytesAvailable(), qint64(4));
        // The next read goes out right after the data is handed over: one read, not two.
        QTRY_COMPARE(device->pendingInTransfers(), 1);
        QCOMPARE(criticals(), QStringList());
        handle.reset();
        QCOMPARE(criticals(), QStringList()); // both tokens came back
    }

    void framesAnsweredAndSplitOverPackets() {
        UsbEmu::EmulatedDevice* device = fixture.plug();
        auto handle = openOn(device);
        QVERIFY(handle);
        SAMVInputProtocal command;
        command.cmd = 0x09;
        command.para = 0x01;
        handle->write(command.encode());
        QTRY_COMPARE(handle->bytesAvailable(), qint64(64));
        SAMVOutputProtocal reply;
        QVERIFY(reply.decode(handle->read(64)));
        QCOMPARE(reply.sw3, quint8(0x90));
        QCOMPARE(reply.data, QByteArray("VR7400-SR", 10));

        SAMVProtocal longFrame;
        longFrame.preambleType = 1;
        longFrame.data = QByteArray(150, 'x');
        QusbFixture::model(device)->sendFrame(longFrame.encode()); // 158 bytes: three packets
        QTRY_COMPARE(handle->bytesAvailable(), qint64(192));
        SAMVProtocal received;
        QCOMPARE(received.check(handle->readAll()), 0);
    }

    void unplugFinishesTheReadChannel() {
        UsbEmu::EmulatedDevice* device = fixture.plug();
        auto handle = openOn(device);
        QVERIFY(handle);
        HandleSignals signals_(handle.get());
        device->unplug();
        QTRY_COMPARE(signals_.finished, 1);
        QVERIFY(LogRecord::contains(QtWarningMsg, "to stop read by read transfer status 5"));
        handle.reset(); // no tokens missing: no wait, no complaint
        QVERIFY(LogRecord::contains(QtDebugMsg, "descructed BulkDeviceHandle::~BulkDeviceHandle"));
        QCOMPARE(criticals(), QStringList());
    }

    // Statuses that end reading: the channel finishes and the read token comes back.
    void readFailuresStopReading_data() { failedTransferRows(); }
    void readFailuresStopReading() {
        QFETCH(int, error);
        QFETCH(int, status);
        UsbEmu::EmulatedDevice* device = fixture.plug();
        auto handle = openOn(device);
        QVERIFY(handle);
        HandleSignals signals_(handle.get());
        device->failNextIn(error);
        QTRY_COMPARE(signals_.finished, 1);
        QVERIFY(LogRecord::contains(
            QtWarningMsg, QString("to stop read by read transfer status %1").arg(status)));
        QCOMPARE(device->pendingInTransfers(), 0); // not resubmitted
        QVERIFY(QMetaObject::invokeMethod(handle.get(), "continueRead",
                                          Qt::BlockingQueuedConnection)); // token is back
        QTRY_COMPARE(device->pendingInTransfers(), 1);
        handle.reset();
        QCOMPARE(criticals(), QStringList());
    }

    // Statuses that end writing: bytes still queued are dropped and the token comes back.
    void writeFailuresStopWriting_data() { failedTransferRows(); }
    void writeFailuresStopWriting() {
        QFETCH(int, error);
        QFETCH(int, status);
        UsbEmu::EmulatedDevice* device = fixture.plug();
        auto handle = openOn(device);
        QVERIFY(handle);
        HandleSignals signals_(handle.get());
        device->failNextOut(error);
        handle->write(QByteArray(100, 'w'));
        QTRY_VERIFY(LogRecord::contains(QtWarningMsg,
                                        QString("stop write transfer by status %1").arg(status)));
        QTRY_COMPARE(handle->bytesToWrite(), qint64(0));
        QCOMPARE(signals_.written.size(), 0);
        QCOMPARE(handle->write("again"), qint64(5));
        QTRY_COMPARE(signals_.written.size(), 1);
        QCOMPARE(QusbFixture::model(device)->receivedPackets().last().left(5), QByteArray("again"));
    }

    void openFailsWhenTheReadCannotStart() {
        UsbEmu::EmulatedDevice* device = fixture.plug();
        std::unique_ptr<QUSB::Device> found = QusbFixture::find(device);
        QVERIFY(found);
        std::unique_ptr<BulkDeviceHandle> handle(new BulkDeviceHandle(*found));
        QCOMPARE(handle->claimInterface(0), 0);
        device->unplug();
        QVERIFY(!handle->open(QIODevice::ReadWrite));
        QVERIFY(!handle->isOpen());
        QVERIFY(LogRecord::contains(QtWarningMsg, "startRead---failed -4"));
        handle.reset(); // the token taken for the read came back
        QCOMPARE(criticals(), QStringList());
    }

    void destroyingAnOpenHandleClosesItFirst() {
        UsbEmu::EmulatedDevice* device = fixture.plug();
        auto handle = openOn(device);
        QVERIFY(handle);
        HandleSignals signals_(handle.get());
        LogRecord::clear();
        handle.reset();
        QCoreApplication::processEvents(); // whatever the handle emitted on its way out
        QCOMPARE(signals_.finished, 0);    // closing is not the end of the read channel
        const QStringList debug = LogRecord::texts(QtDebugMsg);
        const int closeStart = debug.indexOf("BulkDeviceHandle::close --- start");
        const int closeEnd = debug.indexOf("BulkDeviceHandle::close --- end");
        const int destroyed = debug.indexOf("descructed BulkDeviceHandle::~BulkDeviceHandle");
        QVERIFY(closeStart >= 0 && closeStart < closeEnd && closeEnd < destroyed);
        QCOMPARE(device->counters().discarded, 1); // the read was cancelled, not abandoned
        QCOMPARE(device->pendingInTransfers(), 0);
        QCOMPARE(criticals(), QStringList());
        // A normal close is no transfer failure: no warning about the cancelled read.
        QCOMPARE(LogRecord::texts(QtWarningMsg), QStringList());
    }

    // A read that cannot be cancelled keeps its token: the handle gives up after 3000 ms, and
    // nothing of that transfer may reach the destroyed handle afterwards.
    void transfersThatNeverReturnAreLetGo() {
        UsbEmu::EmulatedDevice* device = fixture.plug();
        device->setDiscardIgnored(true);
        auto handle = openOn(device);
        QVERIFY(handle);
        handle.reset();
        QCOMPARE(criticals(), QStringList{"transfer resource 1; may crash "});
        // The abandoned read is gone with its handle's file: this packet waits for the next reader.
        QTRY_COMPARE(device->connectedClients(), 0);
        QusbFixture::model(device)->sendPacket("late");
        device->setDiscardIgnored(false);
        auto again = openOn(device);
        QVERIFY(again);
        QusbFixture::model(device)->sendPacket("fresh");
        QTRY_COMPARE(again->bytesAvailable(), qint64(9));
        QCOMPARE(again->readAll(), QByteArray("latefresh"));
    }

    void unknownIdsGiveNothingQuietly() {
        QCOMPARE(QUSB::openBulkDevice(0x1234, 0x5678), static_cast<BulkDeviceHandle*>(nullptr));
        QCOMPARE(LogRecord::all().size(), 0);
        QCOMPARE(QUSB::Device::availableDevices(), QList<QUSB::Device*>());
    }
};

USBEMU_TEST_MAIN(TestBulkDeviceHandle)
#include "tst_bulkdevicehandle.moc"
