#pragma once

#include <QByteArray>
#include <QMap>

// The head of one HTTP/1.x request (request line and header fields), read
// before the bridge knows whether the connection is a WebSocket handshake or
// a request for one of its pages.
struct RequestHead {
    static constexpr int MaxBytes = 8 * 1024;

    enum class State { Incomplete, Complete, Malformed, TooLarge };

    QByteArray method;
    QByteArray target;                   // as sent: "/index.html?x=1"
    QMap<QByteArray, QByteArray> fields; // names in lower case, values trimmed

    // Parses the head at the start of `bytes` (the request's first bytes so far).
    static State parse(const QByteArray& bytes, RequestHead* head);

    QByteArray field(const QByteArray& lowerCaseName) const { return fields.value(lowerCaseName); }
    // "Connection: Upgrade" with "Upgrade: websocket".
    bool isWebSocketUpgrade() const;
    // The target's path without query and fragment.
    QByteArray path() const;
    // The "Host" field names this machine as the bridge knows it: exactly
    // localhost, 127.0.0.1 or [::1] (names in any case), with `port` or no port.
    // Anything else, a missing or malformed value included, may be a web
    // site whose name was pointed at 127.0.0.1 (DNS rebinding).
    bool addressedToLoopback(quint16 port) const;
};
