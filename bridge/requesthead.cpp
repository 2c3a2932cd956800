/*
 * Reads the head of an HTTP request from the bytes received so far and answers questions about it.
 * parse can be called again with more bytes while it returns Incomplete; the other methods read
 * the target and fields it stored, so they need a Complete result first.
 */
#include "requesthead.h"

#include <QList>

namespace {
// The token must be given in lower case, since only the items are lowered. Whole items are
// compared: "keep-alive, Upgrade" contains "upgrade", "upgraded" does not.
bool listContains(const QByteArray& value, const QByteArray& token) {
    for (const QByteArray& item : value.split(',')) {
        if (item.trimmed().toLower() == token)
            return true;
    }
    return false;
}
} // namespace

RequestHead::State RequestHead::parse(const QByteArray& bytes, RequestHead* head) {
    const int end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return bytes.size() >= MaxBytes ? State::TooLarge : State::Incomplete;
    // The four bytes of the blank line's terminator count towards the limit too.
    if (end + 4 > MaxBytes)
        return State::TooLarge;
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.") ||
        requestLine.at(0).isEmpty() || requestLine.at(1).isEmpty())
        return State::Malformed;
    // From here on the head is written, so a Malformed field line further down leaves it partly
    // filled.
    head->method = requestLine.at(0);
    head->target = requestLine.at(1);
    head->fields.clear();
    for (int i = 1; i < lines.size(); ++i) {
        // Trimming also removes the '\r' that splitting at '\n' leaves behind.
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        // Refuses a line without a colon (-1) and one with an empty name (0).
        if (colon <= 0)
            return State::Malformed;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Repeated fields are one comma-separated list.
        head->fields[name] =
            head->fields.contains(name) ? head->fields[name] + ", " + value : value;
    }
    return State::Complete;
}

bool RequestHead::isWebSocketUpgrade() const {
    return listContains(field("connection"), "upgrade") &&
           listContains(field("upgrade"), "websocket");
}

QByteArray RequestHead::path() const {
    int end = target.size();
    // The earlier of the two marks wins: in "/a#b?c" the '?' sets end to 4, then the '#' lowers it
    // to 2, leaving "/a".
    for (char stop : {'?', '#'}) {
        const int at = target.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    return target.left(end);
}

bool RequestHead::addressedToLoopback(quint16 port) const {
    if (!fields.contains("host"))
        return false;
    const QByteArray host = field("host").toLower();
    for (const QByteArray& name :
         {QByteArray("localhost"), QByteArray("127.0.0.1"), QByteArray("[::1]")}) {
        // The port may be left out, but a given one must match: with port 8000, "localhost" and
        // "localhost:8000" pass and "localhost:81" does not. A repeated Host field was joined with
        // a comma and so matches nothing.
        if (host == name || host == name + ':' + QByteArray::number(port))
            return true;
    }
    return false;
}
