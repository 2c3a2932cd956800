/*
 * Turns a client's read report message into a ReadReport, and that into JSON for the reports file
 * or a line for people.
 */
#include "readreport.h"

#include "servicemessages.h"

namespace SamService {

using namespace ServiceMessages;

// Leaves client, user and unitStatus at their defaults, as the message is not their source; the
// caller fills them in. Missing fields become empty strings or 0, so an absent result looks like
// result 0. The time is that of this call.
ReadReport ReadReport::fromMessage(const QJsonObject& message) {
    ReadReport report;
    report.deviceToken = message.value(Key::DeviceToken).toString();
    report.deviceMac = message.value(Key::DeviceMac).toString();
    // Read as a double because samvIDs pass the range of int: the default first one, 2147483649,
    // is above 2147483647, and toInt() would give 0.
    report.samvId = message.value(Key::SamvId).toDouble();
    report.result = message.value(Key::Result).toInt();
    report.cardName = message.value(Key::CardName).toString();
    report.cardNum = message.value(Key::CardNum).toString();
    report.cardAddress = message.value(Key::CardAddress).toString();
    report.time = QDateTime::currentDateTime();
    return report;
}

QJsonObject ReadReport::toJson() const {
    return QJsonObject{{"time", time.toString(Qt::ISODateWithMs)},
                       {"client", client},
                       {"user", user},
                       {Key::DeviceToken, deviceToken},
                       {Key::DeviceMac, deviceMac},
                       {Key::SamvId, samvId},
                       {Key::Result, result},
                       {Key::CardName, cardName},
                       {Key::CardNum, cardNum},
                       {Key::CardAddress, cardAddress},
                       {"unitStatus", unitStatus}};
}

QString ReadReport::toText() const {
    // The arg() calls fill the lowest remaining markers, so their order must match the numbering.
    // The cast prints samvId as a whole number.
    QString text = QStringLiteral("%1 read report from %2 (client %3): result %4, unit %5 mac %6 "
                                  "samvID %7")
                       .arg(time.toString(Qt::ISODate), user)
                       .arg(client)
                       .arg(result)
                       .arg(deviceToken, deviceMac)
                       .arg(qint64(samvId));
    if (!cardName.isEmpty() || !cardNum.isEmpty() || !cardAddress.isEmpty())
        text += QStringLiteral(", card %1 %2 %3").arg(cardName, cardNum, cardAddress);
    // Two hex digits, zero-padded: 65 gives 0x41 and 5 gives 0x05. Negative means there was no
    // reply.
    if (unitStatus >= 0)
        text += QStringLiteral(", unit answered 0x%1").arg(unitStatus, 2, 16, QLatin1Char('0'));
    return text;
}

} // namespace SamService
