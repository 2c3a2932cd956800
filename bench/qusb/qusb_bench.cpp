// Echo throughput through QUSB::BulkDeviceHandle against a bare asynchronous libusb loop on the
// same emulated shared-reader device (echo mode), and the CPU an open, idle handle costs.
//   bench-qusb [ROUNDS] [PACKETS]
#include "bulkdevicehandle.h"
#include "preload.h"
#include "qusb.h"
#include "shareddevice.h"
#include "testbed.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int packetSize = 64;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double processCpuMs() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// The floor: one OUT and one IN transfer kept in flight by hand, events handled in this thread.
class BareLoop {
public:
    explicit BareLoop(int address) {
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
    ~BareLoop() {
        if (handle_) {
            libusb_release_interface(handle_, 0);
            libusb_close(handle_);
        }
        libusb_exit(context_);
    }
    bool ok() const { return handle_; }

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

    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    unsigned char outBuffer_[packetSize] = {};
    unsigned char inBuffer_[packetSize] = {};
    int packets_ = 0;
    int sent_ = 0;
    int received_ = 0;
    int done_ = 0;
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

    UsbEmu::Testbed testbed;
    UsbEmu::EmulatedDevice* device =
        testbed.addDevice(SharedDevice::deviceSpec(),
                          std::make_unique<SharedDevice::Model>(QJsonObject{{"echo", true}}));
    if (!device || !QUSB::context()) {
        std::fprintf(stderr, "no emulated device: %s\n", qPrintable(testbed.errorString()));
        return 1;
    }

    std::vector<double> bare, handleMs;
    for (int round = 0; round < rounds; ++round) {
        {
            BareLoop loop(device->deviceAddress());
            if (!loop.ok()) {
                std::fprintf(stderr, "bare libusb could not open the device\n");
                return 1;
            }
            bare.push_back(loop.run(packets));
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
    const double handleRate = kib / (median(handleMs) / 1000.0);
    std::printf("echo %d packets of %d bytes, %d rounds (medians)\n", packets, packetSize, rounds);
    std::printf("  bare libusb loop      %8.1f ms  %8.0f KiB/s\n", median(bare), bareRate);
    std::printf("  BulkDeviceHandle      %8.1f ms  %8.0f KiB/s\n", median(handleMs), handleRate);
    std::printf("  ratio handle/bare     %8.2f  (target >= 0.80)\n", handleRate / bareRate);

    // Idle: an open handle with its read in flight, nothing arriving.
    auto idle = openHandle(device->deviceAddress());
    std::vector<double> idleCost;
    for (int round = 0; round < 3; ++round) {
        const double before = processCpuMs();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        idleCost.push_back((processCpuMs() - before) / (wall.nsecsElapsed() / 1e9));
    }
    std::printf("idle open handle: %.2f ms CPU per second (median of 3 one-second windows, whole "
                "process)\n",
                median(idleCost));
    idle.reset();
    return 0;
}
