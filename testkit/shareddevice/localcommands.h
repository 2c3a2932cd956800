#pragma once

#include "frameresponder.h"

#include <QJsonObject>
#include <QString>

namespace SharedDevice {

// The reader's own commands (no card involved): device type (0x09 0x01). Other commands go
// unanswered; the card side of a remote read is a responder of its own.
//
// Settings (scenario "sharedDevice"): "deviceType" (text, default "VR7400-SR"),
// "deviceTypeStatus" (sw3 of the answer, default 0x90).
class LocalCommands : public FrameResponder {
public:
    explicit LocalCommands(const QJsonObject& settings = {});
    QList<QByteArray> answer(const QByteArray& frame) override;

private:
    QString deviceType_;
    int deviceTypeStatus_;
};

} // namespace SharedDevice
