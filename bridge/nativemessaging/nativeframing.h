#pragma once

#include <QByteArray>
#include <QList>

class QIODevice;

// The browsers' native messaging framing on standard input and output: each
// message is a 32-bit length in the machine's byte order, then that many
// bytes of UTF-8 JSON.
namespace NativeFraming {

// The browser refuses a message from the host above 1 MiB (and then ends the host).
constexpr qint64 MaxOutgoingBytes = 1024 * 1024;
// Raw bytes of an answer carried by one part (Base64 makes them a third larger).
constexpr qint64 PartBytes = 512 * 1024;

enum class ReadStatus {
    Frame,     // a whole message
    End,       // the input closed between messages
    Truncated, // the input closed inside a message
    TooLarge,  // the length exceeds the bound; the message is not read
    Failed,    // the input reported an error
};

// Reads one message from `in`, a blocking device (a pipe, a file); `maxBytes`
// bounds the length the peer may announce.
ReadStatus readFrame(QIODevice& in, QByteArray* message, qint64 maxBytes);

// The length prefix and `message`.
QByteArray frame(const QByteArray& message);

// What goes out for one answer: the answer itself when it fits, else parts
// that each fit, in order:
//   {"v":1,"type":"part","index":0,"count":3,"data":"<Base64 of the next bytes of the answer>"}
// The receiver joins the decoded data of all parts and reads that as the answer.
QList<QByteArray> outgoing(const QByteArray& answer);

} // namespace NativeFraming
