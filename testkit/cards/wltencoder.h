#pragma once

#include <QByteArray>
#include <QImage>

// Turns any image into the photo-decoder stand-in's compressed format.
namespace WltEncoder {
QByteArray encode(const QImage& image);
}
