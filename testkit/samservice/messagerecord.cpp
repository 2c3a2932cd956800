/*
 * Keeps the service's traffic as JSON objects, in memory and, when a file is set, also as one line
 * per entry. add() and addEvent() build an entry without the lock, and both end in append(), which
 * numbers, times, stores and writes it under the mutex. Payloads that parse as JSON objects are
 * stored through withoutPasswords(), which walks nested objects and arrays.
 */
#include "messagerecord.h"

#include "jsontext.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace SamService {

namespace {
const QLatin1String Masked("********");

// Declared ahead because maskArray, maskValue and withoutPasswords call each other to reach any
// depth.
QJsonValue maskValue(const QJsonValue& value);

QJsonArray maskArray(const QJsonArray& array) {
    QJsonArray result;
    for (const QJsonValue& item : array)
        result.append(maskValue(item));
    return result;
}

QJsonValue maskValue(const QJsonValue& value) {
    if (value.isObject())
        return withoutPasswords(value.toObject());
    if (value.isArray())
        return maskArray(value.toArray());
    return value;
}
} // namespace

// A secret key loses its whole value, whatever its type, and other values are searched further:
// {"msg":{"pwd":"x"}} becomes {"msg":{"pwd":"********"}}.
QJsonObject withoutPasswords(const QJsonObject& object) {
    QJsonObject result;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const bool secret =
            it.key() == QLatin1String("pwd") || it.key() == QLatin1String("userPwd");
        // An empty password stays visible as empty: that reveals nothing.
        if (secret && !(it.value().isString() && it.value().toString().isEmpty()))
            result.insert(it.key(), Masked);
        else
            result.insert(it.key(), maskValue(it.value()));
    }
    return result;
}

// Does not check that the text is valid JSON; it only tracks whether a character is inside a
// string. In "a\" b" the backslash sets escaped, so the next quote does not end the string and the
// blank after it is allowed. Empty text counts as compact.
bool isCompactJson(const QString& text) {
    bool inString = false;
    bool escaped = false;
    for (const QChar c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == QLatin1Char('\\'))
                escaped = true;
            else if (c == QLatin1Char('"'))
                inString = false;
        } else if (c == QLatin1Char('"')) {
            inString = true;
        } else if (c.isSpace()) {
            return false;
        }
    }
    return true;
}

// "ms" counts from this construction; neither clear() nor setFile() restarts it.
MessageRecord::MessageRecord() {
    clock_.start();
}

// An empty path just turns file output off and counts as success. Files are opened for appending,
// so earlier entries stay.
bool MessageRecord::setFile(const QString& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    file_.close();
    if (path.isEmpty())
        return true;
    if (path == QLatin1String("-"))
        return file_.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    file_.setFileName(path);
    return file_.open(QIODevice::WriteOnly | QIODevice::Append);
}

QJsonObject MessageRecord::add(int client, Direction direction, Frame frame,
                               const QByteArray& payload) {
    QJsonObject entry{{"client", client},
                      {"dir", direction == Direction::In ? "in" : "out"},
                      {"frame", frame == Frame::Text ? "text" : "binary"}};
    const QJsonDocument document = JsonText::parse(payload);
    const bool object = document.isObject();
    if (object)
        entry.insert("message", withoutPasswords(document.object()));
    if (frame == Frame::Binary) {
        entry.insert("hex", QString::fromLatin1(payload.toHex()));
    } else if (object) {
        // Tested on the raw payload, since the parsed document no longer shows its blanks.
        entry.insert("compact", isCompactJson(QString::fromUtf8(payload)));
    } else if (payload.contains("pwd")) {
        // Not JSON, yet it may hold a password: keep it out of the record.
        entry.insert("text", QStringLiteral("(%1 bytes withheld)").arg(payload.size()));
    } else {
        entry.insert("text", QString::fromUtf8(payload));
    }
    return append(entry);
}

QJsonObject MessageRecord::addEvent(int client, const QString& event, int closeCode) {
    QJsonObject entry{{"client", client}, {"event", event}};
    if (closeCode >= 0)
        entry.insert("closeCode", closeCode);
    return append(entry);
}

// Number and time are set under the same lock as the storing, so list and file both follow "seq".
// The completed entry goes back to the caller, which needs it for its signal.
QJsonObject MessageRecord::append(QJsonObject entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entry.insert("seq", ++seq_);
    entry.insert("ms", double(clock_.elapsed()));
    entries_ << entry;
    if (file_.isOpen()) {
        file_.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
        file_.flush();
    }
    return entry;
}

QList<QJsonObject> MessageRecord::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

// Leaves the file and seq_ alone, so numbering continues after a clear.
void MessageRecord::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

} // namespace SamService
