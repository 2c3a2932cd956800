#pragma once

#include <QByteArray>

struct RequestHead;

// The server's side of the WebSocket opening handshake (RFC 6455, version 13).
namespace WebSocketHandshake {

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
QByteArray acceptKey(const QByteArray& key);

struct Answer {
    bool accepted = false;
    QByteArray response; // the whole HTTP response to send
};

// The answer to an upgrade request whose origin the caller has judged
// (`originAllowed`): 101 Switching Protocols, or a refusal that names why.
Answer answer(const RequestHead& head, bool originAllowed);

} // namespace WebSocketHandshake
