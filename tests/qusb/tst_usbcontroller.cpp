// USBController against emulated shared-reader devices.
#include "processfigures.h"
#include "qusbfixture.h"
#include "samvprotocal.h"
#include "usbcontroller.h"

#include <QPointer>

using QUSB::BulkDeviceHandle;

// Lets a const QMetaObject* travel through QVariant, which addColumn() and QFETCH need for the
// "type" column below. The macro has to stand outside any namespace or class and ahead of those
// uses.
Q_DECLARE_METATYPE(const QMetaObject*)

class TestUsbController : public QObject {
    Q_OBJECT

    QusbFixture fixture;

    // The device answers a command frame sent through the handle.
    static bool answers(BulkDeviceHandle* handle) {
        SAMVInputProtocal command;
        command.cmd = 0x09;
        command.para = 0x01;
        handle->write(command.encode());
        if (!QTest::qWaitFor([handle] { return handle->bytesAvailable() >= 64; }, 5000))
            return false;
        SAMVOutputProtocal reply;
        // read(64) also takes the reply out of the handle, so a second call on the same handle
        // waits for a new one.
        return reply.decode(handle->read(64)) && reply.sw3 == 0x90;
    }

    // Turns the recorded signals back into handles, in the order they were emitted. Reading an
    // entry touches the object it points to, so call this only while every handle announced so far
    // is still alive.
    static QList<BulkDeviceHandle*> announced(const QSignalSpy& spy) {
        QList<BulkDeviceHandle*> handles;
        for (const QList<QVariant>& arguments : spy)
            handles << arguments.at(0).value<BulkDeviceHandle*>();
        return handles;
    }

private slots:
    void initTestCase() { QVERIFY(fixture.setUp()); }
    void init() { LogRecord::clear(); }
    void cleanup() { fixture.unplugAll(); }

    void refreshWithoutDevicesOnlyLogsItsBounds() {
        USBController controller(SharedDevice::VendorId, SharedDevice::ProductId);
        QSignalSpy opened(&controller, &USBController::newOpenedUsbHandle);
        // Drops whatever constructing the controller logged, so that the counts below cover the
        // refresh alone.
        LogRecord::clear();
        controller.RefreshUSBDevice();
        QCOMPARE(opened.count(), 0);
        QCOMPARE(LogRecord::texts(QtDebugMsg),
                 QStringList({"USBController::RefreshUSBDevice start",
                              "USBController::RefreshUSBDevice stop"}));
        // The comparison above sees debug messages only; the total shows that no warning or
        // critical message came with them.
        QCOMPARE(LogRecord::all().size(), 2);
    }

    void refreshOpensADeviceOnce() {
        UsbEmu::EmulatedDevice* device = fixture.plug();
        QVERIFY(QusbFixture::find(device));
        USBController controller(SharedDevice::VendorId, SharedDevice::ProductId);
        QSignalSpy opened(&controller, &USBController::newOpenedUsbHandle);
        controller.RefreshUSBDevice();
        // Checked without waiting: the signal has to be out by the time RefreshUSBDevice()
        // returns.
        QCOMPARE(opened.count(), 1);
        BulkDeviceHandle* handle = announced(opened).first();
        QVERIFY(handle->isOpen());
        QCOMPARE(int(handle->device().deviceAddress()), device->deviceAddress());
        // For bus 1 and address 5 this is "new device :1:5 "; the space at the end keeps address 1
        // from matching a message about address 12.
        const QString newDevice =
            QString("new device :%1:%2 ").arg(device->busNumber()).arg(device->deviceAddress());
        QVERIFY(LogRecord::texts(QtWarningMsg).first().startsWith(newDevice));
        controller.RefreshUSBDevice();
        QCOMPARE(opened.count(), 1);
        // No second signal is not enough: a single claim also shows that the second refresh did
        // not open the device again unannounced.
        QCOMPARE(device->counters().claims, 1);
    }

    void twoDevicesGiveTwoHandlesInListOrder() {
        UsbEmu::EmulatedDevice* first = fixture.plug();
        UsbEmu::EmulatedDevice* second = fixture.plug();
        QVERIFY(QusbFixture::find(first) && QusbFixture::find(second));
        // The expected order is taken from the transport's own list, since devices need not be
        // listed in the order they were plugged.
        QList<int> listOrder;
        const QList<QUSB::Device*> devices = QUSB::Device::availableDevices();
        for (QUSB::Device* device : devices)
            if (device->vendorId() == SharedDevice::VendorId)
                listOrder << device->deviceAddress();
        // The caller owns the devices in the list, so they are deleted once their addresses are
        // noted.
        qDeleteAll(devices);

        USBController controller(SharedDevice::VendorId, SharedDevice::ProductId);
        QSignalSpy opened(&controller, &USBController::newOpenedUsbHandle);
        controller.RefreshUSBDevice();
        QList<int> openedOrder;
        for (BulkDeviceHandle* handle : announced(opened))
            openedOrder << handle->device().deviceAddress();
        QCOMPARE(openedOrder, listOrder);
        // Two empty lists would compare equal too, so the count makes sure that both devices took
        // part.
        QCOMPARE(openedOrder.size(), 2);
    }

    void unplugRetiresTheHandle() {
        UsbEmu::EmulatedDevice* device = fixture.plug();
        QVERIFY(QusbFixture::find(device));
        auto controller =
            std::make_unique<USBController>(SharedDevice::VendorId, SharedDevice::ProductId);
        QSignalSpy opened(controller.get(), &USBController::newOpenedUsbHandle);
        controller->RefreshUSBDevice();
        QCOMPARE(opened.count(), 1);
        // A QPointer turns null when its object is destroyed, which a plain pointer could not
        // show.
        QPointer<BulkDeviceHandle> handle = announced(opened).first();
        device->unplug();
        QTRY_VERIFY(handle.isNull()); // closed, released and deleted by the controller
        // Exactly one message: the controller must handle the end of one handle once.
        QVERIFY(LogRecord::texts(QtDebugMsg).filter("USBController::USBIOFinished() ").size() == 1);
        // Released too, which a device that is gone refuses.
        QVERIFY(LogRecord::contains(QtWarningMsg, "Failed to release interface 0,ret -4"));
        controller.reset(); // the list is empty: nothing left to delete twice
        QCOMPARE(LogRecord::texts(QtCriticalMsg), QStringList());
    }

    void destructionDeletesKeptHandles() {
        UsbEmu::EmulatedDevice* device = fixture.plug();
        QVERIFY(QusbFixture::find(device));
        auto controller =
            std::make_unique<USBController>(SharedDevice::VendorId, SharedDevice::ProductId);
        QSignalSpy opened(controller.get(), &USBController::newOpenedUsbHandle);
        controller->RefreshUSBDevice();
        // value(0) gives null when nothing was announced, so the next line reports the failure
        // where first() would assert on an empty list.
        QPointer<BulkDeviceHandle> handle = announced(opened).value(0);
        QVERIFY(handle);
        controller.reset();
        // No waiting here: the kept handle has to be gone when the controller's destructor
        // returns, not at some later turn of the event loop.
        QVERIFY(handle.isNull());
        QCOMPARE(device->pendingInTransfers(), 0);
        QCOMPARE(LogRecord::texts(QtCriticalMsg), QStringList());
    }

    // Callers (and the transport itself) reach these by name.
    void metaObjectsOfferTheirMethodsByName_data() {
        QTest::addColumn<const QMetaObject*>("type");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("access");
        QTest::addColumn<QByteArray>("returns");
        // Held as int because the columns are declared int, and Qt Test checks each value's type
        // against its column.
        const int slot = QMetaMethod::Slot;
        const int isPublic = QMetaMethod::Public;
        const int isProtected = QMetaMethod::Protected;
        const QMetaObject* handle = &BulkDeviceHandle::staticMetaObject;
        const QMetaObject* pump = &QUSB::EventHandler::staticMetaObject;
        const QMetaObject* controller = &USBController::staticMetaObject;
        QTest::newRow("handle()") << pump << QByteArray("handle()") << slot << isPublic
                                  << QByteArray("void");
        QTest::newRow("start()") << pump << QByteArray("start()") << slot << isPublic
                                 << QByteArray("void");
        QTest::newRow("continueRead()")
            << handle << QByteArray("continueRead()") << slot << isPublic << QByteArray("void");
        for (const char* name : {"onReadTransferEvent()", "onWriteTransferEvent()", "close_p()"})
            QTest::newRow(name) << handle << QByteArray(name) << slot << isProtected
                                << QByteArray("void");
        for (const char* name : {"startRead()", "stopRead()", "startWrite()", "stopWrite()"})
            QTest::newRow(name) << handle << QByteArray(name) << slot << isProtected
                                << QByteArray("bool");
        QTest::newRow("RefreshUSBDevice()") << controller << QByteArray("RefreshUSBDevice()")
                                            << slot << isPublic << QByteArray("void");
        QTest::newRow("USBIOFinished()") << controller << QByteArray("USBIOFinished()") << slot
                                         << isPublic << QByteArray("void");
        // The argument type carries its namespace, since the lookup compares signatures as text.
        QTest::newRow("newOpenedUsbHandle")
            << controller << QByteArray("newOpenedUsbHandle(QUSB::BulkDeviceHandle*)")
            << int(QMetaMethod::Signal) << isPublic << QByteArray("void");
    }
    void metaObjectsOfferTheirMethodsByName() {
        QFETCH(const QMetaObject*, type);
        QFETCH(QByteArray, signature);
        QFETCH(int, kind);
        QFETCH(int, access);
        QFETCH(QByteArray, returns);
        // Gives -1 for an unknown signature; the text must be in normalised form, without extra
        // spaces.
        const int index = type->indexOfMethod(signature);
        QVERIFY2(index >= 0, signature);
        const QMetaMethod method = type->method(index);
        QCOMPARE(int(method.methodType()), kind);
        QCOMPARE(int(method.access()), access);
        QCOMPARE(QByteArray(method.typeName()), returns);
    }

    void openUsbDeviceWithoutDeviceWarns() {
        USBController controller(SharedDevice::VendorId, SharedDevice::ProductId);
        // Has to come before the call. It also makes the warning compulsory: the test fails if the
        // message never arrives.
        QTest::ignoreMessage(QtWarningMsg, "get device handle error");
        QCOMPARE(controller.OpenUSBDevice(), static_cast<BulkDeviceHandle*>(nullptr));
    }

    void openUsbDeviceGivesAnOpenHandle() {
        UsbEmu::EmulatedDevice* device = fixture.plug();
        QVERIFY(QusbFixture::find(device));
        USBController controller(SharedDevice::VendorId, SharedDevice::ProductId);
        // Unlike the handles announced by a refresh, which the controller deletes, this one
        // belongs to the caller. Declared after the controller, it is destroyed before it.
        std::unique_ptr<BulkDeviceHandle> handle(controller.OpenUSBDevice());
        QVERIFY(handle);
        QVERIFY(handle->isOpen());
        QVERIFY(answers(handle.get()));
    }

    // A device unplugged and plugged back in comes back at another bus address: both ways of
    // opening find it there, in the same process, and its lost handle leaves nothing behind.
    void findsTheDeviceAgainAfterReplug() {
        UsbEmu::EmulatedDevice* device = fixture.plug();
        QVERIFY(QusbFixture::find(device));
        USBController controller(SharedDevice::VendorId, SharedDevice::ProductId);
        QSignalSpy opened(&controller, &USBController::newOpenedUsbHandle);
        controller.RefreshUSBDevice();
        QCOMPARE(opened.count(), 1);
        QPointer<BulkDeviceHandle> first = announced(opened).first();
        QVERIFY(answers(first));
        device->unplug();
        // Waits until the controller has retired the lost handle, so that the device comes back to
        // a controller no longer holding it.
        QTRY_VERIFY(first.isNull());

        UsbEmu::EmulatedDevice* back = fixture.plugBack(device);
        QVERIFY2(back, qPrintable(fixture.testbed->errorString()));
        QVERIFY(back->deviceAddress() != device->deviceAddress());
        QVERIFY(QusbFixture::find(back));
        // The old address must have left the transport's list as well, or the open below could
        // pick the stale entry.
        QVERIFY(QusbFixture::gone(device));
        // The emulator in this process holds the new device's files from here on.
        const CardKit::ProcessFigures plugged = CardKit::processFigures();

        std::unique_ptr<BulkDeviceHandle> direct(controller.OpenUSBDevice());
        QVERIFY(direct);
        QCOMPARE(int(direct->device().deviceAddress()), back->deviceAddress());
        QVERIFY(answers(direct.get()));
        // Gives the interface up before the refresh, which has to claim it on a handle of its own.
        direct.reset();

        controller.RefreshUSBDevice();
        // The count goes from 1 to 2: opening directly announced nothing, and the refresh
        // announced the returned device once.
        QCOMPARE(opened.count(), 2);
        // Only the latest: the first announced handle is gone, and reading it back would touch it.
        QPointer<BulkDeviceHandle> second = opened.last().at(0).value<BulkDeviceHandle*>();
        QCOMPARE(int(second->device().deviceAddress()), back->deviceAddress());
        QVERIFY(answers(second));
        back->unplug();
        QTRY_VERIFY(second.isNull());
        QVERIFY(QusbFixture::gone(back));
        // The emulator closes its side of a connection a moment after the handle has.
        QTRY_COMPARE_WITH_TIMEOUT(CardKit::processFigures().openFiles, plugged.openFiles, 5000);
        // No thread may be left over from either handle; comparing with the baseline leaves out
        // the threads that were already running then.
        QCOMPARE(CardKit::processFigures().threads, plugged.threads);
        QCOMPARE(LogRecord::texts(QtCriticalMsg), QStringList());
    }
};

USBEMU_TEST_MAIN(TestUsbController)
#include "tst_usbcontroller.moc"
