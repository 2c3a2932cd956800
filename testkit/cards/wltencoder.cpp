/*
 * Compresses an image by reducing it to a grid of cells, choosing a small palette for them and
 * storing one palette index per cell. The palette must be final before the indices are written,
 * because each index refers to a position in it.
 */
#include "wltencoder.h"

#include "wltformat.h"

#include <QVector>
#include <array>
#include <limits>

namespace {
using Rgb = std::array<int, 3>;

// The squared distance orders colours just as the true one would, without a root.
int distance(const Rgb& a, const Rgb& b) {
    int sum = 0;
    for (int i = 0; i < 3; ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

int nearest(const QVector<Rgb>& palette, const Rgb& colour) {
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (int i = 0; i < palette.size(); ++i) {
        const int d = distance(palette[i], colour);
        // Strictly less, so the lower index wins a tie.
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// A few rounds of k-means over the cells: plenty for a 16-colour portrait.
QVector<Rgb> choosePalette(const QVector<Rgb>& cells) {
    // Starts from cells spread evenly over the image, so the result is the same on every run. The
    // list of cells must not be empty.
    QVector<Rgb> palette;
    for (int i = 0; i < WltFormat::PaletteColours; ++i)
        palette.append(cells[i * cells.size() / WltFormat::PaletteColours]);
    for (int round = 0; round < 8; ++round) {
        // Three channel totals and, last, the number of cells.
        QVector<std::array<long, 4>> sums(palette.size(), {0, 0, 0, 0});
        for (const Rgb& cell : cells) {
            auto& sum = sums[nearest(palette, cell)];
            for (int c = 0; c < 3; ++c)
                sum[c] += cell[c];
            ++sum[3];
        }
        for (int i = 0; i < palette.size(); ++i) {
            // An entry no cell chose, such as a duplicate of an earlier one, keeps its colour;
            // this also avoids dividing by zero.
            if (sums[i][3] > 0)
                palette[i] = {int(sums[i][0] / sums[i][3]), int(sums[i][1] / sums[i][3]),
                              int(sums[i][2] / sums[i][3])};
        }
    }
    return palette;
}
} // namespace

QByteArray WltEncoder::encode(const QImage& image) {
    using namespace WltFormat;
    // One colour per cell, taken from the cell's centre so flat areas stay exact.
    const QImage scaled = image.convertToFormat(QImage::Format_RGB32)
                              .scaled(Width, Height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QVector<Rgb> cells;
    for (int row = 0; row < Rows; ++row) {
        for (int column = 0; column < Columns; ++column) {
            const QRgb pixel = scaled.pixel(column * Cell + 1, row * Cell + 1);
            cells.append({qRed(pixel), qGreen(pixel), qBlue(pixel)});
        }
    }
    const QVector<Rgb> palette = choosePalette(cells);

    // Bytes not written below stay zero.
    QByteArray photo(Size, '\0');
    for (int i = 0; i < 4; ++i)
        photo[i] = Magic[i];
    for (int i = 0; i < palette.size(); ++i) {
        for (int c = 0; c < 3; ++c)
            photo[PaletteOffset + 3 * i + c] = char(palette[i][c]);
    }
    // Two cells share a byte: the even one sets the high four bits and clears the rest, then the
    // odd one adds the low four. Indices 10 and 3 give A0, then A3. Cells must therefore go in
    // order, and an index must fit in four bits.
    for (int cell = 0; cell < cells.size(); ++cell) {
        const int index = nearest(palette, cells[cell]);
        char* byte = photo.data() + CellsOffset + cell / 2;
        *byte = char(cell % 2 == 0 ? (index << 4) : (uchar(*byte) | index));
    }
    return photo;
}
