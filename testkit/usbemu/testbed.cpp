// GLib first: Qt's "signals" keyword would break its headers.
#include <umockdev.h>

#include "testbed.h"

#include <QDir>
#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>

#ifndef USBEMU_TMP_DIR
#define USBEMU_TMP_DIR ""
#endif

namespace UsbEmu {

QString temporaryRoot() {
    // Testbeds live in $TMPDIR; keeping them in the build tree means a crashed test leaves its
    // folder where the next clean build removes it. Each program gets a folder of its own: the
    // readers write fixed file names there (the photo), and tests run side by side.
    // usb-launch names the folder after the program that started it (TemporaryNameVariable).
    const QString configured = QString::fromLocal8Bit(USBEMU_TMP_DIR);
    const QString root = configured.isEmpty() ? QDir::tempPath() : configured;
    QString name = qEnvironmentVariable(TemporaryNameVariable);
    if (name.isEmpty())
        name = QString::fromLocal8Bit(program_invocation_short_name);
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]|^\\.+$")), QStringLiteral("_"));
    return root + QLatin1Char('/') + name;
}

Testbed::Testbed() {
    const QString tmp = temporaryRoot();
    QDir().mkpath(tmp);
    setenv("TMPDIR", QFile::encodeName(tmp).constData(), 1);
    testbed_ = umockdev_testbed_new();
    if (!testbed_) {
        error_ = QStringLiteral("umockdev testbed could not be created");
        return;
    }
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    rootDir_ = QString::fromLocal8Bit(root);
    g_free(root);
}

Testbed::~Testbed() {
    // Devices first: they detach their handlers from the testbed before it goes.
    devices_.clear();
    if (testbed_)
        g_object_unref(testbed_);
}

EmulatedDevice* Testbed::addDevice(const DeviceDescription& description,
                                   std::unique_ptr<DeviceModel> model) {
    if (!testbed_)
        return nullptr;
    if (!model) {
        error_ = QStringLiteral("no device model");
        return nullptr;
    }
    const int address = nextAddress_++;
    std::unique_ptr<EmulatedDevice> device(
        new EmulatedDevice(testbed_, rootDir_, 1, address, description, std::move(model)));
    QString error;
    if (!device->attach(&error)) {
        error_ = error;
        return nullptr;
    }
    devices_.push_back(std::move(device));
    return devices_.back().get();
}

EmulatedDevice* Testbed::plugBack(EmulatedDevice* device) {
    device->unplug();
    return addDevice(device->description(), device->releaseModel());
}

} // namespace UsbEmu
