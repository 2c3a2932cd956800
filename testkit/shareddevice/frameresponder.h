#pragma once

#include <QByteArray>
#include <QList>

namespace SharedDevice {

// What the shared reader's device answers to one whole command frame (preamble to checksum, the
// fill bytes of its last packet removed). Each answer is one frame; the device sends it in whole
// 64-byte packets. An empty list leaves the host waiting.
//
// Runs on umockdev's worker thread, one frame at a time.
class FrameResponder {
public:
    virtual ~FrameResponder() = default;
    virtual QList<QByteArray> answer(const QByteArray& frame) = 0;
    // True once the device should leave the bus (asked after each answer; the answers go first).
    virtual bool wantsUnplug() const { return false; }
};

} // namespace SharedDevice
