// SIM encodings: the IMSI file of a GSM SIM and the SMSC address record.
#include "readerlog.h"
#include "vr7400reader.h"

#include "carddatalog.h"
#include "logtext.h"

#include <QDebug>

#include <utility>

namespace {
constexpr int ImsiDigits = 15;
// "809": byte count 8, then the first digit beside the IMSI parity nibble 9.
constexpr char ImsiPrefix[] = "809";
constexpr int SmscDigitsInternational = 13; // country code and number, after "+"
constexpr int SmscDigitsNational = 11;      // a Chinese number; +86 is added here
constexpr char SmscRecordStart = 0x01;
constexpr char SmscHeader[] = "0891";        // address length 8, international / ISDN
constexpr char SmscHeaderChina[] = "089168"; // the same, with 86 already swapped
constexpr int SmscSwappedInternational = 20;
constexpr int SmscSwappedNational = 18;

bool allDigits(const QByteArray& text) {
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Semi-octet order: the earlier digit of each pair goes to the low nibble.
QByteArray swappedPairs(QByteArray digits) {
    char* bytes = digits.data();
    for (int i = 0; i + 1 < digits.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
    return digits;
}
} // namespace

QByteArray VR7400Reader::buildPureIMSI(const QString& imsi) {
    const QByteArray text = imsi.toLatin1();
    if (text.size() != ImsiDigits) {
        qCCritical(cardDataLog).nospace().noquote()
            << "imsi length error " << LogText::loggable(imsi);
        return QByteArray();
    }
    // A non-digit would vanish in the hexadecimal decoding and leave a short,
    // shifted record on the card.
    if (!allDigits(text)) {
        qCCritical(cardDataLog).nospace().noquote()
            << "imsi digit error " << LogText::loggable(imsi);
        return QByteArray();
    }
    return QByteArray::fromHex(swappedPairs(ImsiPrefix + text));
}

QByteArray VR7400Reader::buildPDUSMSC(const QString& smsc) {
    const QByteArray text = smsc.toLatin1();
    QByteArray record(1, SmscRecordStart);
    QByteArray digits;
    int swappedLength;
    if (text.startsWith('+')) {
        if (text.size() != SmscDigitsInternational + 1) {
            qCCritical(cardDataLog).nospace().noquote()
                << "smsNo length error" << LogText::loggable(smsc);
            return QByteArray();
        }
        record += QByteArray::fromHex(SmscHeader);
        digits = text.mid(1);
        swappedLength = SmscSwappedInternational;
    } else {
        if (text.size() != SmscDigitsNational) {
            qCCritical(cardDataLog).nospace().noquote()
                << "smsNo length error " << LogText::loggable(smsc);
            return QByteArray();
        }
        record += QByteArray::fromHex(SmscHeaderChina);
        digits = text;
        swappedLength = SmscSwappedNational;
    }
    if (!allDigits(digits)) {
        qCCritical(cardDataLog).nospace().noquote()
            << "smsNo digit error " << LogText::loggable(smsc);
        return QByteArray();
    }
    if (swappedLength == SmscSwappedNational)
        qCDebug(readerLog).nospace().noquote() << "append +86 ourself ";
    digits = digits.leftJustified(swappedLength, 'f');
    record += QByteArray::fromHex(swappedPairs(digits));
    qCDebug(readerLog).nospace().noquote() << "PDU SMSC data" << record.toHex();
    return record;
}
