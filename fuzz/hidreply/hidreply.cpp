// Replies of the maker's reader, as they come off the bus in 64-byte packets:
// every reader operation against a device that answers with the fuzz input.
// The card read goes on through the base-message split, the text block and
// the photo decoder, the SAM identifier through its formatting, the SIM
// operations through their records. The reader opens and closes around each
// input, so a leaked handle or context shows at once.
//
// Input: one byte choosing the operation, then the bytes the device sends.
// The open's device-type query is answered correctly first, except for the
// operation "open", which gets the fuzz bytes as its answer.
#include "fuzzsupport.h"
#include "samvprotocal.h"
#include "scriptedusb.h"
#include "vr7400hidreader.h"

#include <functional>

namespace {

QByteArray deviceTypeReply() {
    SAMVOutputProtocal reply;
    reply.sw3 = 0x90;
    reply.data = QByteArray("VR7400 fuzzed reader") + '\0';
    QByteArray packet = reply.encode();
    packet.append(QByteArray(64 - packet.size(), '\0'));
    return packet;
}

using Operation = std::function<int(VR7400HidReader&)>;

const Operation operations[] = {
    [](VR7400HidReader&) { return 0; }, // the open itself
    [](VR7400HidReader& r) { return r.readCard(); },
    [](VR7400HidReader& r) { return r.readFlash(); },
    [](VR7400HidReader& r) { return r.getDeviceStatus(); },
    [](VR7400HidReader& r) { return r.readSamID(); },
    [](VR7400HidReader& r) { return r.findCard(); },
    [](VR7400HidReader& r) {
        QString iccid;
        return r.readICCID(iccid);
    },
    [](VR7400HidReader& r) {
        QByteArray imsi;
        return r.readIMSI(3, imsi);
    },
    [](VR7400HidReader& r) { return r.checkSAMBlack(); },
    [](VR7400HidReader& r) { return r.writeIMSI("460001234567890", "460001234567891"); },
    [](VR7400HidReader& r) { return r.writeSMSC("+8613800100500"); },
    [](VR7400HidReader& r) {
        QByteArray data("\x01\x02", 2);
        return r.ReadCommand(0x7F, 0x7F, data);
    },
};
constexpr int OperationCount = int(sizeof operations / sizeof operations[0]);

// Everything a caller can fetch afterwards.
void fetchRecord(VR7400HidReader& reader) {
    for (const QString& text :
         {reader.getName(), reader.getSexDesc(), reader.getNationDesc(), reader.getBorn(),
          reader.getAddress(), reader.getCardNo(), reader.getIssuedAt(), reader.getEffectedDate(),
          reader.getExpiredDate(), reader.getFullSamIdStr(), reader.getCardReaderId(),
          reader.getPicture()})
        FuzzSupport::consume(text.toLocal8Bit());
    reader.getPicData();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::Input input(data, size);
    const int which = input.byte() % OperationCount;
    const QByteArray replies = input.rest();
    ScriptedUsb::setScript(which == 0 ? replies : deviceTypeReply() + replies);
    {
        VR7400HidReader reader;
        const int opened = reader.openDevice(QString());
        if (opened == 0) {
            const int result = operations[which](reader);
            FUZZ_ASSERT(result >= 0 && result <= 255);
            fetchRecord(reader);
            FUZZ_ASSERT(reader.closeDevice() == 0);
        }
        FUZZ_ASSERT(ScriptedUsb::openHandles() == 0);
    }
    FUZZ_ASSERT(ScriptedUsb::openContexts() == 0);
    return 0;
}
