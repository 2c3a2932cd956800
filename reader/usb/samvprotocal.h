#pragma once

#include "vr7400reader_global.h"

#include <QByteArray>

// One framed message to or from a security module:
//   preamble (5) | length (2, big-endian) | body (length - 1) | XOR checksum (1)
// The length counts every byte after itself, so a frame is 7 + length bytes.
namespace SAMVFrame {
constexpr int PreambleSize = 5;
constexpr int HeaderSize = 7; // preamble and length
constexpr int LengthOffset = 5;
constexpr int BodyOffset = 7;
// 1: AA AA AA 96 69, 2: AA AA AA 5A A5, anything else: empty.
VR7400READER_EXPORT const QByteArray& preamble(int type);
// 0 when the buffer starts with neither preamble.
VR7400READER_EXPORT int preambleTypeOf(const QByteArray& buffer);
} // namespace SAMVFrame

// A generic frame: the whole body is data. The only kind that can be built
// with the second preamble.
class VR7400READER_EXPORT SAMVProtocal {
public:
    SAMVProtocal();

    // Bytes still missing before `buffer` holds one whole frame: 0 when it
    // does (trailing bytes allowed), -1 when it cannot be a frame.
    virtual int check(const QByteArray& buffer);
    // Splits a buffer that starts with a whole frame; false when invalid.
    virtual bool decode(const QByteArray& buffer);
    virtual QByteArray encode();

    qint32 preambleType;
    quint16 length;
    QByteArray data;
    quint8 checksum;

protected:
    // Preamble, length and bounds for a body whose fixed part is `fixedPart`
    // bytes (checksum included); false, with nothing read past the buffer,
    // when the frame cannot be taken apart.
    bool decodeHeader(const QByteArray& buffer, int fixedPart);
    bool verifyChecksum(const QByteArray& buffer);
    // Preamble + length + body + checksum; stores length and checksum. Empty when the
    // body does not fit the 16-bit length.
    QByteArray buildFrame(int preamble, const QByteArray& body);
};

// A command frame: cmd, para, then data.
class VR7400READER_EXPORT SAMVInputProtocal : public SAMVProtocal {
public:
    SAMVInputProtocal();
    bool decode(const QByteArray& buffer) override;
    QByteArray encode() override;

    quint8 cmd;
    quint8 para;
};

// A reply frame: three status bytes (sw3 carries the result), then data.
class VR7400READER_EXPORT SAMVOutputProtocal : public SAMVProtocal {
public:
    SAMVOutputProtocal();
    bool decode(const QByteArray& buffer) override;
    QByteArray encode() override;

    quint8 sw1;
    quint8 sw2;
    quint8 sw3;
};
