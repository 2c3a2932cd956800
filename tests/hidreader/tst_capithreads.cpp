// The C interface called from several threads at once, against the emulated
// maker's reader: the calls take turns on the one current reader. Run under
// ThreadSanitizer too (the thread-tests of ./project.sh test).
#include "testbed.h"
#include "usbemutest.h"
#include "vr7400api.h"
#include "vr7400hidcommands.h"
#include "vr7400model.h"

#include <atomic>
#include <thread>

namespace {
constexpr int Rounds = 60;

// Results a call may give while the other thread opens and closes the reader.
bool oneOf(int result, std::initializer_list<int> allowed) {
    for (int value : allowed)
        if (result == value)
            return true;
    return false;
}
} // namespace

class TestCApiThreads : public QObject {
    Q_OBJECT

    std::unique_ptr<UsbEmu::Testbed> testbed;
    UsbEmu::EmulatedDevice* device = nullptr;

private slots:
    void initTestCase() {
        testbed = std::make_unique<UsbEmu::Testbed>();
        QVERIFY2(testbed->isValid(), qPrintable(testbed->errorString()));
        device = testbed->addDevice({VR7400Hid::VendorId, VR7400Hid::ProductId},
                                    std::make_unique<VR7400Model>());
        QVERIFY2(device, qPrintable(testbed->errorString()));
    }
    void cleanupTestCase() {
        VR7400_CloseDevice();
        testbed.reset();
    }

    void readingAndClosingTakeTurns() {
        std::atomic<int> unexpected{0};
        std::atomic<int> cardsRead{0};
        std::atomic<int> closes{0};
        std::atomic<bool> readerDone{false};
        auto expect = [&unexpected](int result, std::initializer_list<int> allowed) {
            if (!oneOf(result, allowed))
                ++unexpected;
            return result;
        };
        // One thread opens and reads, the other reads and closes, with no order between them.
        std::thread reader([&] {
            QByteArray name(256, '\0');
            for (int i = 0; i < Rounds; ++i) {
                expect(VR7400_OpenDevice(32, nullptr), {0, 161});
                if (expect(VR7400_ReadCard(), {0, 1}) == 0)
                    ++cardsRead;
                expect(VR7400_GetCardInfo(0, name.data(), name.size()), {0, 1});
            }
            readerDone = true;
        });
        std::thread closer([&] {
            while (!readerDone) {
                expect(VR7400_ReadCard(), {0, 1});
                expect(VR7400_GetDeviceStatus(), {0, 1});
                expect(VR7400_CloseDevice(), {0});
                ++closes;
            }
        });
        reader.join();
        closer.join();
        QCOMPARE(unexpected.load(), 0);
        QVERIFY(cardsRead.load() > 0);
        QVERIFY(closes.load() >= Rounds);
        QCOMPARE(VR7400_CloseDevice(), 0);
        // Every open was closed exactly once.
        QCOMPARE(device->counters().releases, device->counters().claims);
    }

    // A host's log handler that calls back into the library runs inside a call: it is
    // answered at once instead of waiting for the call it is part of.
    void callFromInsideACallIsRefused() {
        static std::atomic<int> nested{-1};
        nested = -1;
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                if (text.startsWith("open device type"))
                    nested = VR7400_ReadCard();
            });
        const int opened = VR7400_OpenDevice(32, nullptr);
        qInstallMessageHandler(previous);
        QCOMPARE(opened, 0);
        QCOMPARE(nested.load(), 179);
        QCOMPARE(VR7400_ReadCard(), 0);
        QCOMPARE(VR7400_CloseDevice(), 0);
    }
};

USBEMU_TEST_MAIN(TestCApiThreads)
#include "tst_capithreads.moc"
