#pragma once

#include <string>

namespace UsbEmu {

// Name of umockdev's preload library, as it goes into LD_PRELOAD.
extern const char* const preloadLibrary;

// True when umockdev's preload library is loaded in this process.
bool isPreloaded();

// Call first in main() of a program that emulates devices: when the preload library is missing,
// re-executes the program with it in LD_PRELOAD (after a sanitizer runtime, which must stay first)
// and does not return. Returns false only when the re-execution failed or did not help.
bool ensurePreloaded(int argc, char** argv);

// LD_PRELOAD for a child that must see the emulated devices: the preload library first (after a
// sanitizer runtime), then `current` without duplicates.
std::string childPreload(const char* current);

} // namespace UsbEmu
