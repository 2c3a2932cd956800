/*
 * Builds the JSON messages and the read request frame that the relay sends, and turns values that
 * arrive from the service back into checked C++ values. The builders only assemble their arguments
 * and keep no state, so any order of calls works. The parsers report unusable input through their
 * return value, and the logging helpers end in LogText::loggable.
 */
#include "servicemessages.h"

#include "logtext.h"

#include "samvprotocal.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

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

std::optional<int> resultOf(const QJsonValue& value) {
    if (value.isUndefined())
        return 0;
    // Null, text and booleans stop here, so they never pass for the 0 of an absent value.
    if (!value.isDouble())
        return std::nullopt;
    // The range is tested before the cast, because converting a double outside int's range is
    // undefined. 1.5 truncates to 1, differs from itself and is rejected.
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

QString logText(const QString& text, int limit) {
    return LogText::loggable(text, limit);
}

QString logText(const QJsonValue& value, int limit) {
    // QJsonDocument takes an array or object at its top, so a bare value is wrapped first: 5
    // becomes [5], and dropping one byte at each end leaves 5.
    QJsonArray wrapped{value};
    QByteArray json = QJsonDocument(wrapped).toJson(QJsonDocument::Compact);
    json = json.mid(1, json.size() - 2); // the value without the array's brackets
    return logText(value.isUndefined() ? QStringLiteral("(absent)") : QString::fromUtf8(json),
                   limit);
}

QString stepKey(int step) {
    return QString::number(step);
}

int stepOfKey(const QString& key) {
    // Plain decimal only: "07", "+7" or " 7" name no step.
    if (key.isEmpty() || key.size() > 2 || key.startsWith(QLatin1Char('0')))
        return 0;
    // Compared with ASCII digits because QChar::isDigit would also accept digits of other scripts.
    for (const QChar c : key) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    // Two digits at most cannot overflow; the result lies between 1 and 99.
    return key.toInt();
}

} // namespace ServiceMessages
