#include "servicemessages.h"

#include "samvprotocal.h"

#include <QJsonDocument>

namespace ServiceMessages {

QJsonObject loginMessage(const QString& userName, const QString& password) {
    return QJsonObject{{Key::Cmd, Cmd::Login},
                       {Key::Role, ClientRole},
                       {Key::Name, userName},
                       {Key::Pwd, password}};
}

QByteArray pongFrame() {
    return QJsonDocument(QJsonObject{{Key::Cmd, Cmd::Pong}}).toJson(QJsonDocument::Compact);
}

QJsonObject envelope(const QString& to, const QString& from, const QJsonObject& msg) {
    return QJsonObject{{Key::Cmd, Cmd::Message}, {Key::To, to}, {Key::From, from}, {Key::Msg, msg}};
}

QVariantMap readResultMessage(const QString& deviceToken, const QString& deviceMac, quint32 samvId,
                              int result, const QString& cardName, const QString& cardNum,
                              const QString& cardAddress) {
    return QVariantMap{{Key::Cmd, QString(Cmd::ReadResult)},
                       {Key::DeviceToken, deviceToken},
                       {Key::DeviceMac, deviceMac},
                       {Key::SamvId, samvId},
                       {Key::Result, result},
                       {Key::CardName, cardName},
                       {Key::CardNum, cardNum},
                       {Key::CardAddress, cardAddress}};
}

QByteArray readRequestFrame() {
    SAMVInputProtocal request;
    request.cmd = ReadRequestCommand;
    request.para = ReadRequestParameter;
    return request.encode();
}

QString stepKey(int step) {
    return QString::number(step);
}

int stepOfKey(const QString& key) {
    // Plain decimal only: "07", "+7" or " 7" name no step.
    if (key.isEmpty() || key.size() > 2 || key.startsWith(QLatin1Char('0')))
        return 0;
    for (const QChar c : key) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    return key.toInt();
}

} // namespace ServiceMessages
