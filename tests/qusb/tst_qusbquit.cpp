// Application quit tears the transport down: the event thread is woken out of libusb's event wait
// and the shared context goes, within the teardown's own time limits.
#include "qusbfixture.h"
#include "usbcontroller.h"

class TestQusbQuit : public QObject {
    Q_OBJECT

    QusbFixture fixture;

private slots:
    void initTestCase() { QVERIFY(fixture.setUp()); }

    void quitEndsTheThreadsAndTheContext() {
        UsbEmu::EmulatedDevice* device = fixture.plug();
        QVERIFY(QusbFixture::find(device));
        {
            USBController controller(SharedDevice::VendorId, SharedDevice::ProductId);
            std::unique_ptr<QUSB::BulkDeviceHandle> handle(controller.OpenUSBDevice());
            QVERIFY(handle);
            handle->write("ping");
            QTRY_COMPARE(device->counters().outTransfers, 1);
        }
        // Nothing in flight now: the event thread sits in libusb waiting for an event.
        QPointer<QThread> io = QUSB::ioThread();
        LogRecord::clear();
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
        QVERIFY(io.isNull());                                             // stopped and deleted
        QCOMPARE(QUSB::context(), static_cast<libusb_context*>(nullptr)); // gone, not recreated
        QCOMPARE(LogRecord::texts(QtCriticalMsg), QStringList());
    }
};

USBEMU_TEST_MAIN(TestQusbQuit)
#include "tst_qusbquit.moc"
