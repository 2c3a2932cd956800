#pragma once

#include "devicemodel.h"
#include "emulateddevice.h"
#include "frameresponder.h"

#include <QByteArrayList>
#include <QJsonObject>

#include <memory>
#include <mutex>

namespace SharedDevice {

constexpr quint16 VendorId = 0x5000;
constexpr quint16 ProductId = 0x0500;

UsbEmu::DeviceDescription deviceSpec();

// The shared reader's local USB device (5000:0500): takes command frames in 64-byte packets and
// answers through its responder in whole 64-byte packets, a long frame split over several.
//
// Settings: the scenario's "sharedDevice" object by default:
//   "silent"     true: receives everything, answers nothing
//   "echo"       true: sends every OUT packet straight back, no framing (throughput runs)
//   "unprompted" list of frames as hex text, queued for the host as soon as the device exists
//   plus the responder's keys (LocalCommands). "callLog" (common key) gets "frame <hex>" per frame.
class Model : public UsbEmu::DeviceModel {
public:
    explicit Model(const QJsonObject& settings = defaultSettings());
    ~Model() override;

    static QJsonObject defaultSettings();

    void received(const QByteArray& data) override;

    // The card side (or any other behaviour) plugs in here.
    void setResponder(std::unique_ptr<FrameResponder> responder);
    void setSilent(bool silent);
    void setEcho(bool echo);

    // Unprompted sending, from any thread.
    void sendFrame(const QByteArray& frame); // zero-filled to whole packets
    void sendRaw(const QByteArray& data);    // 64-byte packets, the last one short
    void sendPacket(const QByteArray& packet) { DeviceModel::sendPacket(packet); }

    QByteArrayList receivedPackets() const;
    QByteArrayList receivedFrames() const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<FrameResponder> responder_;
    bool silent_ = false;
    bool echo_ = false;
    QByteArray pending_; // packets of a frame not complete yet
    QByteArrayList packets_;
    QByteArrayList frames_;
};

} // namespace SharedDevice
