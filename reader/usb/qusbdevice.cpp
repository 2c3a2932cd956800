/*
 * Lists the USB devices on the shared context and keeps each one alive through a counted libusb
 * reference. The private object takes a hold on the context and then the reference when it is
 * built, and gives them back in reverse order when it is destroyed. A copy therefore stays valid
 * after its source is gone.
 */
#include "qusbdevice.h"

#include "qusb.h"

#include <libusb.h>

namespace QUSB {

DevicePrivate::DevicePrivate(Device* owner, libusb_device* rawDevice)
    : q(owner), device(rawDevice) {
    if (device) {
        // The reference must be dropped before the context goes.
        Teardown::acquire();
        libusb_ref_device(device);
    }
}

DevicePrivate::~DevicePrivate() {
    if (device) {
        // The reference goes first: release() may let the context go, and no libusb call may
        // follow that.
        libusb_unref_device(device);
        Teardown::release();
    }
}

Device::Device(libusb_device* device, QObject* parent)
    : QObject(parent), d(new DevicePrivate(this, device)) {}

Device::Device(const Device& other) : QObject(), d(new DevicePrivate(this, other.d->device)) {}

Device& Device::operator=(const Device& other) {
    if (this != &other) {
        DevicePrivate* replaced = d;
        // Built before the old one is deleted, so d still points to a valid object if the
        // allocation throws.
        d = new DevicePrivate(this, other.d->device);
        delete replaced;
    }
    return *this;
}

Device::~Device() {
    delete d;
}

QList<Device*> Device::availableDevices() {
    QList<Device*> devices;
    libusb_context* ctx = context();
    if (!ctx)
        return devices;
    libusb_device** list = nullptr;
    // A negative count is an error code: the loop does not run and there is no list to free.
    const ssize_t count = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < count; ++i)
        devices << new Device(list[i]);
    // The 1 also drops the list's own references; each Device has taken its own by now.
    if (count >= 0)
        libusb_free_device_list(list, 1);
    return devices;
}

int Device::vendorId() const {
    libusb_device_descriptor descriptor;
    if (!d->device || libusb_get_device_descriptor(d->device, &descriptor) != 0)
        return -1;
    return descriptor.idVendor;
}

int Device::productId() const {
    libusb_device_descriptor descriptor;
    if (!d->device || libusb_get_device_descriptor(d->device, &descriptor) != 0)
        return -1;
    return descriptor.idProduct;
}

quint8 Device::busNumber() const {
    return d->device ? libusb_get_bus_number(d->device) : 0;
}

quint8 Device::deviceAddress() const {
    return d->device ? libusb_get_device_address(d->device) : 0;
}

libusb_device* Device::rawDevice() const {
    return d->device;
}

} // namespace QUSB
