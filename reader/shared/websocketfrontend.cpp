#include "websocketfrontend.h"
#include "readerlog.h"

#include "servicemessages.h"

#include <QDebug>
#include <QJsonDocument>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

// The largest message the service has reason to send is one SAM frame as Base64 in an envelope:
// a frame of at most 65542 bytes takes 87392 characters. What is longer is refused, whole or in
// fragments, before it is collected: the connection is closed with 1009 (too big).
const quint64 WebsocketFrontend::MaxIncomingMessageBytes = ServiceMessages::MaxMessageBytes;

WebsocketFrontend::WebsocketFrontend(QObject* parent)
    : FrontEndInterface(parent),
      socket(new QWebSocket(QString(), QWebSocketProtocol::Version13, nullptr)),
      inactivityTimer(new QTimer(this)) {
    // The relay reaches these slots through queued connections.
    qRegisterMetaType<QList<QSslError>>();
    qRegisterMetaType<QAbstractSocket::SocketError>();
    qRegisterMetaType<QAbstractSocket::SocketState>();

    inactivityTimer->setSingleShot(true);
    socket->setMaxAllowedIncomingFrameSize(MaxIncomingMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(MaxIncomingMessageBytes);
    connect(socket, &QWebSocket::connected, this, &WebsocketFrontend::onWebSocketConnected);
    connect(socket, &QWebSocket::disconnected, this, &WebsocketFrontend::onWebSocketDisconnected);
    connect(socket, &QWebSocket::sslErrors, this, &WebsocketFrontend::onSslErrors);
    connect(socket, &QWebSocket::textMessageReceived, this,
            &WebsocketFrontend::onTextMessageReceived);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &WebsocketFrontend::onWebSocketError);
    connect(inactivityTimer, &QTimer::timeout, this, &WebsocketFrontend::onSocketTimeout);
}

WebsocketFrontend::~WebsocketFrontend() {
    qCDebug(readerLog).nospace().noquote() << "destroy WebsocketClient start";
    // Reports from the closing socket must not reach a half-destroyed object.
    socket->disconnect(this);
    delete socket;
    delete inactivityTimer;
    qCDebug(readerLog).nospace().noquote() << "destroy WebsocketClient end";
}

bool WebsocketFrontend::startClient(const QJsonObject& param) {
    const QString url = param.value(ServiceMessages::OpenKey::CmsUrl).toString();
    const int timeout =
        param.value(ServiceMessages::OpenKey::Timeout).toInt(ServiceMessages::DefaultTimeoutMs);
    qCDebug(readerLog).nospace().noquote()
        << "WebsocketFrontend::startClient url " << url << " timeout " << timeout;
    // A connection still open or opening is replaced, not left running beside the new one.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    socket->open(QUrl(url, QUrl::TolerantMode));
    inactivityTimer->start(timeout);
    return true;
}

bool WebsocketFrontend::stopClient() {
    socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    inactivityTimer->stop();
    return true;
}

void WebsocketFrontend::sendMessage(const QByteArray& msg) {
    qCWarning(readerLog).nospace() << "Websocked send binary message " << msg;
    socket->sendBinaryMessage(msg);
    watchUnsent();
}

void WebsocketFrontend::sendJsonMessage(const QJsonObject& obj) {
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact)));
    socket->flush();
    watchUnsent();
}

qint64 WebsocketFrontend::unsentBytes() const {
    qint64 unsent = socket->bytesToWrite();
    if (const auto* tls = socket->findChild<QSslSocket*>())
        unsent += tls->encryptedBytesToWrite();
    return unsent;
}

void WebsocketFrontend::dropConnection() {
    socket->abort();
}

void WebsocketFrontend::onTextMessageReceived(const QString& message) {
    if (receivedCountsAsLife())
        inactivityTimer->start();
    deliverText(message);
}

void WebsocketFrontend::onSslErrors(const QList<QSslError>& errors) {
    // Not ignored: the handshake fails and the error report follows.
    qCDebug(readerLog).nospace() << "WebsocketFrontend::onSslErrors " << errors;
}

void WebsocketFrontend::onWebSocketError(QAbstractSocket::SocketError error) {
    qCWarning(readerLog).nospace().noquote()
        << "socket error " << int(error) << "   " << socket->errorString();
    emit signalSocketError(error);
}

void WebsocketFrontend::onWebSocketDisconnected() {
    qCDebug(readerLog).nospace().noquote() << "socket disconnected ";
    if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        qCWarning(readerLog).nospace().noquote()
            << "service message over " << MaxIncomingMessageBytes
            << " bytes refused, connection closed with 1009";
    emit signalSocketDisconnected();
    inactivityTimer->stop();
}

void WebsocketFrontend::onWebSocketStateChanged(QAbstractSocket::SocketState) {}

void WebsocketFrontend::onSocketTimeout() {
    qCWarning(readerLog).nospace().noquote() << "WebsocketFrontend is timeout ,abort and restart ";
    socket->abort();
}

void WebsocketFrontend::onWebSocketConnected() {
    // A read sends small messages back to back (a pre-read batch and the read request, an
    // authentication answer and the next batch); Nagle's algorithm would hold each second one
    // until the service acknowledges the first, a round trip the protocol does not need. The TCP
    // socket is the WebSocket's child; QWebSocket offers no option of its own for this.
    if (auto* tcp = socket->findChild<QAbstractSocket*>()) {
        tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The socket answers the service's WebSocket pings by itself: what that adds is
        // watched after each batch of data received.
        connect(tcp, &QIODevice::readyRead, this, &WebsocketFrontend::watchUnsent);
    }
    emit signalSocketConnected();
}
