// The maker's reader over USB, each step against the same packets through bare
// libusb on the very same device handle (same context, same claimed
// interface), alternating item by item (ABAB): one exchange through
// ReadCommand against a bare 64-byte write and read; and the whole card read
// (find, select, read of the 21-packet base message, decode) against the same
// three commands and replies through bare libusb. The first card after
// opening is reported apart (cold). Needs the reader present: the emulated
// one under usb-launch, or a real one.
//   bench-hidreader [ROUNDS]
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
constexpr int ExchangesPerRound = 200;
constexpr int CardsPerRound = 10;

// The reader, with its libusb handle open to the bare side.
class BenchReader : public VR7400HidReader {
public:
    libusb_device_handle* handle() const { return deviceHandle; }
};

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Microseconds `work` took, or -1 when it failed.
double timed(const std::function<bool()>& work) {
    QElapsedTimer timer;
    timer.start();
    const bool ok = work();
    return ok ? timer.nsecsElapsed() / 1000.0 : -1;
}

QByteArray commandPacket(Command command) {
    SAMVInputProtocal frame;
    frame.cmd = command.cmd;
    frame.para = command.para;
    return frame.encode().leftJustified(PacketSize, '\0');
}

// The floor of one exchange: the command packet out, one reply packet in.
bool bareExchange(libusb_device_handle* handle, QByteArray packet) {
    unsigned char in[PacketSize];
    int done = 0;
    return libusb_bulk_transfer(handle, EndpointOut,
                                reinterpret_cast<unsigned char*>(packet.data()), PacketSize, &done,
                                CommandTimeoutMs) == 0 &&
           libusb_bulk_transfer(handle, EndpointIn, in, PacketSize, &done, CommandTimeoutMs) == 0;
}

// The floor of a card read: the three commands, each reply read packet by
// packet until its frame's own length is complete; no checks, no decoding.
bool bareCardRead(libusb_device_handle* handle) {
    for (const Command& command : {FindCard, SelectCard, ReadBaseMessage}) {
        QByteArray out = commandPacket(command);
        int done = 0;
        if (libusb_bulk_transfer(handle, EndpointOut, reinterpret_cast<unsigned char*>(out.data()),
                                 PacketSize, &done, CommandTimeoutMs) != 0)
            return false;
        unsigned char in[PacketSize];
        int frameBytes = -1;
        for (int read = 0; frameBytes < 0 || read < frameBytes; read += PacketSize) {
            if (libusb_bulk_transfer(handle, EndpointIn, in, PacketSize, &done, CommandTimeoutMs) !=
                0)
                return false;
            if (frameBytes < 0)
                frameBytes = 7 + (in[5] << 8 | in[6]);
        }
    }
    return true;
}

// Appends `us` to `times`; false when the step failed.
bool keep(double us, std::vector<double>& times) {
    if (us < 0)
        return false;
    times.push_back(us);
    return true;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type >= QtCriticalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    QTemporaryDir dir;
    const QByteArray probePacket = commandPacket(Probe);

    std::vector<double> viaReader, bare;
    std::vector<double> cardCold, bareCold, cardWarm, bareWarm;
    for (int round = 0; round < rounds; ++round) {
        // A fresh open each round: the first card after it is the cold one.
        BenchReader reader;
        reader.setSaveBmpFilePath(dir.filePath("vr7400.bmp"));
        if (reader.openDevice(QString()) != 0) {
            std::fprintf(stderr, "no reader answered (0483:5750); run me under\n"
                                 "  usb-launch --device vr7400 -- bench-hidreader\n");
            return 1;
        }
        const auto readCard = [&] { return reader.readCard() == 0; };
        const auto bareCard = [&] { return bareCardRead(reader.handle()); };
        bool ok = keep(timed(readCard), cardCold) && keep(timed(bareCard), bareCold);
        for (int i = 0; ok && i < CardsPerRound; ++i)
            ok = keep(timed(readCard), cardWarm) && keep(timed(bareCard), bareWarm);
        for (int i = 0; ok && i < ExchangesPerRound; ++i) {
            ok = keep(timed([&] {
                          QByteArray data;
                          return reader.ReadCommand(char(Probe.cmd), char(Probe.para), data) ==
                                 StatusSuccess;
                      }),
                      viaReader) &&
                 keep(timed([&] { return bareExchange(reader.handle(), probePacket); }), bare);
        }
        ok = ok && !reader.getPicture().isEmpty();
        reader.closeDevice();
        if (!ok) {
            std::fprintf(stderr, "the reader failed during the run\n");
            return 1;
        }
    }

    const double exchange = median(viaReader), exchangeFloor = median(bare);
    std::printf("exchange through ReadCommand      %8.1f us median (%zu exchanges)\n", exchange,
                viaReader.size());
    std::printf("bare libusb 64-byte write + read  %8.1f us median (%zu exchanges)\n",
                exchangeFloor, bare.size());
    std::printf("ratio ReadCommand / bare libusb   %8.3f (target at most 1.10)\n",
                exchange / exchangeFloor);
    const double card = median(cardWarm), cardFloor = median(bareWarm);
    std::printf("whole card read through readCard  %8.1f us median, warm (%zu cards; the photo "
                "decoded and written)\n",
                card, cardWarm.size());
    std::printf("same packets through bare libusb  %8.1f us median, warm (%zu cards)\n", cardFloor,
                bareWarm.size());
    std::printf("ratio readCard / bare libusb      %8.3f (target at most 1.10)\n",
                card / cardFloor);
    std::printf("first cards after opening         %8.1f us readCard, %8.1f us bare (medians of "
                "%zu opens)\n",
                median(cardCold), median(bareCold), cardCold.size());
    return 0;
}
