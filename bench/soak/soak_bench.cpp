// A long day at the desk: READS card reads (10,000 by default) through the C
// interface, every field fetched each time, first on the maker's reader, then
// on the file reader, in one process. The maker's reader is opened once, as a
// desk program keeps it; the file reader is opened and closed for every read,
// as its files demand. For each, prints the resident memory, the open file
// descriptors and the threads after 100 reads and after the last (targets:
// memory grows by 1 MB at most, descriptors and threads stay as they were),
// and the median time of one read.
// Needs the maker's reader: usb-launch --device vr7400 -- bench-soak [READS]
#include "processfigures.h"
#include "samplecards.h"
#include "vr7400api.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Warmup = 100;
constexpr long MemoryTargetKb = 1024;
const int FieldIndexes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 21, 22};

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

bool fetchAll() {
    static QByteArray buffer(256 * 1024, '\0');
    for (int index : FieldIndexes)
        if (VR7400_GetCardInfo(index, buffer.data(), buffer.size()) != 0)
            return false;
    return true;
}

// The two files another program leaves for the file reader, written anew for every read.
class ReaderFiles {
public:
    explicit ReaderFiles(const QString& dir)
        : textPath_(dir + "/wz.txt"), photoPath_(dir + "/zp.bmp") {
        CardKit::writeReaderFiles(CardKit::sampleCard("longterm"), textPath_, photoPath_, false, 0);
        text_ = contents(textPath_);
        photo_ = contents(photoPath_);
        param_ = QJsonDocument(QJsonObject{{"wzFileName", textPath_}, {"zpFileName", photoPath_}})
                     .toJson(QJsonDocument::Compact);
    }
    bool write() const { return put(textPath_, text_) && put(photoPath_, photo_); }
    const char* param() const { return param_.constData(); }

private:
    static QByteArray contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static bool put(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    QString textPath_, photoPath_;
    QByteArray text_, photo_, param_;
};

struct Soak {
    CardKit::ProcessFigures early, late;
    std::vector<double> times;
    bool failed = false;
};

// Runs `read` `reads` times, noting the figures after 100 reads and at the end.
template <class Read> Soak soak(int reads, Read read) {
    Soak result;
    for (int i = 1; i <= reads && !result.failed; ++i) {
        QElapsedTimer timer;
        timer.start();
        result.failed = !read();
        result.times.push_back(timer.nsecsElapsed() / 1e6);
        if (i == Warmup)
            result.early = CardKit::processFigures();
    }
    result.late = CardKit::processFigures();
    return result;
}

void printRow(const char* what, long early, long late, const char* target) {
    std::printf("  %-18s %12ld %12ld %+10ld   %s\n", what, early, late, late - early, target);
}

bool report(const char* reader, int reads, const Soak& run) {
    if (run.failed) {
        std::printf("%s: read %d failed\n", reader, int(run.times.size()));
        return false;
    }
    std::printf("%s, %d reads, one read %.2f ms (median)\n", reader, reads, median(run.times));
    std::printf("  %-18s %12s %12s %10s\n", "", "after 100", "at the end", "change");
    printRow("memory (kB)", run.early.residentKb, run.late.residentKb, "target: +1024 at most");
    printRow("file descriptors", run.early.openFiles, run.late.openFiles, "target: unchanged");
    printRow("threads", run.early.threads, run.late.threads, "target: unchanged");
    const bool met = run.late.residentKb - run.early.residentKb <= MemoryTargetKb &&
                     run.late.openFiles == run.early.openFiles &&
                     run.late.threads == run.early.threads;
    std::printf("  %s\n", met ? "within the targets" : "OUTSIDE THE TARGETS");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int reads = argc > 1 ? std::max(Warmup + 1, atoi(argv[1])) : 10000;
    // The photo file and the reader files go to a folder of this run.
    QTemporaryDir work;
    qputenv("TMPDIR", QFile::encodeName(work.path()));
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const ReaderFiles files(work.path());

    if (VR7400_OpenDevice(32, nullptr) != 0) {
        std::fprintf(stderr, "bench-soak: the maker's reader does not open; run it as\n"
                             "  usb-launch --device vr7400 -- bench-soak [READS]\n");
        return 1;
    }
    const Soak usb = soak(reads, [] { return VR7400_ReadCard() == 0 && fetchAll(); });
    VR7400_CloseDevice();
    const Soak file = soak(reads, [&files] {
        return files.write() && VR7400_OpenDevice(16, files.param()) == 0 &&
               VR7400_ReadCard() == 0 && fetchAll() && VR7400_CloseDevice() == 0;
    });

    std::printf("bench-soak: card reads through the C interface, every field fetched\n");
    const bool ok = report("maker's reader (emulated, opened once)", reads, usb) &&
                    report("file reader (opened and closed each time)", reads, file);
    return ok ? 0 : 1;
}
