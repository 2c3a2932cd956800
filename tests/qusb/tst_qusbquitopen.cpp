// A handle still open when the application quits, destroyed afterwards (a controller on main()'s
// stack does this), and an application that runs its event loop more than once.
#include "qusbfixture.h"
#include "usbcontroller.h"

#include <libusb.h>

namespace {
// What libusb itself reports (warnings and errors) on the transport's context.
QStringList& libusbMessages() {
    static QStringList messages;
    return messages;
}
std::mutex libusbMessagesMutex;
void LIBUSB_CALL recordLibusb(libusb_context*, enum libusb_log_level, const char* text) {
    std::lock_guard<std::mutex> lock(libusbMessagesMutex);
    libusbMessages() << QString::fromUtf8(text).trimmed();
}
} // namespace

class TestQusbQuitOpen : public QObject {
    Q_OBJECT

    QusbFixture fixture;

private slots:
    void initTestCase() { QVERIFY(fixture.setUp()); }

    void handleOutlivesQuit() {
#if LIBUSB_API_VERSION < 0x01000107
        QSKIP("libusb before 1.0.23 cannot hand its messages to the program");
#endif
        UsbEmu::EmulatedDevice* device = fixture.plug();
        QVERIFY(QusbFixture::find(device));
        auto controller =
            std::make_unique<USBController>(SharedDevice::VendorId, SharedDevice::ProductId);
        std::unique_ptr<QUSB::BulkDeviceHandle> handle(controller->OpenUSBDevice());
        QVERIFY(handle);
        QTRY_COMPARE(device->pendingInTransfers(), 1);
#if LIBUSB_API_VERSION >= 0x01000107
        QUSB::setDebugLevel(LIBUSB_LOG_LEVEL_WARNING);
        libusb_set_log_cb(QUSB::context(), recordLibusb, LIBUSB_LOG_CB_CONTEXT);
#endif
        LogRecord::clear();
        for (int run = 0; run < 2; ++run) { // aboutToQuit comes after each exec()
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
            QCoreApplication::exec();
        }
        QCOMPARE(QUSB::context(), static_cast<libusb_context*>(nullptr));
        // The read is still out and no event thread will complete it: the handle ends it itself,
        // closes with nothing in flight, drops its device reference and, as the last holder, then
        // frees the context. libusb has nothing to complain of.
        handle.reset();
        controller.reset();
        QVERIFY(LogRecord::contains(QtDebugMsg, "descructed BulkDeviceHandle::~BulkDeviceHandle"));
        QCOMPARE(LogRecord::texts(QtCriticalMsg), QStringList());
        std::lock_guard<std::mutex> lock(libusbMessagesMutex);
        QCOMPARE(libusbMessages(), QStringList());
    }
};

USBEMU_TEST_MAIN(TestQusbQuitOpen)
#include "tst_qusbquitopen.moc"
