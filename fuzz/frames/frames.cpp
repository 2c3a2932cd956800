// SAM frames as they arrive from a security module or a reader: measured
// (check) and taken apart (decode) by all three frame kinds, whole and as the
// maker's reader collects them, in 64-byte packets. Checks the promises the
// callers rely on besides memory safety: a complete frame decodes to what
// encodes back to it, and check() never asks for fewer bytes than decode needs.
#include "fuzzsupport.h"
#include "samvprotocal.h"

namespace {

constexpr int Packet = 64;

template <class Frame> void decodeWhole(const QByteArray& bytes, int fixedPart) {
    Frame frame;
    const int missing = frame.check(bytes);
    const bool decoded = frame.decode(bytes);
    if (missing != 0 || !decoded)
        return;
    // A whole frame with a good checksum: its length field covers at least
    // the fixed part and the bytes are there.
    FUZZ_ASSERT(frame.length >= fixedPart);
    FUZZ_ASSERT(bytes.size() >= SAMVFrame::HeaderSize + int(frame.length));
    FUZZ_ASSERT(frame.data.size() == int(frame.length) - fixedPart);
    const QByteArray whole = bytes.left(SAMVFrame::HeaderSize + frame.length);
    QByteArray again = frame.encode();
    // Command and reply frames always encode with the first preamble.
    if (frame.preambleType == 2 && fixedPart != 1)
        again.replace(0, SAMVFrame::PreambleSize, SAMVFrame::preamble(2));
    FUZZ_ASSERT(again == whole);
}

// As the maker's reader reads a reply: whole packets appended until check()
// reports nothing missing, then one decode.
void decodeInPackets(const QByteArray& bytes) {
    SAMVOutputProtocal reply;
    QByteArray collected;
    for (int offset = 0; offset < bytes.size(); offset += Packet) {
        collected.append(bytes.mid(offset, Packet));
        const int missing = reply.check(collected);
        if (missing < 0)
            return;
        if (missing == 0) {
            reply.decode(collected);
            return;
        }
        // What check() asks for is exactly what completes the frame.
        FUZZ_ASSERT(collected.size() + missing ==
                    SAMVFrame::HeaderSize +
                        (collected.size() < SAMVFrame::HeaderSize ? 0 : int(reply.length)));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    decodeWhole<SAMVProtocal>(bytes, 1);
    decodeWhole<SAMVInputProtocal>(bytes, 3);
    decodeWhole<SAMVOutputProtocal>(bytes, 4);
    decodeInPackets(bytes);
    return 0;
}
