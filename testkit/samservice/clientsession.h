#pragma once

#include "serviceconfig.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class QTimer;
class QWebSocket;

namespace SamService {

class SamUnit;
class Service;

// One client connection of the service: its login, keep-alive, SAM unit and read reports. With a
// configured delay every message waits that long on its way in and on its way out, in order.
class ClientSession : public QObject {
    Q_OBJECT
public:
    ClientSession(Service* service, QWebSocket* socket, int id);
    ~ClientSession() override;

    int id() const { return id_; }
    bool isLoggedIn() const { return loggedIn_; }

    void sendJson(const QJsonObject& message);
    // In frames of at most `frameSize` bytes when positive (QWebSocket's default otherwise).
    void sendText(const QString& text, int frameSize = 0);
    void sendBinary(const QByteArray& bytes);
    void sendPing();
    void push(const Push& push);
    void drop();
    void close(int code);
    // Takes a changed ping interval into use.
    void restartPing();

signals:
    void closed(int id);

private:
    void onText(const QString& text);
    void onBinary(const QByteArray& bytes);
    void onDisconnected();
    void handle(const QJsonObject& message);
    void login(const QJsonObject& message);
    void getSamvServer();
    void peerMessage(const QJsonObject& message);
    void bindUnit(const QJsonObject& msg);
    void readResult(const QJsonObject& message);
    void sendFromUnit(const QJsonObject& msg);
    void pushes(Push::At at);
    void releaseUnit();
    void protocolError(const QString& text);
    void onPingTimer();

    // Runs `step` after the configured delay, after every step queued before it.
    void later(std::function<void()> step);
    void runDue();

    Service* service_;
    QWebSocket* socket_;
    int id_;
    bool loggedIn_ = false;
    QString user_;
    QString sessionToken_;
    SamUnit* unit_ = nullptr;
    QString lastDeviceToken_;
    int lastUnitStatus_ = -1;
    QByteArray lastBaseMessage_; // of the unit's last successful reply
    QTimer* pingTimer_;
    int pingsSent_ = 0;
    int pingsUnanswered_ = 0;
    bool closing_ = false;
    bool closeFrame_ = false;
    bool dropped_ = false;

    struct Delayed {
        qint64 due;
        std::function<void()> step;
    };
    std::deque<Delayed> queue_;
    QTimer* queueTimer_;
    QElapsedTimer clock_;
};

} // namespace SamService
