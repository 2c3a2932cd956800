#pragma once

#include "frameresponder.h"
#include "simcard.h"

#include <QJsonObject>
#include <QString>

namespace SharedDevice {

// The reader's own commands (no card involved): device type (0x09 0x01) and the SIM card in its
// slot (the maker's 0x08 commands, CardKit::SimCard). Other commands go unanswered; the card side
// of a remote read is a responder of its own.
//
// Settings (scenario "sharedDevice"): "deviceType" (text, default "VR7400-SR"),
// "deviceTypeStatus" (sw3 of the answer, default 0x90), and the SIM card's "iccid", "imsi2G",
// "imsi3G".
class LocalCommands : public FrameResponder {
public:
    explicit LocalCommands(const QJsonObject& settings = {});
    QList<QByteArray> answer(const QByteArray& frame) override;

private:
    QString deviceType_;
    int deviceTypeStatus_;
    CardKit::SimCard sim_;
};

} // namespace SharedDevice
