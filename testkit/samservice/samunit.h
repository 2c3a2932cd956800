#pragma once

#include "chipcard.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

namespace SamService {

struct Config;

// One SAM unit of the service's pool. Bound to a client, it reads the card on that client's
// reader the way a security module does: the read request ("VRIDLP" with command 0x30 0x10) makes
// it send the card commands (as "VRIDLP" card-command frames; the client passes only the two
// authentication commands to its card), it checks the card's answer to INTERNAL AUTHENTICATE
// against the key it shares with the card, answers the card's challenge with EXTERNAL
// AUTHENTICATE, checks every "PREREAD" batch (its keys in order: {"3","4"}, {"6"}, {"7"},
// {"8".."16"}, {"17".."30"}, then {"31".."44"} unless the card's fingerprint is short enough to
// end the pre-read early), and replies with sw3 0x90 and the base message it rebuilt from the
// files the card returned. A batch {"3","4"} starts a new attempt (the client's retry).
//
// Failure replies (sw3): 0x33 an authentication answer that does not verify, 0x47 a challenge
// that is not one, 0x41 a card answer or a batch that is not what the card should have given
// (wrong keys, missing or short data), or the configured failStatus for the first failReplies.
class SamUnit : public QObject {
    Q_OBJECT
public:
    SamUnit(int number, const Config& config, QObject* parent = nullptr);

    QString deviceToken() const { return token_; }
    QString deviceMac() const { return mac_; }
    int owner() const { return owner_; }
    bool isBound() const { return bound_; }
    quint32 samvId() const { return samvId_; }

    void assign(int client);
    void bind(quint32 samvId);
    // Unbinds and returns the unit to the pool.
    void release();

    // A "VRIDLP" or "PREREAD" message from the bound client.
    void handle(const QJsonObject& msg);

signals:
    // A "msg" for the bound client (the session wraps it in "SEND_MESSAGE").
    void send(const QJsonObject& msg);
    void protocolError(const QString& text);
    void readRequested();
    // The n-th PREREAD batch of the current attempt (1 to 6) arrived.
    void batchReceived(int number);
    void replied(int status, const QByteArray& data);

private:
    struct Attempt {
        bool started = false;   // the first batch arrived
        bool requested = false; // the read request arrived
        bool finished = false;  // replied, rejected or abandoned
        int batches = 0;
        QByteArray internalChallenge;
        bool internalVerified = false;
        bool fingerprintExpected = true;
        CardKit::Chip::BlockLengths lengths;
        QMap<int, QByteArray> answers; // step -> the card's answer (data and status word)
    };

    void onReadRequest();
    void onInternalAnswer(const QByteArray& answer);
    void onBatch(const QJsonObject& msg, const QList<int>& steps);
    void sendCommands(int first, int last, const QByteArray& value = QByteArray(8, '\0'));
    bool storeAnswers(const QJsonObject& msg, const QList<int>& steps);
    QByteArray fileData(quint16 file, int length) const;
    void finish();
    void fail(int status);
    void reply(int status, const QByteArray& data);
    QByteArray key() const;

    const Config& config_;
    QString token_;
    QString mac_;
    int owner_ = 0;
    bool bound_ = false;
    quint32 samvId_ = 0;
    int failuresLeft_ = 0;
    Attempt attempt_;
};

// The PREREAD batches of a whole pre-read, in order.
const QList<QList<int>>& prereadBatches();

} // namespace SamService
