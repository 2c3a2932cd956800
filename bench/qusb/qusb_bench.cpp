// Echo throughput through QUSB::BulkDeviceHandle against two bare asynchronous libusb loops on the
// same emulated shared-reader device (echo mode), interleaved round by round: one that reaps and
// resubmits in a single thread, and one with the handle's own split (libusb events in one thread,
// resubmission in another, to which every completion is handed over). The handle is compared with
// the faster of the two. Then the CPU an open, idle handle costs, thread by thread: the emulator's
// own threads live in this process too and are counted apart.
//   bench-qusb [ROUNDS] [PACKETS] [IDLE_SECONDS]
#include "bulkdevicehandle.h"
#include "preload.h"
#include "qusb.h"
#include "shareddevice.h"
#include "testbed.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int packetSize = 64;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// CPU time (ns) and run slices (each a wake-up) of every thread of this process (Linux).
struct ThreadFigures {
    QByteArray name;
    double cpuNs = 0;
    double slices = 0;
};
std::map<QString, ThreadFigures> threadFigures() {
    std::map<QString, ThreadFigures> figures;
    const QString base = QStringLiteral("/proc/self/task/");
    for (const QString& tid : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(base + tid + "/schedstat");
        QFile comm(base + tid + "/comm");
        if (!stat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
        figures[tid] = {comm.readAll().trimmed(), fields.value(0).toDouble(),
                        fields.value(2).toDouble()};
    }
    return figures;
}

QSet<QString> threadIds() {
    QSet<QString> ids;
    for (const auto& entry : threadFigures())
        ids.insert(entry.first);
    return ids;
}

// The device opened and claimed on a libusb context of its own.
class BareDevice {
public:
    explicit BareDevice(int address) {
        libusb_init(&context_);
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &list);
        for (ssize_t i = 0; i < count && !handle_; ++i)
            if (libusb_get_device_address(list[i]) == address)
                libusb_open(list[i], &handle_);
        libusb_free_device_list(list, 1);
        if (handle_)
            libusb_claim_interface(handle_, 0);
    }
    ~BareDevice() {
        if (handle_) {
            libusb_release_interface(handle_, 0);
            libusb_close(handle_);
        }
        libusb_exit(context_);
    }
    bool ok() const { return handle_; }

protected:
    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    unsigned char outBuffer_[packetSize] = {};
    unsigned char inBuffer_[packetSize] = {};
};

// One OUT and one IN transfer kept in flight by hand, reaped and resubmitted in this thread.
class BareLoop : public BareDevice {
public:
    using BareDevice::BareDevice;

    // Milliseconds for `packets` packets to go out and come back.
    double run(int packets) {
        packets_ = packets;
        sent_ = received_ = 0;
        done_ = 0;
        libusb_transfer* out = libusb_alloc_transfer(0);
        libusb_transfer* in = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(out, handle_, 0x01, outBuffer_, packetSize, &BareLoop::onOut,
                                  this, 0);
        libusb_fill_bulk_transfer(in, handle_, 0x82, inBuffer_, packetSize, &BareLoop::onIn, this,
                                  0);
        QElapsedTimer timer;
        timer.start();
        libusb_submit_transfer(in);
        libusb_submit_transfer(out);
        while (!done_)
            libusb_handle_events_completed(context_, &done_);
        const double ms = timer.nsecsElapsed() / 1e6;
        libusb_free_transfer(out);
        libusb_free_transfer(in);
        return ms;
    }

private:
    static void LIBUSB_CALL onOut(libusb_transfer* transfer) {
        auto* self = static_cast<BareLoop*>(transfer->user_data);
        if (++self->sent_ < self->packets_ && transfer->status == LIBUSB_TRANSFER_COMPLETED)
            libusb_submit_transfer(transfer);
    }
    static void LIBUSB_CALL onIn(libusb_transfer* transfer) {
        auto* self = static_cast<BareLoop*>(transfer->user_data);
        if (++self->received_ < self->packets_ && transfer->status == LIBUSB_TRANSFER_COMPLETED)
            libusb_submit_transfer(transfer);
        else
            self->done_ = 1;
    }

    int packets_ = 0;
    int sent_ = 0;
    int received_ = 0;
    int done_ = 0;
};

// The handle's split without the handle: an event thread runs libusb's event handling and hands
// every completion over to a second thread, which counts and resubmits.
class BareSplitLoop : public BareDevice {
public:
    using BareDevice::BareDevice;

    double run(int packets) {
        libusb_transfer* out = libusb_alloc_transfer(0);
        libusb_transfer* in = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(out, handle_, 0x01, outBuffer_, packetSize,
                                  &BareSplitLoop::onDone, this, 0);
        libusb_fill_bulk_transfer(in, handle_, 0x82, inBuffer_, packetSize, &BareSplitLoop::onDone,
                                  this, 0);
        int stop = 0;
        std::thread events([&] {
            while (!stop)
                libusb_handle_events_completed(context_, &stop);
        });

        QElapsedTimer timer;
        timer.start();
        int sent = 0, received = 0;
        libusb_submit_transfer(in);
        libusb_submit_transfer(out);
        while (received < packets) {
            libusb_transfer* done;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                completed_.wait(lock, [&] { return !queue_.empty(); });
                done = queue_.front();
                queue_.pop_front();
            }
            if (done->status != LIBUSB_TRANSFER_COMPLETED)
                break;
            if (done == out && ++sent < packets)
                libusb_submit_transfer(out);
            if (done == in && ++received < packets)
                libusb_submit_transfer(in);
        }
        const double ms = timer.nsecsElapsed() / 1e6;

        stop = 1;
        libusb_interrupt_event_handler(context_);
        events.join();
        libusb_free_transfer(out);
        libusb_free_transfer(in);
        return ms;
    }

private:
    static void LIBUSB_CALL onDone(libusb_transfer* transfer) {
        auto* self = static_cast<BareSplitLoop*>(transfer->user_data);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->queue_.push_back(transfer);
        }
        self->completed_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable completed_;
    std::deque<libusb_transfer*> queue_;
};

std::unique_ptr<QUSB::BulkDeviceHandle> openHandle(int address) {
    std::unique_ptr<QUSB::BulkDeviceHandle> handle;
    for (QUSB::Device* device : QUSB::Device::availableDevices()) {
        if (!handle && device->deviceAddress() == address) {
            handle.reset(new QUSB::BulkDeviceHandle(*device));
            if (handle->claimInterface(0) != 0 || !handle->open(QIODevice::ReadWrite))
                handle.reset();
        }
        delete device;
    }
    return handle;
}

// Milliseconds for `packets` packets written through the handle to come back through it.
double runHandle(QUSB::BulkDeviceHandle& handle, int packets) {
    const qint64 total = qint64(packets) * packetSize;
    qint64 received = 0;
    QEventLoop loop;
    auto connection = QObject::connect(&handle, &QIODevice::readyRead, &loop, [&] {
        received += handle.readAll().size();
        if (received >= total)
            loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    handle.write(QByteArray(int(total), 'e'));
    if (received < total)
        loop.exec();
    const double ms = timer.nsecsElapsed() / 1e6;
    QObject::disconnect(connection);
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    if (!UsbEmu::ensurePreloaded(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type >= QtWarningMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int packets = argc > 2 ? std::max(1, atoi(argv[2])) : 2000;
    const int idleSeconds = argc > 3 ? std::max(1, atoi(argv[3])) : 10;

    UsbEmu::Testbed testbed;
    UsbEmu::EmulatedDevice* device =
        testbed.addDevice(SharedDevice::deviceSpec(),
                          std::make_unique<SharedDevice::Model>(QJsonObject{{"echo", true}}));
    // Every thread but this one that exists now is the emulator's.
    QSet<QString> emulatorThreads = threadIds();
    emulatorThreads.remove(QString::number(QCoreApplication::applicationPid()));
    if (!device || !QUSB::context()) {
        std::fprintf(stderr, "no emulated device: %s\n", qPrintable(testbed.errorString()));
        return 1;
    }

    // Round by round A, B, C: whatever the machine does meanwhile hits all three alike.
    std::vector<double> bare, split, handleMs;
    for (int round = 0; round < rounds; ++round) {
        {
            BareLoop loop(device->deviceAddress());
            BareSplitLoop splitLoop(device->deviceAddress());
            if (!loop.ok() || !splitLoop.ok()) {
                std::fprintf(stderr, "bare libusb could not open the device\n");
                return 1;
            }
            bare.push_back(loop.run(packets));
            split.push_back(splitLoop.run(packets));
        }
        auto handle = openHandle(device->deviceAddress());
        if (!handle) {
            std::fprintf(stderr, "BulkDeviceHandle could not open the device\n");
            return 1;
        }
        handleMs.push_back(runHandle(*handle, packets));
    }
    const double kib = packets * packetSize / 1024.0;
    const double bareRate = kib / (median(bare) / 1000.0);
    const double splitRate = kib / (median(split) / 1000.0);
    const double handleRate = kib / (median(handleMs) / 1000.0);
    std::printf("echo %d packets of %d bytes, %d rounds (medians)\n", packets, packetSize, rounds);
    std::printf("  bare libusb, one thread      %8.1f ms  %8.0f KiB/s\n", median(bare), bareRate);
    std::printf("  bare libusb, two threads     %8.1f ms  %8.0f KiB/s\n", median(split), splitRate);
    std::printf("  BulkDeviceHandle             %8.1f ms  %8.0f KiB/s\n", median(handleMs),
                handleRate);
    std::printf("  ratio handle / faster bare   %8.2f  (target >= 0.95)\n",
                handleRate / std::max(bareRate, splitRate));
    std::printf("  first round (cold): one thread %.1f ms, two threads %.1f ms, handle %.1f ms\n",
                bare.front(), split.front(), handleMs.front());

    // Idle: an open handle with its read in flight, nothing arriving. Per thread from the
    // scheduler's own figures (nanoseconds; the process clock alone mixes in the emulator).
    auto idle = openHandle(device->deviceAddress());
    QThread::msleep(200); // the open's own traffic is over
    const auto before = threadFigures();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(idleSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const auto after = threadFigures();
    const double seconds = wall.nsecsElapsed() / 1e9;
    double oursMs = 0, oursWakes = 0, emulatorMs = 0, emulatorWakes = 0;
    std::printf("idle open handle over %.1f s, per thread (CPU ms per second, wake-ups per "
                "second):\n",
                seconds);
    for (const auto& entry : after) {
        const auto started = before.find(entry.first);
        if (started == before.end())
            continue;
        const double ms = (entry.second.cpuNs - started->second.cpuNs) / 1e6 / seconds;
        const double wakes = (entry.second.slices - started->second.slices) / seconds;
        const bool emulator = emulatorThreads.contains(entry.first);
        (emulator ? emulatorMs : oursMs) += ms;
        (emulator ? emulatorWakes : oursWakes) += wakes;
        std::printf("  %-9s %-16s %7.3f ms/s %7.2f /s\n", emulator ? "emulator" : "ours",
                    entry.second.name.constData(), ms, wakes);
    }
    std::printf("  ours together %.3f ms CPU/s, %.2f wake-ups/s (target <= 0.2 ms/s); the "
                "emulator %.3f ms/s, %.2f/s\n",
                oursMs, oursWakes, emulatorMs, emulatorWakes);
    idle.reset();
    return 0;
}
