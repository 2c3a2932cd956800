#pragma once

#include <QString>

// The outside photo decoder "wlt": one process-wide entry point, rebound by
// every reader construction.
namespace PhotoDecoder {

// int unpack(photo data, 38556-byte output buffer, 604): 1 on success.
using UnpackFn = int (*)(char* photo, char* rgb, int mode);

constexpr int Width = 102;
constexpr int Height = 126;
constexpr int RowBytes = Width * 3;
constexpr int OutputBytes = RowBytes * Height; // 38556
constexpr int Mode = 604;
// The card stores 1024 bytes of photo; the decoder reads without a length.
constexpr int MinInputBytes = 1024;

bool bind();
UnpackFn entry();
// The folder the decoder was bound from when VR7400_LIBRARY_DIR or the
// package folder gave it; it runs there. Empty: the application directory,
// where it runs by default.
QString folder();

} // namespace PhotoDecoder
