// Host side of one card read: text cut, photo decode through the decoder
// library, BMP write, JPEG and Base64 — against a bare JPEG encode of the
// same 102 x 126 photo measured in the same run. Then the composition of the
// card image (both faces, watermark, JPEG, Base64) per card.
#include "cardres.h"
#include "samplecards.h"
#include "vr7400reader.h"

#include <QBuffer>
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

double medianMicroseconds(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    times.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1000.0);
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[runs / 2];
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
    const int runs = argc > 1 ? std::max(11, atoi(argv[1])) : 301;

    const CardKit::SampleCard& card = CardKit::sampleCard("tester");
    const QByteArray text = CardKit::textBlock(card);
    const QByteArray photo = CardKit::wltPhoto(card);
    const QImage image = CardKit::portrait(card).convertToFormat(QImage::Format_RGB888);

    QTemporaryDir dir;
    PipelineReader reader;
    reader.setSaveBmpFilePath(dir.filePath("vr7400.bmp"));
    reader.parseBaseInfo(text, photo); // warm up: loads the decoder and image plugins
    if (reader.getPicture().isEmpty()) {
        std::fprintf(stderr, "the photo decoder did not run; is libwlt beside this program?\n");
        return 1;
    }

    const double pipeline = medianMicroseconds(runs, [&] { reader.parseBaseInfo(text, photo); });
    const double jpeg = medianMicroseconds(runs, [&] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG", -1);
    });

    std::printf("card pipeline (median of %d): %.1f us\n", runs, pipeline);
    std::printf("bare JPEG encode (median):     %.1f us\n", jpeg);
    std::printf("ratio pipeline / JPEG:         %.2f (target <= 3)\n", pipeline / jpeg);

    PipelineReader composer;
    composer.parseBaseInfo(text, photo);
    composer.setDrawCardImgQuality(90);
    composer.setWatermarkFile(QStringLiteral(":/res/wm.png"));
    const QImage decoded = CardKit::portrait(card);
    const auto compose = [&] {
        QImage copy = decoded; // the composer clears the photo's background in place
        return composer.drawCardImg(copy);
    };
    if (compose() != 0) { // warm up: fonts, template, watermark
        std::fprintf(stderr, "the card image could not be composed\n");
        return 1;
    }
    const double composition = medianMicroseconds(runs, [&] { compose(); }) / 1000.0;
    std::printf("card image composition (median of %d): %.2f ms\n", runs, composition);
    std::printf("ratio composition / target 15 ms:  %.2f (target <= 1)\n", composition / 15.0);
    return 0;
}
