// A whole shared-reader read (type 64: SAM unit, binding, select, pre-read, the two relayed
// authentication commands, the unit's reply, decoding) against the simulated service with a
// round-trip time r added (r/2 to every message each way), for r = 0, 20, 50 and 100 ms, the
// values interleaved round by round. The protocol needs five round trips (unit, binding, read
// request to the first authentication command, first to second, pre-read end to the reply), so
// the target is (total(r) - total(0)) <= 5 r x 1.15: no wait beyond those five, and a figure
// below 5 r would mean a held-up baseline. The service's queue is settled before each read.
//   bench-shared [ROUNDS]
#include "preload.h"
#include "samservice.h"
#include "shareddevice.h"
#include "sharedidcardreader.h"
#include "testbed.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int RoundTrips = 5;
constexpr double Tolerance = 1.15;
const int Delays[] = {0, 20, 50, 100};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1) + 0.5)];
}

// When the client sent each of its messages of one read, in order, from its "SEND_GETSAMVSERVER"
// to its "UNBINDSAMV" (sent once the unit's reply has come), as the service's record has it.
std::vector<double> clientTimes(const QList<QJsonObject>& record) {
    std::vector<double> times;
    for (const QJsonObject& entry : record) {
        if (entry.value("dir").toString() != "in" || !entry.contains("message"))
            continue;
        times.push_back(entry.value("ms").toDouble());
        const QJsonObject message = entry.value("message").toObject();
        if (message.value("msg").toObject().value("type").toString() == "UNBINDSAMV")
            break;
    }
    return times;
}

// The round trips a read waited for: the gaps between consecutive client messages that grew by
// at least 3/4 r over the same gaps without the added time (the local USB work is in both).
int roundTripsWaited(const std::vector<std::vector<double>>& withR,
                     const std::vector<std::vector<double>>& without, int r) {
    const size_t count = withR.front().size();
    for (const auto& times : withR)
        if (times.size() != count)
            return -1;
    for (const auto& times : without)
        if (times.size() != count)
            return -1;
    int waits = 0;
    for (size_t i = 1; i < count; ++i) {
        std::vector<double> gapR, gap0;
        for (const auto& times : withR)
            gapR.push_back(times[i] - times[i - 1]);
        for (const auto& times : without)
            gap0.push_back(times[i] - times[i - 1]);
        waits += median(gapR) - median(gap0) >= 0.75 * r ? 1 : 0;
    }
    return waits;
}

} // namespace

int main(int argc, char** argv) {
    if (!UsbEmu::ensurePreloaded(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    UsbEmu::Testbed testbed;
    if (!testbed.addDevice(SharedDevice::deviceSpec(),
                           std::make_unique<SharedDevice::Model>(QJsonObject()))) {
        std::fprintf(stderr, "no emulated device: %s\n", qPrintable(testbed.errorString()));
        return 1;
    }
    SamService::Config config;
    config.pingMs = 0;
    SamService::Service service(config);
    if (!service.startInThread()) {
        std::fprintf(stderr, "service: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    SharedIdCardReader reader;
    const QJsonObject param{
        {"cmsUrl", service.url().toString()}, {"userName", "tester"}, {"userPwd", "tester-pass"}};
    const int opened =
        reader.openDevice(QString::fromUtf8(QJsonDocument(param).toJson(QJsonDocument::Compact)));
    if (opened != 0) {
        std::fprintf(stderr, "open: %d\n", opened);
        return 1;
    }

    double cold = -1;
    std::map<int, std::vector<double>> totals;
    std::map<int, std::vector<std::vector<double>>> times;
    for (int round = 0; round < rounds; ++round) {
        for (int r : Delays) {
            config.delayMs = r / 2;
            service.setConfig(config);
            service.clear();
            QElapsedTimer timer;
            timer.start();
            const int result = reader.readCard();
            const double ms = timer.nsecsElapsed() / 1e6;
            if (result != 0) {
                std::fprintf(stderr, "read with r = %d ms: %d\n", r, result);
                return 1;
            }
            // The service handles the read's last message (its report) before the next read;
            // clear() above emptied its reports, so this read's is the only one.
            QDeadlineTimer settle(10000);
            while (service.readReports().isEmpty() && !settle.hasExpired())
                QThread::msleep(1);
            // Then the answers to the read's last messages, which the added time still holds
            // back: the next read must not start behind them (a read at r = 0 after one at
            // r = 100 would wait for them and make the baseline look slower). Settled when the
            // record stays the same for longer than any message is held.
            for (int before = -1; before != service.record().size() && !settle.hasExpired();) {
                before = service.record().size();
                QThread::msleep(ulong(r / 2 + 20));
            }
            if (cold < 0) {
                cold = ms; // the first read of the process
                continue;
            }
            totals[r].push_back(ms);
            times[r].push_back(clientTimes(service.record()));
        }
    }
    reader.closeDevice();

    const double base = median(totals[0]);
    std::printf("one type-64 read, %d rounds, r values interleaved (medians of the warm reads)\n",
                rounds);
    std::printf("  cold (first read of the process, r = 0)  %7.1f ms\n", cold);
    std::printf("  %6s  %9s  %15s  %24s  %22s\n", "r (ms)", "total ms", "(p10, p90)",
                "round trips waited/floor", "(total(r)-total(0))/r");
    bool met = true;
    for (int r : Delays) {
        const double total = median(totals[r]);
        const QByteArray range = QByteArray::number(percentile(totals[r], 0.1), 'f', 1) + ", " +
                                 QByteArray::number(percentile(totals[r], 0.9), 'f', 1);
        if (r == 0) {
            std::printf("  %6d  %9.1f  %15s  %24s  %22s\n", r, total, range.constData(), "-", "-");
            continue;
        }
        const int waited = roundTripsWaited(times[r], times[0], r);
        const double perR = (total - base) / r;
        met = met && total - base <= RoundTrips * r * Tolerance;
        // Below the floor cannot be: the baseline was held up, not the read sped up.
        const QByteArray trips = QByteArray::number(waited) + " / " +
                                 QByteArray::number(RoundTrips) +
                                 (perR < RoundTrips * 0.85 ? " (below the floor!)" : "");
        std::printf("  %6d  %9.1f  %15s  %24s  %22.2f\n", r, total, range.constData(),
                    trips.constData(), perR);
    }
    std::printf("  target: (total(r)-total(0))/r <= %.2f (%d round trips x %.2f): %s\n",
                RoundTrips * Tolerance, RoundTrips, Tolerance, met ? "met" : "NOT met");
    return 0;
}
