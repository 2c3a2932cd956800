// A handle still open when the application quits, destroyed afterwards (a controller on main()'s
// stack does this), and an application that runs its event loop more than once.
#include "qusbfixture.h"
#include "usbcontroller.h"

class TestQusbQuitOpen : public QObject {
    Q_OBJECT

    QusbFixture fixture;

private slots:
    void initTestCase() { QVERIFY(fixture.setUp()); }

    void handleOutlivesQuit() {
        UsbEmu::EmulatedDevice* device = fixture.plug();
        QVERIFY(QusbFixture::find(device));
        auto controller =
            std::make_unique<USBController>(SharedDevice::VendorId, SharedDevice::ProductId);
        std::unique_ptr<QUSB::BulkDeviceHandle> handle(controller->OpenUSBDevice());
        QVERIFY(handle);
        QTRY_COMPARE(device->pendingInTransfers(), 1);
        for (int run = 0; run < 2; ++run) { // aboutToQuit comes after each exec()
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
            QCoreApplication::exec();
        }
        QCOMPARE(QUSB::context(), static_cast<libusb_context*>(nullptr));
        // The read is still out and no event thread will complete it: the handle goes without
        // touching a freed context, and the last handle frees the context.
        handle.reset();
        controller.reset();
        QVERIFY(LogRecord::contains(QtDebugMsg, "descructed BulkDeviceHandle::~BulkDeviceHandle"));
    }
};

USBEMU_TEST_MAIN(TestQusbQuitOpen)
#include "tst_qusbquitopen.moc"
