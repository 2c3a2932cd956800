/*
 * Opens the USB devices with the configured ids and looks after them until their read channel
 * ends. RefreshUSBDevice() compares libusb's current list with the handles already kept, then
 * opens, stores and announces what is new. The end of a kept handle's read channel leads to
 * USBIOFinished(), which removes and closes it. Announced handles still belong to the controller,
 * so a receiver must not delete them.
 */
#include "usbcontroller.h"
#include "readerlog.h"

#include "qusb.h"

#include <QtDebug>

#include <algorithm>

USBController::USBController(quint16 vendorId, quint16 productId, QObject* parent)
    : QObject(parent), vendorId(vendorId), productId(productId) {
    // The signal hands a handle of the I/O thread to receivers in other threads.
    qRegisterMetaType<QUSB::BulkDeviceHandle*>("QUSB::BulkDeviceHandle*");
    QUSB::setDebugLevel(3);
}

USBController::~USBController() {
    qDeleteAll(openHandles);
    openHandles.clear();
}

QUSB::BulkDeviceHandle* USBController::OpenUSBDevice() {
    // Only the first match is tried: if it cannot be claimed or opened, a second matching device
    // is not looked for.
    QUSB::BulkDeviceHandle* handle = QUSB::openBulkDevice(vendorId, productId);
    if (!handle) {
        qCWarning(readerLog).nospace().noquote() << "get device handle error";
        return nullptr;
    }
    if (handle->claimInterface(0) != 0) {
        delete handle;
        return nullptr;
    }
    if (!handle->open(QIODevice::ReadWrite)) {
        delete handle;
        return nullptr;
    }
    return handle;
}

void USBController::RefreshUSBDevice() {
    qCDebug(readerLog).nospace().noquote() << "USBController::RefreshUSBDevice start";
    const QList<QUSB::Device*> devices = QUSB::Device::availableDevices();
    for (QUSB::Device* device : devices) {
        // An unreadable descriptor gives -1, which equals no 16-bit id, so such a device is
        // skipped.
        if (device->vendorId() != vendorId || device->productId() != productId)
            continue;
        bool known = false;
        // Compares the device pointers, not the ids, so two readers of the same model are both
        // opened.
        for (QUSB::BulkDeviceHandle* open : qAsConst(openHandles))
            known = known || open->device().rawDevice() == device->rawDevice();
        if (known)
            continue;
        QUSB::BulkDeviceHandle* handle = nullptr;
        try {
            // When the constructor throws, new frees the memory itself and there is nothing to
            // delete.
            handle = new QUSB::BulkDeviceHandle(*device);
        } catch (int code) {
            qCCritical(readerLog, "device handle construct error %d", code);
            continue;
        }
        const int claimed = handle->claimInterface(0);
        if (claimed != 0) {
            qCWarning(readerLog).nospace().noquote() << "claim error " << claimed;
            delete handle;
            continue;
        }
        if (!handle->open(QIODevice::ReadWrite)) {
            qCWarning(readerLog).nospace().noquote()
                << "USBController::RefreshUSBDevice---device handle open error";
            delete handle;
            continue;
        }
        // Connected and listed before the announcement, so a channel that ends while receivers run
        // is still found in the list.
        connect(handle, &QIODevice::readChannelFinished, this, &USBController::USBIOFinished);
        openHandles.append(handle);
        qCWarning(readerLog).nospace().noquote()
            << "new device :" << int(device->busNumber()) << ":" << int(device->deviceAddress())
            << " " << static_cast<void*>(device->rawDevice());
        emit newOpenedUsbHandle(handle);
    }
    qCDebug(readerLog).nospace().noquote() << "USBController::RefreshUSBDevice stop";
    qDeleteAll(devices);
}

void USBController::USBIOFinished() {
    // A handle can report the end of its channel more than once (read and write side); only a
    // handle still in the list is retired, and only then is the sender looked at.
    QObject* source = sender();
    auto it = std::find_if(openHandles.begin(), openHandles.end(),
                           [source](QUSB::BulkDeviceHandle* h) { return h == source; });
    if (it == openHandles.end())
        return;
    auto* handle = qobject_cast<QUSB::BulkDeviceHandle*>(source);
    // Removed before close(), so a further finish signal stops at the check above instead of
    // retiring the handle twice.
    openHandles.erase(it);
    qCDebug(readerLog).nospace().noquote()
        << "USBController::USBIOFinished() " << static_cast<void*>(handle->device().rawDevice());
    handle->close();
    handle->releaseInterface(0);
    // Leaves the deletion to the event loop of the handle's own thread, as the handle may still be
    // in use there.
    handle->deleteLater();
}
