#pragma once

#include "vr7400reader_global.h"

#include <QList>
#include <QObject>

struct libusb_device;

namespace QUSB {

class Device;

// Holds one libusb reference on the device for as long as it exists.
class VR7400READER_EXPORT DevicePrivate {
public:
    DevicePrivate(Device* owner, libusb_device* rawDevice);
    virtual ~DevicePrivate();

    Device* q;
    libusb_device* device;
};

// One USB device as libusb lists it. Copies share the device (each holds its own reference).
class VR7400READER_EXPORT Device : public QObject {
public:
    explicit Device(libusb_device* device, QObject* parent = nullptr);
    Device(const Device& other);
    Device& operator=(const Device& other);
    ~Device() override;

    // Every device on the shared context; the caller deletes the objects.
    static QList<Device*> availableDevices();

    // -1 when the device descriptor cannot be read.
    int vendorId() const;
    int productId() const;
    quint8 busNumber() const;
    quint8 deviceAddress() const;
    libusb_device* rawDevice() const;

private:
    DevicePrivate* d;
};

} // namespace QUSB
