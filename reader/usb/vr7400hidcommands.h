#pragma once

#include "vr7400api.h"

// The maker's desk reader on USB: identity, endpoints and its command set.
// Shared by the reader and by the emulated reader of the test kit.
namespace VR7400Hid {

constexpr unsigned short VendorId = 0x0483;
constexpr unsigned short ProductId = 0x5750;
constexpr int Interface = 0;
constexpr unsigned char EndpointOut = 0x01;
constexpr unsigned char EndpointIn = 0x82;
constexpr int PacketSize = 64;
constexpr int CommandTimeoutMs = 3000;

// The device type text of this model starts so (case-sensitive).
constexpr char ModelPrefix[] = "VR7400";

constexpr unsigned char StatusSuccess = VR7400_SAM_OK;
constexpr unsigned char StatusCardFound = 0x9F;   // 159
constexpr unsigned char StatusNoCard = VR7400_ERR_NO_CARD;
constexpr unsigned char StatusFlashFailed = VR7400_ERR_FLASH_READ;
constexpr unsigned char StatusFlashDone = VR7400_FLASH_END;

struct Command {
    unsigned char cmd;
    unsigned char para;
};

constexpr Command DeviceType{0x09, 0x01};
constexpr Command SamStatus{0x11, 0xFF};
constexpr Command SamId{0x12, 0xFF};
constexpr Command FindCard{0x20, 0x01};
constexpr Command SelectCard{0x20, 0x02};
constexpr Command ReadBaseMessage{0x30, 0x01};
constexpr Command ReadFlashRecord{0x30, 0x03};
constexpr Command SimIccid{0x08, 0x01};
constexpr Command SimReadImsi{0x08, 0x61};
constexpr Command SimWriteImsi{0x08, 0x62};
constexpr Command SimWriteSmsc{0x08, 0x63};

constexpr bool operator==(Command a, Command b) {
    return a.cmd == b.cmd && a.para == b.para;
}

// IMSI record selectors of 0x08 0x61.
constexpr char Imsi2G = 2;
constexpr char Imsi3G = 3;

// A record that was never written starts with these bytes (hexadecimal text).
constexpr char BlankRecordHex[] = "FFFFFFFF";

} // namespace VR7400Hid
