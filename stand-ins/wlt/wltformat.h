#pragma once

// Compressed photo format of our photo-decoder stand-in. It stands in for the
// card's own photo compression in tests, emulators and demos, and fits the
// 1024 bytes a card holds for its photo:
//
//   offset  size  content
//   0       4     magic "WLT1"
//   4       48    palette: 16 colours, red, green, blue
//   52      714   34 x 42 cells, top row first, left to right; one 4-bit
//                 palette index per cell, two cells a byte, high nibble first
//   766     258   zero
//
// Each cell paints a 3 x 3 block of the 102 x 126 photo.
namespace WltFormat {
constexpr int Size = 1024;
constexpr char Magic[4] = {'W', 'L', 'T', '1'};
constexpr int PaletteOffset = 4;
constexpr int PaletteColours = 16;
constexpr int CellsOffset = PaletteOffset + PaletteColours * 3;
constexpr int Cell = 3;
constexpr int Width = 102;
constexpr int Height = 126;
constexpr int Columns = Width / Cell;
constexpr int Rows = Height / Cell;
constexpr int CellBytes = Columns * Rows / 2;
constexpr int RowBytes = Width * 3;

inline int cellIndex(const unsigned char* photo, int column, int row) {
    const int cell = row * Columns + column;
    const unsigned char byte = photo[CellsOffset + cell / 2];
    return cell % 2 == 0 ? byte >> 4 : byte & 0x0F;
}
} // namespace WltFormat
