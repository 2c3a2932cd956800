#pragma once

#include "bulkdevicehandle.h"
#include "vr7400reader_global.h"

#include <QList>
#include <QObject>

// Finds the USB devices with one vendor and product id and opens them as bulk handles, interface
// 0 claimed and open for reading and writing.
class VR7400READER_EXPORT USBController : public QObject {
    Q_OBJECT
public:
    USBController(quint16 vendorId, quint16 productId, QObject* parent = nullptr);
    ~USBController() override;

    // The first matching device, opened; null when none can be. The caller owns it; the
    // controller does not watch it.
    QUSB::BulkDeviceHandle* OpenUSBDevice();

signals:
    void newOpenedUsbHandle(QUSB::BulkDeviceHandle* handle);

public slots:
    // Opens every matching device not open yet, keeps it and announces it.
    void RefreshUSBDevice();
    // Retires a kept handle whose read channel finished.
    void USBIOFinished();

private:
    QList<QUSB::BulkDeviceHandle*> openHandles;
    quint16 vendorId;
    quint16 productId;
};
