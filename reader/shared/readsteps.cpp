#include "readsteps.h"

#include "samvprotocal.h"

namespace ReadSteps {

namespace {
// The card command of each step, in order from step 1. SELECT is 00 A4 00 00 02 and the file;
// READ BINARY is 80 B0, the 16-bit offset and the length. The relay never sends the two
// authentication commands itself (the SAM unit does), so their 8 value bytes are zeros here.
const char* const Commands[] = {
    "050000",                         //  1 REQB
    "1d0000000000080108",             //  2 ATTRIB
    "00a40000026002",                 //  3 SELECT 6002 (chip information)
    "80b0000020",                     //  4   0x20 bytes at 0x000
    "008800520af0000000000000000000", //  5 INTERNAL AUTHENTICATE
    "0084000008",                     //  6 GET CHALLENGE, 8 bytes
    "008200520af0010000000000000000", //  7 EXTERNAL AUTHENTICATE
    "00a40000026011",                 //  8 SELECT 6011 (management)
    "80b0000050",                     //  9   0x50 bytes at 0x000
    "80b0005050",                     // 10   0x50 bytes at 0x050
    "80b000a036",                     // 11   0x36 bytes at 0x0a0
    "00a40000026012",                 // 12 SELECT 6012 (text)
    "80b0000050",                     // 13   0x50 bytes at 0x000
    "80b0005050",                     // 14   0x50 bytes at 0x050
    "80b000a050",                     // 15   0x50 bytes at 0x0a0
    "80b000f010",                     // 16   0x10 bytes at 0x0f0
    "00a40000026013",                 // 17 SELECT 6013 (photo)
    "80b0000050",                     // 18   0x50 bytes at 0x000
    "80b0005050",                     // 19   0x50 bytes at 0x050
    "80b000a050",                     // 20   0x50 bytes at 0x0a0
    "80b000f050",                     // 21   0x50 bytes at 0x0f0
    "80b0014050",                     // 22   0x50 bytes at 0x140
    "80b0019050",                     // 23   0x50 bytes at 0x190
    "80b001e050",                     // 24   0x50 bytes at 0x1e0
    "80b0023050",                     // 25   0x50 bytes at 0x230
    "80b0028050",                     // 26   0x50 bytes at 0x280
    "80b002d050",                     // 27   0x50 bytes at 0x2d0
    "80b0032050",                     // 28   0x50 bytes at 0x320
    "80b0037050",                     // 29   0x50 bytes at 0x370
    "80b003c040",                     // 30   0x40 bytes at 0x3c0
    "00a40000026021",                 // 31 SELECT 6021 (fingerprint)
    "80b0000050",                     // 32   0x50 bytes at 0x000
    "80b0005050",                     // 33   0x50 bytes at 0x050
    "80b000a050",                     // 34   0x50 bytes at 0x0a0
    "80b000f050",                     // 35   0x50 bytes at 0x0f0
    "80b0014050",                     // 36   0x50 bytes at 0x140
    "80b0019050",                     // 37   0x50 bytes at 0x190
    "80b001e050",                     // 38   0x50 bytes at 0x1e0
    "80b0023050",                     // 39   0x50 bytes at 0x230
    "80b0028050",                     // 40   0x50 bytes at 0x280
    "80b002d050",                     // 41   0x50 bytes at 0x2d0
    "80b0032050",                     // 42   0x50 bytes at 0x320
    "80b0037050",                     // 43   0x50 bytes at 0x370
    "80b003c040",                     // 44   0x40 bytes at 0x3c0
};
static_assert(sizeof(Commands) / sizeof(Commands[0]) == Count - 1, "steps 1 to 44");

QString frameText(const char* command) {
    SAMVProtocal frame;
    frame.preambleType = 2;
    frame.data = QByteArray::fromHex(command);
    return QString::fromLatin1(frame.encode().toHex());
}
} // namespace

QStringList frames() {
    QStringList list{QStringLiteral("0")};
    for (const char* command : Commands)
        list << frameText(command);
    return list;
}

int authenticationStep(const QByteArray& command) {
    constexpr int HeaderSize = 5; // class, instruction, P1, P2, Lc
    constexpr int FixedPart = 7;  // the header, the key reference and its qualifier
    for (int step : {InternalAuthenticate, ExternalAuthenticate}) {
        const QByteArray known = QByteArray::fromHex(Commands[step - 1]);
        if (command.size() == known.size() && command.size() == HeaderSize + uchar(known.at(4)) &&
            command.startsWith(known.left(FixedPart)))
            return step;
    }
    return 0;
}

} // namespace ReadSteps
