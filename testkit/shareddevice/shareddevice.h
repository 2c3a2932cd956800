#pragma once

#include "devicemodel.h"
#include "emulateddevice.h"
#include "frameresponder.h"

#include <QByteArrayList>
#include <QJsonObject>

#include <memory>
#include <mutex>
#include <thread>

namespace SharedDevice {

constexpr quint16 VendorId = 0x5000;
constexpr quint16 ProductId = 0x0500;

UsbEmu::DeviceDescription deviceSpec();

// The shared reader's local USB device (5000:0500): takes frames in 64-byte packets and answers
// through its responders in whole 64-byte packets, a long frame split over several. Command frames
// (AA AA AA 96 69) go to the reader's own commands, card-command frames (AA AA AA 5A A5) to the
// card side, which carries the sample card.
//
// Settings: the scenario's "sharedDevice" object by default:
//   "silent"     true: receives everything, answers nothing
//   "echo"       true: sends every OUT packet straight back, no framing (throughput runs)
//   "unprompted" list of frames as hex text, queued for the host as soon as the device exists
//   plus the responders' keys (LocalCommands, CardSide). "callLog" (common key) gets
//   "frame <hex>" per frame.
class Model : public UsbEmu::DeviceModel {
public:
    explicit Model(const QJsonObject& settings = defaultSettings());
    ~Model() override;

    static QJsonObject defaultSettings();

    void received(const QByteArray& data) override;

    // The reader's own commands (or any other behaviour) and the card side plug in here.
    void setResponder(std::unique_ptr<FrameResponder> responder);
    void setCardResponder(std::unique_ptr<FrameResponder> responder);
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
    std::unique_ptr<FrameResponder> card_;
    std::thread unplugThread_;
    bool silent_ = false;
    bool echo_ = false;
    QByteArray pending_; // packets of a frame not complete yet
    QByteArrayList packets_;
    QByteArrayList frames_;
};

} // namespace SharedDevice
