/*
 * Gets umockdev's preload library into the running process and builds the LD_PRELOAD value for its
 * children. The dynamic linker reads LD_PRELOAD only at program start, so ensurePreloaded sets it
 * and executes the same binary again. A mark in the environment survives that step and prevents an
 * endless loop when the library still does not load.
 */
#include "preload.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace UsbEmu {

const char* const preloadLibrary = "libumockdev-preload.so.0";

namespace {

const char* const reexecMark = "USBEMU_REEXECUTED";

// A sanitizer runtime linked into the program refuses to run when a preloaded library comes
// before it, so it has to lead LD_PRELOAD.
std::string sanitizerRuntime() {
    // A statically linked runtime resolves to the program's own file, which the ".so" test is
    // there to leave out.
    for (const char* symbol : {"__tsan_init", "__asan_init"}) {
        void* address = dlsym(RTLD_DEFAULT, symbol);
        Dl_info info;
        if (address && dladdr(address, &info) && info.dli_fname &&
            std::strstr(info.dli_fname, ".so"))
            return info.dli_fname;
    }
    return {};
}

std::vector<std::string> splitList(const char* list) {
    std::vector<std::string> items;
    if (!list)
        return items;
    std::stringstream stream(list);
    std::string item;
    while (std::getline(stream, item, ':'))
        if (!item.empty())
            items.push_back(item);
    return items;
}

} // namespace

bool isPreloaded() {
    // RTLD_NOLOAD yields a handle only if the library is already loaded; that handle counts as a
    // reference, so it is closed again.
    void* handle = dlopen(preloadLibrary, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

std::string childPreload(const char* current) {
    std::vector<std::string> order;
    const std::string sanitizer = sanitizerRuntime();
    if (!sanitizer.empty())
        order.push_back(sanitizer);
    order.push_back(preloadLibrary);
    // With no sanitizer, "a.so:libumockdev-preload.so.0:a.so" becomes
    // "libumockdev-preload.so.0:a.so".
    for (const std::string& item : splitList(current)) {
        bool known = false;
        for (const std::string& have : order)
            known = known || have == item;
        if (!known)
            order.push_back(item);
    }
    std::string result;
    for (const std::string& item : order)
        result += (result.empty() ? "" : ":") + item;
    return result;
}

bool ensurePreloaded(int argc, char** argv) {
    (void)argc;
    if (isPreloaded()) {
        // Cleared so that child processes do not inherit the mark and can re-execute themselves if
        // they need to.
        unsetenv(reexecMark);
        return true;
    }
    if (std::getenv(reexecMark)) {
        std::fprintf(stderr, "usbemu: %s did not load after re-execution\n", preloadLibrary);
        return false;
    }
    setenv("LD_PRELOAD", childPreload(std::getenv("LD_PRELOAD")).c_str(), 1);
    setenv(reexecMark, "1", 1);
    // Finds the same binary whatever argv[0] or the working directory is; execv returns only on
    // failure.
    execv("/proc/self/exe", argv);
    std::perror("usbemu: re-execution failed");
    return false;
}

} // namespace UsbEmu
