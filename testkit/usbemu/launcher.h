#pragma once

#include "testbed.h"

#include <QStringList>

namespace UsbEmu {

// Runs one command while emulated devices are present. The launcher process serves the devices
// (models keep their state across everything the child does); the child gets the testbed through
// UMOCKDEV_DIR and the preload library through LD_PRELOAD. SIGINT and SIGTERM are passed on.
// SIGUSR1 unplugs every device, SIGUSR2 plugs them back in (same ids, new bus addresses), as a
// user pulls a reader out and puts it back while the command runs.
class Launcher {
public:
    Launcher();
    bool addDevice(const QString& modelName);
    Testbed& testbed() { return testbed_; }
    QString errorString() const { return error_; }
    // Needs a QCoreApplication; returns the child's exit code (127 when it could not be
    // started; 128 + the forwarded signal, or 128, when it died of a signal).
    int run(const QStringList& command);

private:
    void unplugAll();
    void plugBackAll();

    Testbed testbed_;
    std::vector<EmulatedDevice*> devices_; // the ones plugged in last
    QString error_;
};

// main() of usb-launch: usb-launch [--device NAME]... [--list] -- command [args...]
int launcherMain(int argc, char** argv);

} // namespace UsbEmu
