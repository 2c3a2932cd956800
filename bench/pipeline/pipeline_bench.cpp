// Host side of one card read: text cut, photo decode through the decoder
// library, BMP file, JPEG and Base64 — against a bare JPEG encode of the same
// 102 x 126 photo, the two interleaved (ABAB) in one run. The same read
// without the photo file shows where the time goes. Then the composition of
// the card image (both faces, watermark, JPEG, Base64) per card. Cold
// figures are the first card and the first composition of a fresh process
// (this program started again for each).
//   bench-pipeline [ROUNDS]
#include "cardres.h"
#include "programrun.h"
#include "samplecards.h"
#include "vr7400reader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
class PipelineReader : public VR7400Reader {
public:
    using VR7400Reader::drawCardImg;
    using VR7400Reader::parseBaseInfo;
};

constexpr int ColdRuns = 5;

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

double microseconds(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1000.0;
}

struct Inputs {
    QByteArray text;
    QByteArray photo;
    QImage portrait;
};

Inputs sampleInputs() {
    const CardKit::SampleCard& card = CardKit::sampleCard("tester");
    return {CardKit::textBlock(card), CardKit::wltPhoto(card), CardKit::portrait(card)};
}

// One composition as a reader does it after a read with composing on.
int compose(PipelineReader& composer, const QImage& portrait) {
    QImage copy = portrait; // the composer clears the photo's background in place
    return composer.drawCardImg(copy);
}

// --cold-card / --cold-composition: the first one in this fresh process, in
// microseconds on standard output (-1 when it failed).
int coldRun(const QString& what, const QString& folder) {
    const Inputs in = sampleInputs();
    double elapsed = -1;
    if (what == "card") {
        PipelineReader* reader = nullptr;
        const double us = microseconds([&] {
            reader = new PipelineReader; // binds the decoder library
            reader->setSaveBmpFilePath(folder + "/vr7400.bmp");
            reader->parseBaseInfo(in.text, in.photo);
        });
        if (!reader->getPicture().isEmpty())
            elapsed = us;
        delete reader;
    } else {
        PipelineReader composer;
        composer.setDrawCardImgQuality(90);
        composer.setWatermarkFile(QStringLiteral(":/res/wm.png"));
        int result = -1;
        const double us = microseconds([&] { result = compose(composer, in.portrait); });
        if (result == 0)
            elapsed = us;
    }
    std::printf("%.1f\n", elapsed);
    return elapsed < 0 ? 1 : 0;
}

// Median of ColdRuns fresh processes, in microseconds; -1 when one failed.
double coldMedian(const QString& what, const QString& folder) {
    std::vector<double> times;
    for (int i = 0; i < ColdRuns; ++i) {
        const CardKit::ProgramRun run =
            CardKit::runProgram(QCoreApplication::applicationFilePath(), {"--cold-" + what, folder},
                                QProcessEnvironment::systemEnvironment());
        const double us = run.exitCode == 0 ? run.out.trimmed().toDouble() : -1;
        if (us < 0)
            return -1;
        times.push_back(us);
    }
    return median(times);
}
} // namespace

int main(int argc, char** argv) {
    // Keep the figures readable and terminal output out of the timing.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type >= QtCriticalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    // Composing the card image draws text: that needs the GUI side of Qt.
    CardRes::preferOffscreenWithoutDisplay();
    QGuiApplication app(argc, argv);
    CardRes::init();
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1).startsWith("--cold-"))
        return coldRun(arguments.at(1).mid(7), arguments.at(2));
    const int rounds = arguments.size() > 1 ? std::max(11, arguments.at(1).toInt()) : 301;

    QTemporaryDir dir;
    const double coldCard = coldMedian("card", dir.path());
    const double coldComposition = coldMedian("composition", dir.path());

    const Inputs in = sampleInputs();
    const QImage rgb = in.portrait.convertToFormat(QImage::Format_RGB888);
    PipelineReader reader, withoutFile;
    reader.setSaveBmpFilePath(dir.filePath("vr7400.bmp"));
    // Warm-up: decoder library, image plugins.
    reader.parseBaseInfo(in.text, in.photo);
    withoutFile.parseBaseInfo(in.text, in.photo);
    if (reader.getPicture().isEmpty() || coldCard < 0) {
        std::fprintf(stderr, "the photo decoder did not run; is libwlt beside this program?\n");
        return 1;
    }

    // Interleaved: whatever the machine does meanwhile hits all three alike.
    std::vector<double> pipeline, jpeg, noFile;
    for (int i = 0; i < rounds; ++i) {
        pipeline.push_back(microseconds([&] { reader.parseBaseInfo(in.text, in.photo); }));
        jpeg.push_back(microseconds([&] {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            rgb.save(&buffer, "JPG", -1);
        }));
        noFile.push_back(microseconds([&] { withoutFile.parseBaseInfo(in.text, in.photo); }));
    }
    const double card = median(pipeline), bare = median(jpeg), decodeOnly = median(noFile);
    std::printf("card pipeline, warm (median of %d):  %8.1f us\n", rounds, card);
    std::printf("  of which the photo file:            %8.1f us (the same read without it: "
                "%.1f us)\n",
                card - decodeOnly, decodeOnly);
    std::printf("bare JPEG encode, warm (median):      %8.1f us\n", bare);
    std::printf("ratio pipeline / JPEG:                %8.2f (target <= 2.5)\n", card / bare);
    std::printf("first card in a fresh process:        %8.1f us (median of %d processes; "
                "decoder library and image plugins loaded)\n",
                coldCard, ColdRuns);

    PipelineReader composer;
    composer.parseBaseInfo(in.text, in.photo);
    composer.setDrawCardImgQuality(90);
    composer.setWatermarkFile(QStringLiteral(":/res/wm.png"));
    if (compose(composer, in.portrait) != 0 || coldComposition < 0) {
        std::fprintf(stderr, "the card image could not be composed\n");
        return 1;
    }
    std::vector<double> compositions;
    for (int i = 0; i < rounds; ++i)
        compositions.push_back(microseconds([&] { compose(composer, in.portrait); }));
    std::printf("card image composition, warm (median of %d): %6.2f ms (target <= 4)\n", rounds,
                median(compositions) / 1000.0);
    std::printf("first composition in a fresh process:        %6.2f ms (median of %d processes; "
                "template, fonts, watermark)\n",
                coldComposition / 1000.0, ColdRuns);
    return 0;
}
