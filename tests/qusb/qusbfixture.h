#pragma once

// Shared by the transport tests: emulated shared-reader devices in one testbed for the whole
// process (the transport's libusb context lives that long), and a record of every log line.
#include "bulkdevicehandle.h"
#include "qusb.h"
#include "shareddevice.h"
#include "testbed.h"
#include "usbemutest.h"

#include <QtTest>

#include <memory>
#include <mutex>

// Records every message (from any thread) and passes it on to QtTest's own handler, so that
// QTest::ignoreMessage keeps working.
class LogRecord {
public:
    struct Line {
        QtMsgType type;
        QString text;
    };
    static void install() { previous() = qInstallMessageHandler(&LogRecord::handle); }
    static void clear() {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }
    static QList<Line> all() {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    static QStringList texts(QtMsgType type) {
        QStringList result;
        for (const Line& line : all())
            if (line.type == type)
                result << line.text;
        return result;
    }
    static bool contains(QtMsgType type, const QString& text) { return texts(type).contains(text); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        {
            std::lock_guard<std::mutex> lock(mutex());
            lines() << Line{type, text};
        }
        if (previous())
            previous()(type, context, text);
    }
    static QtMessageHandler& previous() {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    // Never destroyed: threads that outlive main() (the USB event thread, a relay's worker) may
    // still log while static objects go.
    static std::mutex& mutex() {
        static auto* m = new std::mutex;
        return *m;
    }
    static QList<Line>& lines() {
        static auto* l = new QList<Line>;
        return *l;
    }
};

// A handle's signals as the test's thread sees them: they come from the I/O thread and are queued
// here, so the test reads them without racing the emitter (QSignalSpy records in the emitter).
class HandleSignals : public QObject {
public:
    explicit HandleSignals(QIODevice* device) {
        connect(device, &QIODevice::bytesWritten, this, [this](qint64 n) { written << n; });
        connect(device, &QIODevice::readyRead, this, [this] { ++readyRead; });
        connect(device, &QIODevice::readChannelFinished, this, [this] { ++finished; });
    }
    QList<qint64> written;
    int readyRead = 0;
    int finished = 0;
};

class QusbFixture {
public:
    bool setUp() {
        testbed.reset(new UsbEmu::Testbed);
        if (!testbed->isValid())
            return false;
        LogRecord::install();
        if (!QUSB::context())
            return false;
        // The event pump reports its start from its own thread; let that line pass first.
        return QTest::qWaitFor(
            [] {
                return !LogRecord::texts(QtDebugMsg)
                            .filter(QRegularExpression("^start timer \\d+$"))
                            .isEmpty();
            },
            5000);
    }

    // A shared-reader device driven by `settings` (the sharedDevice keys).
    UsbEmu::EmulatedDevice* plug(const QJsonObject& settings = {}) {
        UsbEmu::EmulatedDevice* device = testbed->addDevice(
            SharedDevice::deviceSpec(), std::make_unique<SharedDevice::Model>(settings));
        if (device)
            plugged << device;
        return device;
    }
    // Unplugs `device` (if still plugged) and plugs it back in at a new bus address.
    UsbEmu::EmulatedDevice* plugBack(UsbEmu::EmulatedDevice* device) {
        UsbEmu::EmulatedDevice* back = testbed->plugBack(device);
        if (back)
            plugged << back;
        return back;
    }
    static SharedDevice::Model* model(UsbEmu::EmulatedDevice* device) {
        return device->modelAs<SharedDevice::Model>();
    }

    // The transport's view of an emulated device, once libusb has seen it arrive.
    static std::unique_ptr<QUSB::Device> find(UsbEmu::EmulatedDevice* device) {
        std::unique_ptr<QUSB::Device> found;
        (void)QTest::qWaitFor(
            [&] {
                for (QUSB::Device* candidate : QUSB::Device::availableDevices()) {
                    if (!found && candidate->deviceAddress() == device->deviceAddress())
                        found.reset(candidate);
                    else
                        delete candidate;
                }
                return bool(found);
            },
            5000);
        return found;
    }
    static bool gone(UsbEmu::EmulatedDevice* device) {
        return QTest::qWaitFor(
            [&] {
                bool present = false;
                for (QUSB::Device* candidate : QUSB::Device::availableDevices()) {
                    present = present || candidate->deviceAddress() == device->deviceAddress();
                    delete candidate;
                }
                return !present;
            },
            5000);
    }

    // Unplugs what a test left behind and waits until the transport has let go of it.
    void unplugAll() {
        for (UsbEmu::EmulatedDevice* device : plugged) {
            device->unplug();
            gone(device);
        }
        plugged.clear();
    }

    std::unique_ptr<UsbEmu::Testbed> testbed;
    QList<UsbEmu::EmulatedDevice*> plugged;
};
