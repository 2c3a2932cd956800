#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace SamService {

// One "SEND_READRESULT" as the service keeps it, with what the service knows of that read.
struct ReadReport {
    int client = 0;
    QString user;
    QString deviceToken;
    QString deviceMac;
    double samvId = 0;
    int result = 0;
    QString cardName;
    QString cardNum;
    QString cardAddress;
    int unitStatus = -1; // sw3 of the unit's last reply to this client; -1: none
    QDateTime time;

    static ReadReport fromMessage(const QJsonObject& message);
    QJsonObject toJson() const;
    // One line for people.
    QString toText() const;
};

} // namespace SamService
