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

bool runsInOwnFolder() {
#if defined(_WIN32)
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&runsInOwnFolder), &self);
    char module[MAX_PATH] = {};
    char current[MAX_PATH] = {};
    GetModuleFileNameA(self, module, MAX_PATH);
    GetCurrentDirectoryA(MAX_PATH, current);
    return _stricmp(folderOf(module).c_str(), current) == 0;
#else
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&runsInOwnFolder), &info) || !info.dli_fname)
        return false;
    char module[PATH_MAX] = {};
    char current[PATH_MAX] = {};
    if (!realpath(info.dli_fname, module) || !getcwd(current, sizeof current))
        return false;
    return folderOf(module) == current;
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
    for (int y = 0; y < Height; ++y) {
        // Bottom row first.
        unsigned char* line =
            reinterpret_cast<unsigned char*>(output) + (Height - 1 - y) * RowBytes;
        for (int x = 0; x < Width; ++x) {
            const unsigned char* colour = palette + 3 * cellIndex(data, x / Cell, y / Cell);
            std::memcpy(line + 3 * x, colour, 3);
        }
    }
    return 1;
}
