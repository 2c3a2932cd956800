#pragma once

#include <QByteArray>
#include <QJsonObject>

// The SIM card in a reader's SIM slot, answering the maker's SIM commands (0x08 with 0x01 ICCID,
// 0x61 read an IMSI record, 0x62 write the IMSI records, 0x63 write the SMSC). Writes really
// change the card. Both emulated readers carry one.
//
// Settings (in the reader's scenario object): "iccid" (default 89860012345678901234), "imsi2G",
// "imsi3G" (stored records in hexadecimal, default blank).
namespace CardKit {

struct SimCard {
    QByteArray iccid = "89860012345678901234";
    QByteArray imsi2G = blankImsi();
    QByteArray imsi3G = blankImsi();
    QByteArray smsc = QByteArray(13, '\xff');

    static SimCard fromSettings(const QJsonObject& settings);
    static QByteArray blankImsi();

    // The answer to SIM command `cmd` `para`: true when it is one (`status` and `reply` then hold
    // the answer: 0x90 and the data, or 0x21 for a malformed command); false for any other.
    bool answer(quint8 cmd, quint8 para, const QByteArray& data, int* status, QByteArray* reply);
};

} // namespace CardKit
