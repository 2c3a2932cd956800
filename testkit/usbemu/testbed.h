#pragma once

#include "emulateddevice.h"

#include <QString>

#include <memory>
#include <vector>

namespace UsbEmu {

// Owns one umockdev testbed and the devices emulated in it. The process must run under the
// umockdev preload library (see ensurePreloaded). Create it before libusb_init so that libusb sees
// the testbed's /sys; devices added later are announced with an "add" uevent.
class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    bool isValid() const { return testbed_ != nullptr; }
    QString errorString() const { return error_; }
    QString rootDir() const { return rootDir_; }

    // Adds a bulk device driven by `model`; null (with errorString) when it cannot be set up.
    EmulatedDevice* addDevice(const DeviceDescription& description,
                              std::unique_ptr<DeviceModel> model);
    // Unplugs `device` if it is still plugged and plugs it back in, as a user does: the same ids
    // and the same model (its state kept) at the next bus address. Returns the new device (null,
    // with errorString, when it cannot be set up); the old one stays, unplugged.
    EmulatedDevice* plugBack(EmulatedDevice* device);
    const std::vector<std::unique_ptr<EmulatedDevice>>& devices() const { return devices_; }

private:
    UMockdevTestbed* testbed_ = nullptr;
    QString rootDir_;
    QString error_;
    int nextAddress_ = 2;
    std::vector<std::unique_ptr<EmulatedDevice>> devices_;
};

// Folder below the build tree in which testbeds are created (TMPDIR of emulating processes).
QString temporaryRoot();
// The environment variable that names the program's folder below the build tree's temporary
// folder, when it is not the program's own name.
constexpr const char* TemporaryNameVariable = "USBEMU_TMP_NAME";

} // namespace UsbEmu
