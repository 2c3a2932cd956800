/*
 * Entry point that hands the arguments to launcherMain and returns its code.
 */
#include "launcher.h"

int main(int argc, char** argv) {
    return UsbEmu::launcherMain(argc, argv);
}
