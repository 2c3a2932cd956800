/*
 * Reads and writes length-prefixed messages. readFrame() takes one message from a blocking device
 * through readFully(), and outgoing() turns an answer into one frame or several.
 */
#include "nativeframing.h"

#include "protocol.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace NativeFraming {

namespace {
// Reads exactly `size` bytes unless the input ends; the bytes read.
qint64 readFully(QIODevice& in, char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        const qint64 n = in.read(data + done, size - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break; // end of input (the device blocks otherwise)
        done += n;
    }
    return done;
}
} // namespace

ReadStatus readFrame(QIODevice& in, QByteArray* message, qint64 maxBytes) {
    quint32 length = 0;
    const qint64 head = readFully(in, reinterpret_cast<char*>(&length), sizeof length);
    if (head < 0)
        return ReadStatus::Failed;
    // Nothing read at all means the input closed between messages; one to three bytes mean it
    // closed inside a prefix.
    if (head == 0)
        return ReadStatus::End;
    if (head < qint64(sizeof length))
        return ReadStatus::Truncated;
    // Tested before the buffer is sized, so an announced length cannot claim more memory than
    // `maxBytes`. The body stays unread, so the next read would not start at a prefix.
    if (qint64(length) > maxBytes)
        return ReadStatus::TooLarge;
    message->resize(int(length));
    const qint64 body = readFully(in, message->data(), length);
    if (body < 0)
        return ReadStatus::Failed;
    if (body < qint64(length))
        return ReadStatus::Truncated;
    return ReadStatus::Frame;
}

QByteArray frame(const QByteArray& message) {
    const quint32 length = quint32(message.size());
    QByteArray bytes(int(sizeof length), Qt::Uninitialized);
    std::memcpy(bytes.data(), &length, sizeof length);
    return bytes + message;
}

QList<QByteArray> outgoing(const QByteArray& answer) {
    // The prefix counts towards the limit: the longest answer sent whole has 1048572 bytes.
    if (answer.size() + qint64(sizeof(quint32)) <= MaxOutgoingBytes)
        return {frame(answer)};
    QList<QByteArray> frames;
    // Rounds up: 1200000 bytes make 3 parts, of 524288, 524288 and 151424 bytes. A full part
    // becomes 699052 Base64 characters, which leaves ample room for the JSON around it.
    const int count = int((answer.size() + PartBytes - 1) / PartBytes);
    for (int index = 0; index < count; ++index) {
        const QJsonObject part{
            {"v", BridgeProtocol::Version},
            {"type", QStringLiteral("part")},
            {"index", index},
            {"count", count},
            {"data",
             QString::fromLatin1(answer.mid(int(index * PartBytes), int(PartBytes)).toBase64())}};
        frames << frame(QJsonDocument(part).toJson(QJsonDocument::Compact));
    }
    return frames;
}

} // namespace NativeFraming
