#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSignalSpy>
#include <QWebSocket>
#include <QtTest>

// A page's side of the bridge: a WebSocket client that sends the handshake
// with `origin` (none when empty) and collects the bridge's messages.
class PageClient : public QObject {
public:
    explicit PageClient(const QString& origin = QString()) : socket(origin) {
        connect(&socket, &QWebSocket::textMessageReceived, this,
                [this](const QString& text) { messages << text; });
    }

    // True once the handshake succeeded; false when the bridge refused or closed it.
    bool open(quint16 port, const QString& host = QStringLiteral("127.0.0.1")) {
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy closed(&socket, &QWebSocket::disconnected);
        socket.open(QUrl(QStringLiteral("ws://%1:%2/").arg(host).arg(port)));
        QElapsedTimer timer;
        timer.start();
        while (connected.isEmpty() && closed.isEmpty() && timer.elapsed() < 10000)
            QTest::qWait(5);
        return !connected.isEmpty() && socket.state() == QAbstractSocket::ConnectedState;
    }

    // The next message, parsed; an empty object after `timeoutMs` without one.
    QJsonObject next(int timeoutMs = 20000) {
        QElapsedTimer timer;
        timer.start();
        while (messages.isEmpty() && timer.elapsed() < timeoutMs &&
               socket.state() == QAbstractSocket::ConnectedState)
            QTest::qWait(5);
        if (messages.isEmpty())
            return {};
        return QJsonDocument::fromJson(messages.takeFirst().toUtf8()).object();
    }

    void send(const QJsonObject& request) {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson()));
    }

    // Sends a call and returns the answer (the next message).
    QJsonObject call(const QString& method, const QJsonArray& args = {}, int id = 1) {
        send(QJsonObject{{"id", id}, {"call", method}, {"args", args}});
        return next();
    }

    QWebSocket socket;
    QStringList messages;
};
