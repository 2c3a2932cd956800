/*
 * Builds and takes apart the framed messages exchanged with a security module. The three frame
 * kinds share the header check, checksum and frame building of the base class and differ in the
 * fixed bytes that lead the body. A receiver calls check() as bytes arrive until it returns 0,
 * then decode(); a sender fills in the fields and calls encode(). decode() stores the fields
 * before it verifies the checksum, so they count only when it returns true.
 */
#include "samvprotocal.h"
#include "readerlog.h"

#include <QDebug>

namespace {
// Fixed part of each body kind, checksum included.
constexpr int GenericFixedPart = 1;
constexpr int CommandFixedPart = 3;
constexpr int ReplyFixedPart = 4;

// Needs at least 7 bytes in the buffer. The uchar casts prevent sign extension: with a signed
// char, a low byte of 0x84 would overwrite the high byte with ones.
quint16 lengthField(const QByteArray& buffer) {
    return quint16((uchar(buffer.at(SAMVFrame::LengthOffset)) << 8) |
                   uchar(buffer.at(SAMVFrame::LengthOffset + 1)));
}

quint8 xorOf(const char* bytes, int count) {
    quint8 sum = 0;
    for (int i = 0; i < count; ++i)
        sum ^= quint8(bytes[i]);
    return sum;
}
} // namespace

const QByteArray& SAMVFrame::preamble(int type) {
    static const QByteArray none;
    static const QByteArray first = QByteArray::fromHex("AAAAAA9669");
    static const QByteArray second = QByteArray::fromHex("AAAAAA5AA5");
    return type == 1 ? first : type == 2 ? second : none;
}

int SAMVFrame::preambleTypeOf(const QByteArray& buffer) {
    for (int type : {1, 2}) {
        if (buffer.startsWith(preamble(type)))
            return type;
    }
    return 0;
}

SAMVProtocal::SAMVProtocal() : preambleType(0), length(0), checksum(0) {}

int SAMVProtocal::check(const QByteArray& buffer) {
    // Until the header is complete only its rest is asked for, and the preamble is not judged yet:
    // 5 bytes give 2.
    if (buffer.size() < SAMVFrame::HeaderSize)
        return SAMVFrame::HeaderSize - buffer.size();
    preambleType = SAMVFrame::preambleTypeOf(buffer);
    if (preambleType == 0) {
        qCCritical(readerLog).nospace().noquote() << "preamble error";
        return -1;
    }
    length = lengthField(buffer);
    // With length 100 and one 64-byte packet, 100 - (64 - 7) = 43 bytes are missing; after a
    // second packet the result is negative and 0 is returned.
    const int missing = int(length) - (buffer.size() - SAMVFrame::HeaderSize);
    return missing > 0 ? missing : 0;
}

bool SAMVProtocal::decodeHeader(const QByteArray& buffer, int fixedPart) {
    preambleType = SAMVFrame::preambleTypeOf(buffer);
    if (preambleType == 0) {
        qCWarning(readerLog).nospace().noquote() << "preamble error";
        return false;
    }
    if (buffer.size() < SAMVFrame::HeaderSize)
        return false;
    length = lengthField(buffer);
    // The first test also keeps the callers' data length from going negative: a reply with length
    // 3 would ask mid() for 3 - 4 = -1 bytes, which means everything up to the buffer's end.
    return length >= fixedPart && buffer.size() >= SAMVFrame::HeaderSize + int(length);
}

bool SAMVProtocal::verifyChecksum(const QByteArray& buffer) {
    // Relies on decodeHeader() having set length and checked the bounds. For length 4 the checksum
    // is at index 10, and the XOR runs over the 5 bytes from 5 to 9: the length field and the
    // body.
    checksum = quint8(buffer.at(SAMVFrame::HeaderSize - 1 + length));
    if (xorOf(buffer.constData() + SAMVFrame::LengthOffset, length + 1) != checksum) {
        qCWarning(readerLog).nospace().noquote() << "check sum error!!";
        return false;
    }
    return true;
}

QByteArray SAMVProtocal::buildFrame(int preamble, const QByteArray& body) {
    // The length field has 16 bits: a longer frame would go out with a wrapped length.
    if (body.size() + 1 > 0xFFFF)
        return QByteArray();
    length = quint16(body.size() + 1);
    QByteArray frame = SAMVFrame::preamble(preamble);
    frame.append(char(length >> 8)).append(char(length & 0xFF)).append(body);
    checksum =
        xorOf(frame.constData() + SAMVFrame::LengthOffset, frame.size() - SAMVFrame::LengthOffset);
    frame.append(char(checksum));
    return frame;
}

bool SAMVProtocal::decode(const QByteArray& buffer) {
    if (!decodeHeader(buffer, GenericFixedPart))
        return false;
    data = buffer.mid(SAMVFrame::BodyOffset, length - GenericFixedPart);
    return verifyChecksum(buffer);
}

QByteArray SAMVProtocal::encode() {
    // A new object has type 0 and encodes to nothing until a caller or a successful header check
    // sets the type.
    if (preambleType != 1 && preambleType != 2)
        return QByteArray();
    return buildFrame(preambleType, data);
}

SAMVInputProtocal::SAMVInputProtocal() : cmd(0), para(0) {}

bool SAMVInputProtocal::decode(const QByteArray& buffer) {
    if (!decodeHeader(buffer, CommandFixedPart))
        return false;
    cmd = quint8(buffer.at(SAMVFrame::BodyOffset));
    para = quint8(buffer.at(SAMVFrame::BodyOffset + 1));
    data = buffer.mid(SAMVFrame::BodyOffset + 2, length - CommandFixedPart);
    return verifyChecksum(buffer);
}

QByteArray SAMVInputProtocal::encode() {
    QByteArray body;
    body.append(char(cmd)).append(char(para)).append(data);
    // The first preamble is used whatever preambleType holds, and preambleType is left as it was.
    return buildFrame(1, body);
}

SAMVOutputProtocal::SAMVOutputProtocal() : sw1(0), sw2(0), sw3(0) {}

bool SAMVOutputProtocal::decode(const QByteArray& buffer) {
    if (!decodeHeader(buffer, ReplyFixedPart))
        return false;
    sw1 = quint8(buffer.at(SAMVFrame::BodyOffset));
    sw2 = quint8(buffer.at(SAMVFrame::BodyOffset + 1));
    sw3 = quint8(buffer.at(SAMVFrame::BodyOffset + 2));
    data = buffer.mid(SAMVFrame::BodyOffset + 3, length - ReplyFixedPart);
    return verifyChecksum(buffer);
}

QByteArray SAMVOutputProtocal::encode() {
    QByteArray body;
    body.append(char(sw1)).append(char(sw2)).append(char(sw3)).append(data);
    return buildFrame(1, body);
}
