#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QList>

#include <mutex>

namespace SamService {

// Every message the service exchanged, both ways, as one JSON object each (a JSON line when
// written to a file):
//   {"seq", "ms" (since the service started), "client", "dir": "in" | "out",
//    "frame": "text" | "binary",
//    "message": {...}   the payload when it is a JSON object, passwords masked
//    "compact": bool    text frames holding JSON: no blank outside strings
//    "text": "..."      a text payload that is not a JSON object
//    "hex": "..."       a binary payload}
//   {"seq", "ms", "client", "event": "connected" | "disconnected",
//    "closeCode" (disconnected after a close frame; absent when the connection just dropped)}
// Passwords ("pwd", "userPwd") never reach the record.
class MessageRecord {
public:
    enum class Direction { In, Out };
    enum class Frame { Text, Binary };

    MessageRecord();
    // Also append each entry to `path` ("-": standard output); false when it cannot be opened.
    bool setFile(const QString& path);

    QJsonObject add(int client, Direction direction, Frame frame, const QByteArray& payload);
    QJsonObject addEvent(int client, const QString& event, int closeCode = -1);
    QList<QJsonObject> entries() const;
    void clear();

private:
    QJsonObject append(QJsonObject entry);

    mutable std::mutex mutex_;
    QList<QJsonObject> entries_;
    QFile file_;
    QElapsedTimer clock_;
    int seq_ = 0;
};

// `object` with the values of "pwd" and "userPwd", at any depth, masked.
QJsonObject withoutPasswords(const QJsonObject& object);
// True when `text` has no blank outside its strings.
bool isCompactJson(const QString& text);

} // namespace SamService
