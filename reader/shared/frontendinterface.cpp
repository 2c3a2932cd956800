#include "frontendinterface.h"

#include "servicemessages.h"

#include <QJsonDocument>

FrontEndInterface::FrontEndInterface(QObject* parent) : QObject(parent) {}

FrontEndInterface::~FrontEndInterface() = default;

void FrontEndInterface::sendPeerMessage(const QString& to, const QVariantMap& msg) {
    sendPeerMessage(to, QJsonObject::fromVariantMap(msg));
}

void FrontEndInterface::sendPeerMessage(const QString& to, const QJsonObject& msg) {
    sendJsonMessage(ServiceMessages::envelope(to, sessionToken, msg));
}

void FrontEndInterface::sendPong() {
    sendMessage(ServiceMessages::pongFrame());
}

void FrontEndInterface::setSessionToken(const QString& token) {
    sessionToken = token;
}

void FrontEndInterface::sendJsonMessage(const QJsonObject& obj) {
    const QByteArray text = QJsonDocument(obj).toJson(QJsonDocument::Compact);
    sendMessage(QString::fromUtf8(text).toLocal8Bit());
}

void FrontEndInterface::sendJsonMessage(const QVariantMap& map) {
    sendJsonMessage(QJsonObject::fromVariantMap(map));
}
