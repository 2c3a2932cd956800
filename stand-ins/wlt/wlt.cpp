// Photo-decoder stand-in: loaded as "wlt" from the application directory,
// entry point "unpack". Format in wltformat.h.
//
// Call contract: unpack(photo, output, 604) fills the 38556-byte output with
// the 102 x 126 photo as red, green, blue rows of 306 bytes, bottom row first,
// and returns 1. It returns 0 for data that is not in our format, -1 for a
// mode other than 604, and -2 when the current directory is not the folder
// that holds this library (the decoder must be run from there).

#include "wltformat.h"

#include <climits>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#define WLT_EXPORT extern "C" __declspec(dllexport)
#else
#include <dlfcn.h>
#include <unistd.h>
#define WLT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string ownFolder() {
#if defined(_WIN32)
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ownFolder), &self);
    char module[MAX_PATH] = {};
    GetModuleFileNameA(self, module, MAX_PATH);
    return folderOf(module);
#else
    Dl_info info{};
    char module[PATH_MAX] = {};
    if (!dladdr(reinterpret_cast<void*>(&ownFolder), &info) || !info.dli_fname ||
        !realpath(info.dli_fname, module))
        return std::string();
    return folderOf(module);
#endif
}

bool runsInOwnFolder() {
    static const std::string folder = ownFolder();
#if defined(_WIN32)
    char current[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, current);
    return _stricmp(folder.c_str(), current) == 0;
#else
    char current[PATH_MAX] = {};
    return getcwd(current, sizeof current) && folder == current;
#endif
}
} // namespace

WLT_EXPORT int unpack(char* photo, char* output, int mode) {
    using namespace WltFormat;
    if (mode != 604)
        return -1;
    if (!photo || !output || std::memcmp(photo, Magic, sizeof Magic) != 0)
        return 0;
    if (!runsInOwnFolder())
        return -2;

    const auto* data = reinterpret_cast<const unsigned char*>(photo);
    const unsigned char* palette = data + PaletteOffset;
    auto* rows = reinterpret_cast<unsigned char*>(output);
    for (int row = 0; row < Rows; ++row) {
        // Bottom row first: cell row 0 paints the last three lines.
        unsigned char* first = rows + (Height - 1 - row * Cell) * RowBytes;
        for (int x = 0; x < Width; ++x)
            std::memcpy(first + 3 * x, palette + 3 * cellIndex(data, x / Cell, row), 3);
        for (int line = 1; line < Cell; ++line)
            std::memcpy(first - line * RowBytes, first, RowBytes);
    }
    return 1;
}
