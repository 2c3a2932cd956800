// The emulator itself, spoken to with raw libusb as a product would.
#include "echomodel.h"
#include "testbed.h"
#include "usbemutest.h"

#include <libusb.h>

#include <cerrno>
#include <cstring>

using namespace UsbEmu;

namespace {

// Drives emulated USB devices through the plain libusb API and compares what the host sees with
// what the device model recorded. addEcho() plugs an EchoModel device into the one testbed that
// the tests share; open() finds it by bus address and claims interface 0, after which data goes
// out on endpoint 0x01 and comes in on 0x82. Asynchronous tests submit a Transfer and pump libusb
// with runUntil() until the callback sets its flag. Order matters at the end: cleanup() closes
// handles before it unplugs devices, and cleanupTestCase() shuts libusb down before it deletes the
// testbed.
constexpr quint16 vendorId = 0x1209;
constexpr quint16 productId = 0x0001;

// libusb holds pointers to this object and its buffer while the transfer is in flight. It must
// therefore stay in place until done() has run, which is why tests wait for completion before one
// goes out of scope.
struct Transfer {
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    unsigned char buffer[512] = {};
    // An int and not a bool because runUntil() hands its address to
    // libusb_handle_events_timeout_completed(), which takes an int pointer.
    int completed = 0;
    ~Transfer() { libusb_free_transfer(transfer); }

    static void LIBUSB_CALL done(libusb_transfer* transfer) {
        static_cast<Transfer*>(transfer->user_data)->completed = 1;
    }
    // Clears the flag first, so a wait cannot end on an earlier completion. The timeout of 0 means
    // libusb never ends the transfer by itself; the limit in runUntil() bounds the wait instead.
    // The length may not exceed the 512 bytes of the buffer.
    int submit(libusb_device_handle* handle, unsigned char endpoint, int length) {
        completed = 0;
        libusb_fill_bulk_transfer(transfer, handle, endpoint, buffer, length, &Transfer::done, this,
                                  0);
        return libusb_submit_transfer(transfer);
    }
    // Copies just the bytes that were transferred: a 64-byte read answered with ten bytes gives
    // ten.
    QByteArray data() const {
        return QByteArray(reinterpret_cast<const char*>(buffer), transfer->actual_length);
    }
};

} // namespace

class TestUsbEmu : public QObject {
    Q_OBJECT

    Testbed* testbed = nullptr;
    libusb_context* context = nullptr;
    QList<EmulatedDevice*> devices;
    // Handles that open() returned, kept here because a failing QVERIFY leaves the test at once
    // and cleanup() must still close them. A test that closes a handle itself has to take it out
    // of this list first.
    QList<libusb_device_handle*> handles;

    EmulatedDevice* addEcho() {
        EmulatedDevice* device =
            testbed->addDevice({vendorId, productId}, std::make_unique<EchoModel>());
        if (device)
            devices << device;
        return device;
    }
    // Opens the device at the given bus address (libusb sees it only after the "add" uevent).
    libusb_device_handle* open(EmulatedDevice* device) {
        libusb_device_handle* handle = nullptr;
        QElapsedTimer timer;
        timer.start();
        // The list is fetched anew each round, since a device whose uevent has not been handled
        // yet is missing from it. After about five seconds the result is null.
        while (!handle && timer.elapsed() < 5000) {
            libusb_device** list = nullptr;
            const ssize_t count = libusb_get_device_list(context, &list);
            for (ssize_t i = 0; i < count; ++i) {
                // Matches by address and not by ids, because all devices made by addEcho() share
                // the same vendor and product id.
                if (libusb_get_device_address(list[i]) == device->deviceAddress() &&
                    libusb_open(list[i], &handle) == 0)
                    break;
            }
            // The 1 also drops the list's device references; an opened handle keeps its own
            // reference, so the device stays valid.
            libusb_free_device_list(list, 1);
            if (!handle)
                libusb_handle_events_timeout_completed(context, &shortWait, nullptr);
        }
        // Bulk transfers need the interface claimed, so a handle that cannot claim it is closed
        // and reported as null rather than passed on.
        if (handle && libusb_claim_interface(handle, 0) != 0) {
            libusb_close(handle);
            handle = nullptr;
        }
        if (handle)
            handles << handle;
        return handle;
    }
    // Returns nonzero if the flag was set in time. libusb gets the flag as well, so it can return
    // as soon as the callback has run. Time is checked between waits of up to 50 ms, so a limit of
    // 100 ms can stretch to about 150 ms.
    bool runUntil(int* completed, int ms = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!*completed && timer.elapsed() < ms)
            libusb_handle_events_timeout_completed(context, &shortWait, completed);
        return *completed;
    }
    // Seconds and microseconds: 50 * 1000 is 50 ms for one round of event handling.
    timeval shortWait = {0, 50 * 1000};

private slots:
    void initTestCase() {
        testbed = new Testbed;
        QVERIFY2(testbed->isValid(), qPrintable(testbed->errorString()));
        QCOMPARE(libusb_init(&context), 0);
    }
    void cleanup() {
        for (libusb_device_handle* handle : handles) {
            libusb_release_interface(handle, 0);
            libusb_close(handle);
        }
        handles.clear();
        // The unplug test has already unplugged its device, so unplug() is called a second time
        // here and must accept that.
        for (EmulatedDevice* device : devices)
            device->unplug();
        devices.clear();
    }
    void cleanupTestCase() {
        libusb_exit(context);
        // The path is read before the testbed is deleted, because the check afterwards needs it to
        // see that the directory is gone.
        const QString root = testbed->rootDir();
        delete testbed;
        QVERIFY(!QFileInfo::exists(root));
    }

    void synchronousEcho() {
        EmulatedDevice* device = addEcho();
        QVERIFY(device);
        libusb_device_handle* handle = open(device);
        QVERIFY(handle);
        QByteArray out(64, '\0');
        // Gives 1, 4, 7 and so on up to 190 for the last byte. No value repeats, so a shifted,
        // lost or doubled byte breaks the comparison.
        for (int i = 0; i < out.size(); ++i)
            out[i] = char(i * 3 + 1);
        int done = 0;
        QCOMPARE(libusb_bulk_transfer(handle, 0x01, reinterpret_cast<unsigned char*>(out.data()),
                                      out.size(), &done, 2000),
                 0);
        QCOMPARE(done, 64);
        unsigned char in[64] = {};
        QCOMPARE(libusb_bulk_transfer(handle, 0x82, in, sizeof in, &done, 2000), 0);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(in), done), out);
        QCOMPARE(device->modelAs<EchoModel>()->receivedData(), QByteArrayList{out});
        QVERIFY(device->counters().claims >= 1);
    }

    void asynchronousInWaitsForTheDevice() {
        EmulatedDevice* device = addEcho();
        libusb_device_handle* handle = open(device);
        QVERIFY(handle);
        Transfer read;
        QCOMPARE(read.submit(handle, 0x82, 64), 0);
        // Waits until the device holds the read. Without this the next check could pass merely
        // because the request had not arrived yet.
        QTRY_COMPARE_WITH_TIMEOUT(device->pendingInTransfers(), 1, 5000);
        QVERIFY(!runUntil(&read.completed, 100)); // nothing to reap: the read stays in flight
        device->modelAs<EchoModel>()->sendPacket(QByteArray("0123456789"));
        QVERIFY(runUntil(&read.completed));
        QCOMPARE(read.transfer->status, LIBUSB_TRANSFER_COMPLETED);
        QCOMPARE(read.data(), QByteArray("0123456789"));
    }

    // Packets fill a host read until a short packet or a full buffer, as on the bus.
    void packetsFillReads_data() {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("readSize");
        QTest::addColumn<QList<int>>("lengths");
        // 150 bytes are packets of 64, 64 and 22. Each 64-byte read is filled by one packet, and
        // the last one ends early on the short packet.
        QTest::newRow("150 in 64-byte reads") << 150 << 64 << QList<int>{64, 64, 22};
        // Here one read takes all three packets; the 22-byte packet is short and completes it at
        // 150 of 512 bytes.
        QTest::newRow("150 in one large read") << 150 << 512 << QList<int>{150};
        // Two full packets fill the buffer exactly, so the read completes although no short packet
        // came.
        QTest::newRow("128 in reads of 128") << 128 << 128 << QList<int>{128};
    }
    void packetsFillReads() {
        QFETCH(int, sent);
        QFETCH(int, readSize);
        QFETCH(QList<int>, lengths);
        EmulatedDevice* device = addEcho();
        libusb_device_handle* handle = open(device);
        QVERIFY(handle);
        QByteArray data(sent, '\0');
        for (int i = 0; i < sent; ++i)
            data[i] = char(i);
        device->modelAs<EchoModel>()->send(data); // unprompted, before any read
        QByteArray got;
        for (int expected : lengths) {
            Transfer read;
            QCOMPARE(read.submit(handle, 0x82, readSize), 0);
            QVERIFY(runUntil(&read.completed));
            QCOMPARE(read.transfer->actual_length, expected);
            got += read.data();
        }
        QCOMPARE(got, data);
    }

    void faultsBecomeTransferStatuses_data() {
        QTest::addColumn<bool>("in");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        // The device side takes negative errno values, as Linux reports them for a USB request;
        // the third column is the status libusb makes of them.
        QTest::newRow("IN stall") << true << -EPIPE << int(LIBUSB_TRANSFER_STALL);
        QTest::newRow("IN babble") << true << -EOVERFLOW << int(LIBUSB_TRANSFER_OVERFLOW);
        QTest::newRow("IN error") << true << -EPROTO << int(LIBUSB_TRANSFER_ERROR);
        QTest::newRow("OUT error") << false << -EPROTO << int(LIBUSB_TRANSFER_ERROR);
    }
    void faultsBecomeTransferStatuses() {
        QFETCH(bool, in);
        QFETCH(int, error);
        QFETCH(int, status);
        EmulatedDevice* device = addEcho();
        libusb_device_handle* handle = open(device);
        QVERIFY(handle);
        in ? device->failNextIn(error) : device->failNextOut(error);
        Transfer transfer;
        QCOMPARE(transfer.submit(handle, in ? 0x82 : 0x01, 64), 0);
        QVERIFY(runUntil(&transfer.completed));
        QCOMPARE(int(transfer.transfer->status), status);
    }

    void cancelledReadIsDiscarded() {
        EmulatedDevice* device = addEcho();
        libusb_device_handle* handle = open(device);
        QVERIFY(handle);
        Transfer read;
        QCOMPARE(read.submit(handle, 0x82, 64), 0);
        QTRY_COMPARE_WITH_TIMEOUT(device->pendingInTransfers(), 1, 5000);
        // Cancelling is only a request. The transfer belongs to libusb until its callback reports
        // the cancelled status, so the event loop has to run once more before anything is checked
        // or freed.
        QCOMPARE(libusb_cancel_transfer(read.transfer), 0);
        QVERIFY(runUntil(&read.completed));
        QCOMPARE(read.transfer->status, LIBUSB_TRANSFER_CANCELLED);
        QCOMPARE(device->counters().discarded, 1);
        QCOMPARE(device->pendingInTransfers(), 0);
    }

    void pausedWritesArriveInOrder() {
        EmulatedDevice* device = addEcho();
        device->modelAs<EchoModel>()->setSilent(true);
        libusb_device_handle* handle = open(device);
        QVERIFY(handle);
        device->setOutPaused(true);
        Transfer first, second;
        // Marks the two otherwise zero-filled writes, so their order can be read from the first
        // byte of what arrives.
        first.buffer[0] = 1;
        second.buffer[0] = 2;
        QCOMPARE(first.submit(handle, 0x01, 64), 0);
        QCOMPARE(second.submit(handle, 0x01, 64), 0);
        QVERIFY(!runUntil(&first.completed, 100));
        QVERIFY(device->modelAs<EchoModel>()->receivedData().isEmpty());
        device->setOutPaused(false);
        QVERIFY(runUntil(&first.completed));
        QVERIFY(runUntil(&second.completed));
        const QByteArrayList got = device->modelAs<EchoModel>()->receivedData();
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[0].at(0), char(1));
        QCOMPARE(got[1].at(0), char(2));
    }

    void unplugEndsTransfersWithNoDevice() {
        EmulatedDevice* device = addEcho();
        libusb_device_handle* handle = open(device);
        QVERIFY(handle);
        Transfer read;
        QCOMPARE(read.submit(handle, 0x82, 64), 0);
        QTRY_COMPARE_WITH_TIMEOUT(device->pendingInTransfers(), 1, 5000);
        device->unplug();
        QVERIFY(runUntil(&read.completed));
        QCOMPARE(read.transfer->status, LIBUSB_TRANSFER_NO_DEVICE);
        unsigned char buffer[64] = {};
        int done = 0;
        // The handle outlives the device: it can still be used and must still be closed, but a new
        // transfer on it fails at once with this error.
        QCOMPARE(libusb_bulk_transfer(handle, 0x01, buffer, 64, &done, 1000),
                 int(LIBUSB_ERROR_NO_DEVICE));
        // Searches by ids, which works because cleanup() has unplugged the devices of earlier
        // tests that had the same ids.
        QCOMPARE(libusb_open_device_with_vid_pid(context, vendorId, productId),
                 static_cast<libusb_device_handle*>(nullptr));
    }

    void closingTheHandleForgetsTheClient() {
        EmulatedDevice* device = addEcho();
        libusb_device_handle* handle = open(device);
        QVERIFY(handle);
        QTRY_COMPARE_WITH_TIMEOUT(device->connectedClients(), 1, 5000);
        // Taken out before closing, otherwise cleanup() would close the same handle again.
        handles.removeOne(handle);
        libusb_release_interface(handle, 0);
        libusb_close(handle);
        QTRY_COMPARE_WITH_TIMEOUT(device->connectedClients(), 0, 5000);
    }

    void twoDevicesAtOnce() {
        EmulatedDevice* first = addEcho();
        EmulatedDevice* second = addEcho();
        QVERIFY(first && second);
        libusb_device_handle* firstHandle = open(first);
        libusb_device_handle* secondHandle = open(second);
        QVERIFY(firstHandle && secondHandle);
        for (auto [handle, byte] : {std::pair{firstHandle, 'a'}, std::pair{secondHandle, 'b'}}) {
            unsigned char buffer[64];
            std::memset(buffer, byte, sizeof buffer);
            int done = 0;
            QCOMPARE(libusb_bulk_transfer(handle, 0x01, buffer, 64, &done, 2000), 0);
            // Zeroed between write and read, so the byte found afterwards must have come from the
            // device and not be left from the write.
            std::memset(buffer, 0, sizeof buffer);
            QCOMPARE(libusb_bulk_transfer(handle, 0x82, buffer, 64, &done, 2000), 0);
            QCOMPARE(buffer[0], static_cast<unsigned char>(byte));
        }
        // value(0) yields an empty array if nothing was received, which fails the comparison
        // instead of asserting on a missing element.
        QCOMPARE(first->modelAs<EchoModel>()->receivedData().value(0), QByteArray(64, 'a'));
        QCOMPARE(second->modelAs<EchoModel>()->receivedData().value(0), QByteArray(64, 'b'));
    }
};

USBEMU_TEST_MAIN(TestUsbEmu)
#include "tst_usbemu.moc"
