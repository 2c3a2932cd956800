/*
 * Simulates a SIM card as a few stored byte records that commands read and overwrite. Settings
 * fill the records at the start; after that answer() matches the command pair, checks the data's
 * length or selector, and either changes a record or returns one. Writes last as long as the
 * object does.
 */
#include "simcard.h"

#include "vr7400hidcommands.h"

namespace CardKit {

namespace {
using namespace VR7400Hid;

constexpr int ImsiRecordBytes = 9;
constexpr int SmscRecordBytes = 13;
constexpr int StatusCommandError = 0x21;
} // namespace

QByteArray SimCard::blankImsi() {
    return QByteArray(ImsiRecordBytes, '\xff');
}

SimCard SimCard::fromSettings(const QJsonObject& settings) {
    SimCard card;
    // The card's own default serves as the fallback for a missing setting.
    card.iccid = settings.value("iccid").toString(QString::fromLatin1(card.iccid)).toLatin1();
    for (auto [key, record] : {std::pair{"imsi2G", &card.imsi2G}, {"imsi3G", &card.imsi3G}}) {
        const QByteArray stored = QByteArray::fromHex(settings.value(key).toString().toLatin1());
        // An absent or empty setting keeps the blank record.
        if (!stored.isEmpty())
            *record = stored;
    }
    return card;
}

bool SimCard::answer(quint8 cmd, quint8 para, const QByteArray& data, int* status,
                     QByteArray* reply) {
    const Command command{cmd, para};
    *status = StatusSuccess;
    reply->clear();
    // The number is sent with one zero byte after it.
    if (command == SimIccid) {
        *reply = iccid + '\0';
    } else if (command == SimReadImsi) {
        // One data byte selects the record to read.
        if (data.size() == 1 && data.at(0) == Imsi2G)
            *reply = imsi2G;
        else if (data.size() == 1 && data.at(0) == Imsi3G)
            *reply = imsi3G;
        else
            *status = StatusCommandError;
    } else if (command == SimWriteImsi) {
        // 9 bytes replace the 2G record alone and leave the 3G one as it was; 18 bytes replace
        // both, 2G first.
        if (data.size() == ImsiRecordBytes || data.size() == 2 * ImsiRecordBytes) {
            imsi2G = data.left(ImsiRecordBytes);
            if (data.size() == 2 * ImsiRecordBytes)
                imsi3G = data.mid(ImsiRecordBytes);
        } else {
            *status = StatusCommandError;
        }
    } else if (command == SimWriteSmsc) {
        if (data.size() == SmscRecordBytes)
            smsc = data;
        else
            *status = StatusCommandError;
    } else {
        // Not a SIM command: the caller must go by the return value, since the status already says
        // success.
        return false;
    }
    return true;
}

} // namespace CardKit
