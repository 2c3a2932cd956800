#pragma once

#include "devicemodel.h"

#include <QByteArrayList>

#include <mutex>

namespace UsbEmu {

// A device that sends every OUT transfer straight back. Serves the framework's own tests, the
// throughput floor of benchmarks, and smoke runs of the launcher ("echo", ids 1209:0001).
class EchoModel : public DeviceModel {
public:
    void received(const QByteArray& data) override;

    void setSilent(bool silent);
    QByteArrayList receivedData() const;
    // Lets a test push IN data unprompted.
    using DeviceModel::send;
    using DeviceModel::sendPacket;

private:
    mutable std::mutex mutex_;
    bool silent_ = false;
    QByteArrayList received_;
};

} // namespace UsbEmu
