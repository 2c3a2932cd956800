// wlt-encode: turns any image into the photo-decoder stand-in's format.
#include "wltencoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <cstdio>

// Exits with 2 for wrong usage, 1 when reading or writing fails and 0 on success, so scripts can
// tell them apart.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: wlt-encode IMAGE OUTPUT\n");
        return 2;
    }
    const QImage image(QString::fromLocal8Bit(argv[1]));
    // Stops before the output is opened, so an unreadable image leaves an existing output file
    // untouched.
    if (image.isNull()) {
        std::fprintf(stderr, "cannot read image %s\n", argv[1]);
        return 1;
    }
    QFile out(QString::fromLocal8Bit(argv[2]));
    const QByteArray photo = WltEncoder::encode(image);
    if (!out.open(QIODevice::WriteOnly) || out.write(photo) != photo.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
