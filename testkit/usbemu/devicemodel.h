#pragma once

#include <QByteArray>

#include <mutex>
#include <vector>

namespace UsbEmu {

class EmulatedDevice;

// What an emulated device does with the bytes it is sent, and what it sends on its own.
//
// `received` runs on umockdev's worker thread with no lock of the device held, so a model may
// answer from inside it. `send` may be called from any thread at any time: it queues IN packets
// that complete the host's pending (or next) IN transfers. A model that stays silent simply never
// calls `send`.
class DeviceModel {
public:
    virtual ~DeviceModel();

    // One OUT transfer as the host submitted it (usually one 64-byte packet).
    virtual void received(const QByteArray& data) = 0;
    // The host reset the device (libusb_reset_device).
    virtual void reset() {}

protected:
    // Queues `data` for the host (data sent before the device exists waits for it), cut into
    // packets of the endpoint's maximum size; the last packet is short when `data` does not end on
    // a packet boundary.
    void send(const QByteArray& data);
    // Queues exactly one packet as given (may be short or empty).
    void sendPacket(const QByteArray& packet);
    // Surprise removal of this model's device (EmulatedDevice::unplug). Never from `received`,
    // which runs on umockdev's worker thread: call it from a thread of the model's own.
    void unplugDevice();
    // The same once the host has taken every packet sent so far (waiting at most `timeoutMs`),
    // so that an answer reaches the host before its device vanishes.
    void unplugDeviceOnceDelivered(int timeoutMs);

private:
    friend class EmulatedDevice;
    void bind(EmulatedDevice* device);

    std::vector<QByteArray> takeEarlyPackets();

    std::mutex deviceMutex_;
    EmulatedDevice* device_ = nullptr;
    std::vector<QByteArray> early_; // sent before the device was attached
};

} // namespace UsbEmu
