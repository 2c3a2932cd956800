/*
 * Judges a parsed upgrade request and builds the complete response bytes, leaving the sending to
 * the caller. The checks run in a fixed order, method and upgrade first, then version, key and
 * origin, and the first that fails decides the refusal. Nothing is kept between calls.
 */
#include "websockethandshake.h"

#include "requesthead.h"

#include <QCryptographicHash>

namespace WebSocketHandshake {

namespace {
QByteArray refusal(const QByteArray& status, const QByteArray& text,
                   const QByteArray& extraFields = QByteArray()) {
    // The newline is added before the length is taken, so Content-Length counts it. Each field in
    // extraFields must bring its own CRLF, because the blank line that ends the header follows
    // directly.
    const QByteArray body = text + '\n';
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraFields + "\r\n" +
           body;
}

bool validKey(const QByteArray& key) {
    const auto decoded =
        QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
    // An empty key decodes without an error to zero bytes, so it is the size test that refuses it.
    return decoded && decoded.decoded.size() == 16;
}
} // namespace

QByteArray acceptKey(const QByteArray& key) {
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                    QCryptographicHash::Sha1)
        .toBase64();
}

Answer answer(const RequestHead& head, bool originAllowed) {
    Answer result;
    if (head.method != "GET" || !head.isWebSocketUpgrade()) {
        result.response = refusal("400 Bad Request", "This is no WebSocket handshake.");
        return result;
    }
    if (head.field("sec-websocket-version") != "13") {
        result.response = refusal("426 Upgrade Required", "WebSocket version 13 only.",
                                  "Sec-WebSocket-Version: 13\r\n");
        return result;
    }
    const QByteArray key = head.field("sec-websocket-key");
    if (!validKey(key)) {
        result.response = refusal("400 Bad Request", "The Sec-WebSocket-Key is missing or wrong.");
        return result;
    }
    if (!originAllowed) {
        result.response = refusal("403 Forbidden", "Pages of this origin are not served.");
        return result;
    }
    result.accepted = true;
    result.response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                      acceptKey(key) + "\r\n\r\n";
    return result;
}

} // namespace WebSocketHandshake
