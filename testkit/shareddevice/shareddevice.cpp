/*
 * Joins the host's packets into frames and routes each frame by its preamble to the card side or
 * to the reader's own commands. Packets collect in pending_ until the framing check calls the
 * frame complete; the responder's replies are then zero-filled to whole packets and sent. One
 * mutex guards the responders, switches and logs, and it is released before anything is sent. A
 * responder that asks to leave the bus is served by a separate thread.
 */
#include "shareddevice.h"

#include "cardside.h"
#include "localcommands.h"
#include "registry.h"
#include "samvprotocal.h"
#include "scenario.h"

#include <QJsonArray>

namespace SharedDevice {

namespace {
constexpr int packetSize = 64;

// A frame of 70 bytes leaves a remainder of 6 and gets 58 zeros, making 128; one of 64 stays as it
// is. An empty frame becomes one packet of zeros.
QByteArray fillToPackets(QByteArray frame) {
    const int remainder = frame.size() % packetSize;
    if (remainder || frame.isEmpty())
        frame.append(QByteArray(packetSize - remainder, '\0'));
    return frame;
}
} // namespace

UsbEmu::DeviceDescription deviceSpec() {
    UsbEmu::DeviceDescription description;
    description.vendorId = VendorId;
    description.productId = ProductId;
    return description;
}

QJsonObject Model::defaultSettings() {
    return CardKit::scenarioSection(QStringLiteral("sharedDevice"));
}

Model::Model(const QJsonObject& settings)
    : responder_(new LocalCommands(settings)), card_(new CardSide(settings)),
      silent_(settings.value("silent").toBool()), echo_(settings.value("echo").toBool()) {
    // No device is bound yet during construction, so these frames wait in the base class until the
    // device is attached.
    for (const QJsonValue& frame : settings.value("unprompted").toArray())
        sendFrame(QByteArray::fromHex(frame.toString().toLatin1()));
}

Model::~Model() {
    // The thread works on this object, and destroying a std::thread that is still joinable would
    // end the process.
    if (unplugThread_.joinable())
        unplugThread_.join();
}

void Model::setResponder(std::unique_ptr<FrameResponder> responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

void Model::setCardResponder(std::unique_ptr<FrameResponder> responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    card_ = std::move(responder);
}

void Model::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

void Model::setEcho(bool echo) {
    std::lock_guard<std::mutex> lock(mutex_);
    echo_ = echo;
}

void Model::sendFrame(const QByteArray& frame) {
    send(fillToPackets(frame));
}

void Model::sendRaw(const QByteArray& data) {
    send(data);
}

QByteArrayList Model::receivedPackets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
}

QByteArrayList Model::receivedFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

void Model::received(const QByteArray& data) {
    QList<QByteArray> answers;
    QByteArray frame;
    bool unplug = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        packets_ << data;
        if (echo_) {
            answers << data;
        } else {
            pending_ += data;
            SAMVProtocal framing;
            const bool foreign = pending_.size() >= SAMVFrame::PreambleSize &&
                                 SAMVFrame::preambleTypeOf(pending_) == 0;
            // Negative means the bytes cannot be a frame, zero that it is complete, and positive
            // that more packets are needed, in which case pending_ is kept.
            const int missing = foreign ? -1 : framing.check(pending_);
            if (missing < 0) {
                pending_.clear(); // not a frame: start again with the next packet
            } else if (missing == 0) {
                // Cuts off the fill bytes: with a length of 50 the frame is 57 bytes, and the
                // other 7 of its packet are dropped.
                frame = pending_.left(7 + framing.length);
                pending_.clear();
                frames_ << frame;
                FrameResponder* responder =
                    SAMVFrame::preambleTypeOf(frame) == 2 ? card_.get() : responder_.get();
                if (!silent_ && responder) {
                    for (const QByteArray& reply : responder->answer(frame))
                        answers << fillToPackets(reply);
                    // The thread stays joinable until the destructor, so the removal starts at
                    // most once; assigning over a joinable std::thread would end the process.
                    unplug = responder->wantsUnplug() && !unplugThread_.joinable();
                }
            }
        }
    }
    if (!frame.isEmpty())
        CardKit::recordCall(QStringLiteral("frame ") + QString::fromLatin1(frame.toHex()));
    // Sent without mutex_, so the base class's and the device's locks are not taken inside it.
    for (const QByteArray& answer : answers)
        send(answer);
    if (unplug) {
        // Never from here: this runs on umockdev's worker thread.
        std::lock_guard<std::mutex> lock(mutex_);
        unplugThread_ = std::thread([this] { unplugDevice(); });
    }
}

} // namespace SharedDevice

USBEMU_REGISTER_MODEL(
    sharedDevice,
    {"shared-reader",
     "the shared reader's local device with a sample card on it; scenario \"sharedDevice\"",
     SharedDevice::deviceSpec(),
     [] { return std::unique_ptr<UsbEmu::DeviceModel>(new SharedDevice::Model); }})
