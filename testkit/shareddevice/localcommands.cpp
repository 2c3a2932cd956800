/*
 * Answers the commands that need no identity card. The device type comes from the settings, every
 * other command is offered to the SIM card, and a frame that does not decode or that the SIM card
 * does not take yields an empty list.
 */
#include "localcommands.h"

#include "samvprotocal.h"

namespace SharedDevice {

namespace {
constexpr quint8 deviceTypeCommand = 0x09;
constexpr quint8 deviceTypeParameter = 0x01;
} // namespace

LocalCommands::LocalCommands(const QJsonObject& settings)
    : deviceType_(settings.value("deviceType").toString(QStringLiteral("VR7400-SR"))),
      deviceTypeStatus_(settings.value("deviceTypeStatus").toInt(0x90)),
      sim_(CardKit::SimCard::fromSettings(settings)) {}

QList<QByteArray> LocalCommands::answer(const QByteArray& frame) {
    SAMVInputProtocal command;
    if (!command.decode(frame))
        return {};
    if (command.cmd == deviceTypeCommand && command.para == deviceTypeParameter) {
        SAMVOutputProtocal reply;
        // Cut to one byte before the comparison, so a setting of 0x190 counts as 0x90. With any
        // other status the reply carries no device type text.
        reply.sw3 = quint8(deviceTypeStatus_);
        if (reply.sw3 == 0x90)
            reply.data = deviceType_.toLatin1() + '\0';
        return {reply.encode()};
    }
    int status = 0;
    SAMVOutputProtocal reply;
    if (sim_.answer(command.cmd, command.para, command.data, &status, &reply.data)) {
        reply.sw3 = quint8(status);
        return {reply.encode()};
    }
    return {};
}

} // namespace SharedDevice
