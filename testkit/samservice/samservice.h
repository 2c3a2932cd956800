#pragma once

#include "readreport.h"
#include "serviceconfig.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <mutex>

class QThread;
class QWebSocketServer;

// A simulated remote SAM service: a WebSocket server on 127.0.0.1 only (ws, or wss with a
// certificate) that speaks the reader-client messages. It checks logins, sends PING at a cadence
// and expects PONG as a binary frame, assigns and binds SAM units, and each bound unit reads the
// card on the client's reader through the client (see SamUnit). Every message both ways is
// recorded (MessageRecord), read reports are kept, and whatever a client does against the
// protocol is collected as a protocol error. Faults are configured, not mocked.
//
// Settings: the "samService" object of the scenario (CARDKIT_SCENARIO), each also an option of
// the samservice program (samservice --help):
//   "port"            TCP port on 127.0.0.1; 0 (default) picks a free one
//   "tls"             true: wss with the build's test certificate (certificate and key below)
//   "certificate", "privateKey"  PEM files of the server certificate and its key: wss
//   "users"           [{"name", "password"}], the accepted logins (default tester / tester-pass)
//   "login"           "check" (default), "refuse" every login, "silent": never answer one
//   "refusalCode"     "resultCode" or "result" of every refusal (default 1)
//   "ping"            ms between PINGs; 0: none, so the client's silence watch fires (15000)
//   "units"           SAM units in the pool (default 2); a client holds at most one
//   "assign"          answer to SEND_GETSAMVSERVER: "unit" (default), "refuse", "emptyToken"
//                     (resultCode 0, empty deviceToken), "silent"
//   "bind"            answer to BINDSAMV: "accept" (default), "refuse", "silent"
//   "samvID"          samvID of the first binding, counting up (default 2147483649)
//   "unit"            "card" (default): the unit reads the card; "silent": it never answers a
//                     read request; "short": its successful reply carries only 4 bytes of data
//   "unitCommands"    "all" (default): the unit sends every card command, the client is to
//                     forward only the two authentication commands; "auth": only those two
//   "failReplies"     the first N replies of each binding fail with "failStatus" (default 0x41)
//   "failAt"          "end" (default): the failing reply comes after the pre-read; "request":
//                     as soon as the read request arrives
//   "prereadReject"   non-zero: the first PREREAD batch of a read is answered with that result
//   "prereadRejectBatch"  n: the n-th batch instead (1 to 6; the reader goes on sending the
//                     card's answers after batch 3, so the read ends while they still come)
//   "dropAfterBatch"  n: the connection is dropped (no close frame) after the n-th PREREAD batch
//   "pushes"          [{"at": "connect" | "login" | "bind" | "request",
//                       "send": "control" | "unknownCmd" | "notJson" | "binary" | "ping",
//                       "action": CONTROL's action (default "readCard")}]
//   "delay"           ms added to every message each way (default 0)
//   "cardKey"         hex key shared with the card (default: the test kit's card key)
//   "record", "reports"  files that receive the message record and the read reports (JSON lines)
//
// Threads: start() serves from the caller's thread (its event loop must run); startInThread()
// from a thread of its own, for callers that block theirs (a reader's readCard does). The getters,
// setConfig and the send/drop calls may be used from any thread; the signals come from the
// service's thread.
namespace SamService {

class ClientSession;
class MessageRecord;
class SamUnit;

class Service : public QObject {
    Q_OBJECT
public:
    // Configured from the scenario.
    explicit Service(QObject* parent = nullptr);
    explicit Service(const Config& config, QObject* parent = nullptr);
    ~Service() override;

    bool start();
    // Moves the service to a thread of its own and starts it there (no parent allowed).
    bool startInThread();
    void stop();
    bool isListening() const;
    QUrl url() const; // ws://127.0.0.1:port or wss://...
    quint16 port() const;
    QString errorString() const;

    Config config() const;
    void setConfig(const Config& config);

    // The message record (see MessageRecord).
    QList<QJsonObject> record() const;
    // Recorded payloads of one direction ("in": from clients, "out": to them) whose "cmd", or
    // "type" of an addressed message, is `kind` (any when empty), in order.
    QList<QJsonObject> messages(const QString& direction, const QString& kind = QString()) const;
    QList<ReadReport> readReports() const;
    QStringList protocolErrors() const;
    int clientCount() const;
    // Forgets the record, the reports and the protocol errors.
    void clear();

    // To every logged-in client.
    void sendControl(const QString& action);
    void sendJson(const QJsonObject& message);
    void sendText(const QString& text, int frameSize = 0);
    void sendBinary(const QByteArray& bytes);
    void sendPing();
    // Ends every connection: abruptly (no close frame), or with a close frame and `code`.
    void dropClients();
    void closeClients(int code = 1000);

signals:
    void clientConnected(int client);
    void clientDisconnected(int client);
    void loggedIn(int client, const QString& user, bool accepted);
    void messageRecorded(const QJsonObject& entry);
    void readReported(const QJsonObject& report);
    void unitReplied(int client, int status);
    void protocolError(const QString& text);

private:
    friend class ClientSession;

    void onNewConnection();
    void onSessionClosed(int client);
    // Runs `work` in the service's thread and waits for it.
    void inServiceThread(const std::function<void()>& work);
    template <class Work> void eachSession(Work work);

    // For the sessions (service thread).
    const Config& settings() const { return config_; }
    SamUnit* acquireUnit(int client);
    quint32 nextSamvId();
    void recordMessage(int client, bool incoming, bool binary, const QByteArray& payload);
    void recordEvent(int client, const QString& event, int closeCode = -1);
    void addReport(const ReadReport& report);
    void addProtocolError(int client, const QString& text);

    mutable std::mutex mutex_; // guards what the getters read
    Config config_;
    std::unique_ptr<MessageRecord> record_;
    QList<ReadReport> reports_;
    QStringList protocolErrors_;
    QString error_;
    quint16 port_ = 0;
    bool tls_ = false;
    int clientCount_ = 0;

    QWebSocketServer* server_ = nullptr;
    QList<ClientSession*> sessions_;
    QList<SamUnit*> units_;
    int nextClient_ = 1;
    quint32 nextSamvId_ = 0;
    std::unique_ptr<QThread> thread_;
};

} // namespace SamService
