// The maker's reader over USB: one exchange through ReadCommand against a
// bare libusb 64-byte write and read of the same command on the same device,
// in the same run; and the whole card read (find, select, read, decode).
// Needs the reader present: the emulated one under usb-launch, or a real one.
#include "samvprotocal.h"
#include "vr7400hidcommands.h"
#include "vr7400hidreader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
using namespace VR7400Hid;

// Both sides send the SAM status query: one packet out, one packet back.
constexpr Command Probe = SamStatus;

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Times `work` `count` times; false as soon as it fails.
bool timeEach(int count, std::vector<double>& times, const std::function<bool()>& work) {
    for (int i = 0; i < count; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!work())
            return false;
        times.push_back(timer.nsecsElapsed() / 1000.0);
    }
    return true;
}

bool readerBlock(int count, std::vector<double>& times) {
    VR7400HidReader reader;
    if (reader.openDevice(QString()) != 0)
        return false;
    const bool ok = timeEach(count, times, [&] {
        QByteArray data;
        return reader.ReadCommand(char(Probe.cmd), char(Probe.para), data) == StatusSuccess;
    });
    reader.closeDevice();
    return ok;
}

// The floor: the same packets through libusb alone, no framing, no checks.
bool bareBlock(int count, std::vector<double>& times) {
    SAMVInputProtocal frame;
    frame.cmd = Probe.cmd;
    frame.para = Probe.para;
    QByteArray out = frame.encode().leftJustified(PacketSize, '\0');
    unsigned char in[PacketSize];

    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0)
        return false;
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, VendorId, ProductId);
    bool ok = handle && libusb_claim_interface(handle, Interface) == 0;
    if (ok) {
        ok = timeEach(count, times, [&] {
            int done = 0;
            return libusb_bulk_transfer(handle, EndpointOut,
                                        reinterpret_cast<unsigned char*>(out.data()), PacketSize,
                                        &done, CommandTimeoutMs) == 0 &&
                   libusb_bulk_transfer(handle, EndpointIn, in, PacketSize, &done,
                                        CommandTimeoutMs) == 0;
        });
        libusb_release_interface(handle, Interface);
    }
    if (handle)
        libusb_close(handle);
    libusb_exit(context);
    return ok;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type >= QtCriticalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    constexpr int BlockSize = 200;
    constexpr int CardReads = 101;

    // Alternating blocks, so that drift on the machine hits both sides alike.
    std::vector<double> viaReader, bare;
    for (int round = 0; round < rounds; ++round) {
        if (!readerBlock(BlockSize, viaReader) || !bareBlock(BlockSize, bare)) {
            std::fprintf(stderr, "no reader answered (0483:5750); run me under\n"
                                 "  usb-launch --device vr7400 -- bench-hidreader\n");
            return 1;
        }
    }

    QTemporaryDir dir;
    VR7400HidReader reader;
    reader.setSaveBmpFilePath(dir.filePath("vr7400.bmp"));
    std::vector<double> cardReads;
    const bool read = reader.openDevice(QString()) == 0 &&
                      timeEach(CardReads, cardReads, [&] { return reader.readCard() == 0; });
    reader.closeDevice();
    if (!read || reader.getPicture().isEmpty()) {
        std::fprintf(stderr, "the card could not be read and decoded\n");
        return 1;
    }

    const double exchange = median(viaReader);
    const double floor = median(bare);
    std::printf("exchange through ReadCommand      %8.1f us median (%zu exchanges)\n", exchange,
                viaReader.size());
    std::printf("bare libusb 64-byte write + read  %8.1f us median (%zu exchanges)\n", floor,
                bare.size());
    std::printf("ratio ReadCommand / bare libusb   %8.3f (target at most 1.10)\n",
                exchange / floor);
    std::printf("whole card read (find, select, read, decode)  %8.1f us median per card (%d "
                "cards)\n",
                median(cardReads), CardReads);
    return 0;
}
