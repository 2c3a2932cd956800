// usb-launch: starts the launcher (usb-launch-server, beside this program) under umockdev's
// preload library, which the launcher needs itself to announce devices into the testbed
// (uevents). This small program, which loads no library of its own, sets LD_PRELOAD and
// replaces itself, so the launcher with its Qt and device-model libraries starts once.
#include "preload.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int, char** argv) {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::perror("usb-launch: /proc/self/exe");
        return 127;
    }
    std::string server(self, size_t(length));
    server = server.substr(0, server.rfind('/') + 1) + "usb-launch-server";
    ::setenv("LD_PRELOAD", UsbEmu::childPreload(std::getenv("LD_PRELOAD")).c_str(), 1);
    ::execv(server.c_str(), argv);
    std::perror(("usb-launch: cannot start " + server).c_str());
    return 127;
}
