#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QTextCodec;

// The frames of the WebSocket protocol (RFC 6455) as a server reads and
// writes them, for the bridge's own WebSocket layer.
namespace WebSocketFrames {

enum Opcode : quint8 {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

// The close codes this layer sends or reports itself.
constexpr quint16 CloseProtocolErrorCode = 1002;
constexpr quint16 CloseNoStatusCode = 1005; // a close frame without a code
constexpr quint16 CloseWrongDatatypeCode = 1007;
constexpr quint16 CloseTooMuchDataCode = 1009;

// One final, unmasked frame, as a server sends it.
QByteArray encode(Opcode opcode, const QByteArray& payload);
// A close frame's payload: the code, then the reason cut to fit a control frame.
QByteArray closePayload(quint16 code, const QString& reason);
// Whether a peer may send `code` in a close frame.
bool validCloseCode(quint16 code);

} // namespace WebSocketFrames

// Reads a client's frames and assembles its messages: every frame masked,
// control frames whole and short, fragments in order, no message over a
// bound, text valid UTF-8. After a failure it goes on reading frames, so that
// the client's close frame can still be seen.
class WebSocketReader {
public:
    struct Event {
        enum class Kind { Text, Binary, Ping, Pong, Close, Failure };
        Kind kind = Kind::Failure;
        QString text;     // Text; the reason of a Close
        QByteArray data;  // Binary, Ping, Pong
        quint16 code = 0; // Close: the peer's code (1005: none); Failure: the code to close with
        QString failure;  // Failure: what was wrong
    };

    explicit WebSocketReader(qint64 maxMessageBytes);
    ~WebSocketReader();

    void setMaxMessageBytes(qint64 bytes) { maxMessageBytes_ = bytes; }
    // Bytes as they arrived. The caller appends only when next() wants more:
    // then the reader holds no more than one frame of at most the bound.
    void append(const QByteArray& bytes);
    // The next event the bytes so far complete; false when it needs more.
    bool next(Event* event);

private:
    bool fail(Event* event, quint16 code, const QString& why);
    void endMessage();
    // Decodes one piece of a text message; false when it is no UTF-8.
    bool decode(const QByteArray& bytes);

    qint64 maxMessageBytes_;
    QByteArray buffer_;
    quint64 skip_ = 0; // bytes of a refused frame still to drop
    bool inMessage_ = false;
    WebSocketFrames::Opcode messageKind_ = WebSocketFrames::Text;
    qint64 messageBytes_ = 0;
    QString text_;
    QByteArray data_;
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
};
