// Desk-reader stand-in behind the outside reader API libraries. Built twice:
// as libsdtapi.so (scenario section "sdtapi", all twelve entry points) and as
// libjlsdtapi.so (section "jlsdtapi", the nine a Routon library offers).
//
// Steered by the shared scenario (testkit/cards/scenario.h), read afresh on
// every call. Common keys: "card", "noCard", "callLog". Keys of the section:
//   "ports"            ports that open (default [1001])
//   "openFailures"     {"<port>": result} for ports that do not open (default 1)
//   "samStatus"        result of SDT_GetSAMStatus (default 144)
//   "samId"            the five fields of the raw 16-byte identifier
//                      (default [21, 1, 20261217, 3, 1234567890])
//   "samIdResult"      result of SDT_GetSAMID (default 144)
//   "samIdText"        text of SDT_GetSAMIDToStr (default "samId" printed as
//                      05.01-7-0000000012-0000000034 prints [5, 1, 7, 12, 34]);
//                      a text of 40 bytes or more fills the 40-byte buffer
//                      without a terminating zero
//   "samIdTextResult"  result of SDT_GetSAMIDToStr (default 144)
//   "findResult"       result of SDT_StartFindIDCard for a card not yet read
//                      (default 159)
//   "findAfterRead"    its result once the card has been read on the port, until
//                      the port is opened again (default 128), as a desk
//                      reader reports each card once
//   "selectResult"     result of SDT_SelectIDCard with a card (default 144)
//   "fpResult"         result of SDT_ReadBaseFPMsg and SDT_ReadBaseFPMsgToFile:
//                      144 delivers text, photo and fingerprint, 55 text and
//                      photo, anything else (33 ...) nothing (default 144)
//   "baseResult"       result of SDT_ReadBaseMsg and SDT_ReadBaseMsgToFile;
//                      144 delivers text and photo (default 144)
//   "omitFiles"        file names ("wz.txt", "zp.wlt", "fp.dat") that the file
//                      reads leave unwritten
// Fixed behaviour: a call on a port that is not open returns 1; with "noCard"
// the find returns 128 and the select 129; a read without a selected card
// returns 65; a null buffer or length returns 17. SDT_ReadNewAppMsg returns
// 145 (nothing new) with length 0.
//
// Call log: one line per call, the function name, the port and the other
// arguments: a buffer as "buf", a length by the value it holds on entry, a file
// name as it is, a null pointer as "null".

#include "samplecards.h"
#include "scenario.h"
#include "sdtapientries.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>
#include <QtEndian>

#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>

#if defined(_WIN32)
#define DESK_EXPORT extern "C" __declspec(dllexport)
#else
#define DESK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifndef DESK_SECTION
#error DESK_SECTION names the scenario section
#endif

namespace {
constexpr int Success = SdtApi::Success;
constexpr int PortNotOpen = 1;
constexpr int NullArgument = 17;
constexpr int NoCardFound = 128;
constexpr int NoCardSelected = 129;
constexpr int ReadFailed = 65;
constexpr int NothingNew = 145;

struct PortState {
    bool selected = false;
    bool cardRead = false;
};

std::mutex mutex;
std::map<int, PortState> openPorts;

QJsonObject section() {
    return CardKit::scenarioSection(QStringLiteral(DESK_SECTION));
}

int setting(const char* key, int fallback) {
    return section().value(QLatin1String(key)).toInt(fallback);
}

bool noCard() {
    return CardKit::scenario().value("noCard").toBool(false);
}

QString buf(const void* pointer) {
    return pointer ? QStringLiteral("buf") : QStringLiteral("null");
}
QString len(const unsigned int* length) {
    return length ? QString::number(*length) : QStringLiteral("null");
}

void record(const char* function, int port, const QStringList& arguments = {}) {
    QStringList line{QString::fromLatin1(function), QString::number(port)};
    line += arguments;
    CardKit::recordCall(line.join(' '));
}

PortState* portState(int port) {
    const auto it = openPorts.find(port);
    return it == openPorts.end() ? nullptr : &it->second;
}

QByteArray rawSamId() {
    const QJsonArray defaults{21, 1, 20261217, 3, 1234567890};
    const QJsonArray fields = section().value("samId").toArray(defaults);
    QByteArray raw(SdtApi::SamIdBytes, '\0');
    auto* out = reinterpret_cast<uchar*>(raw.data());
    qToLittleEndian<quint16>(quint16(fields.at(0).toDouble()), out);
    qToLittleEndian<quint16>(quint16(fields.at(1).toDouble()), out + 2);
    qToLittleEndian<quint32>(quint32(fields.at(2).toDouble()), out + 4);
    qToLittleEndian<quint32>(quint32(fields.at(3).toDouble()), out + 8);
    qToLittleEndian<quint32>(quint32(fields.at(4).toDouble()), out + 12);
    return raw;
}

QString samIdText() {
    const QString text = section().value("samIdText").toString();
    if (!text.isEmpty())
        return text;
    const QByteArray raw = rawSamId();
    const auto* in = reinterpret_cast<const uchar*>(raw.constData());
    const QChar zero('0');
    return QStringLiteral("%1.%2-%3-%4-%5")
        .arg(qFromLittleEndian<quint16>(in), 2, 10, zero)
        .arg(qFromLittleEndian<quint16>(in + 2), 2, 10, zero)
        .arg(qFromLittleEndian<quint32>(in + 4))
        .arg(qFromLittleEndian<quint32>(in + 8), 10, 10, zero)
        .arg(qFromLittleEndian<quint32>(in + 12), 10, 10, zero);
}

// The card's data as the reader delivers it.
struct CardData {
    QByteArray text;
    QByteArray photo;
    QByteArray fingerprint;
};

CardData cardData() {
    const CardKit::SampleCard& card = CardKit::scenarioCard();
    return {CardKit::textBlock(card), CardKit::wltPhoto(card), CardKit::fingerprint(card)};
}

void deliver(const QByteArray& data, unsigned char* buffer, unsigned int* length) {
    std::memcpy(buffer, data.constData(), size_t(data.size()));
    *length = unsigned(data.size());
}

// Shared gate of the base-message reads: the port must be open and a card
// selected. Returns 0 to go on, else the result to give.
int readGate(int port) {
    const PortState* state = portState(port);
    if (!state)
        return PortNotOpen;
    if (!state->selected || noCard())
        return ReadFailed;
    return 0;
}

void markRead(int port, int result) {
    if (result == Success || result == SdtApi::FingerprintAuthFailed)
        portState(port)->cardRead = true;
}
} // namespace

DESK_EXPORT int SDTAPI_CALL SDT_OpenPort(int port) {
    std::lock_guard<std::mutex> lock(mutex);
    record("SDT_OpenPort", port);
    const QJsonValue ports = section().value("ports");
    // (Qt 5 hands out the default for an empty array: ask isArray first.)
    const QJsonArray openable = ports.isArray() ? ports.toArray() : QJsonArray{1001};
    if (!openable.contains(port))
        return section().value("openFailures").toObject().value(QString::number(port)).toInt(1);
    openPorts[port] = PortState();
    return Success;
}

DESK_EXPORT int SDTAPI_CALL SDT_ClosePort(int port) {
    std::lock_guard<std::mutex> lock(mutex);
    record("SDT_ClosePort", port);
    return openPorts.erase(port) ? Success : PortNotOpen;
}

DESK_EXPORT int SDTAPI_CALL SDT_GetSAMStatus(int port, int mode) {
    std::lock_guard<std::mutex> lock(mutex);
    record("SDT_GetSAMStatus", port, {QString::number(mode)});
    return portState(port) ? setting("samStatus", Success) : PortNotOpen;
}

DESK_EXPORT int SDTAPI_CALL SDT_GetSAMIDToStr(int port, char* samIdTextBuffer, int mode) {
    std::lock_guard<std::mutex> lock(mutex);
    record("SDT_GetSAMIDToStr", port, {buf(samIdTextBuffer), QString::number(mode)});
    if (!portState(port))
        return PortNotOpen;
    if (!samIdTextBuffer)
        return NullArgument;
    const int result = setting("samIdTextResult", Success);
    if (result == Success) {
        const QByteArray text = samIdText().toLocal8Bit();
        const int size = SdtApi::SamIdTextBytes;
        std::memset(samIdTextBuffer, 0, size);
        std::memcpy(samIdTextBuffer, text.constData(), size_t(qMin(text.size(), size)));
    }
    return result;
}

DESK_EXPORT int SDTAPI_CALL SDT_StartFindIDCard(int port, unsigned char* manageInfo, int mode) {
    std::lock_guard<std::mutex> lock(mutex);
    record("SDT_StartFindIDCard", port, {buf(manageInfo), QString::number(mode)});
    const PortState* state = portState(port);
    if (!state)
        return PortNotOpen;
    if (!manageInfo)
        return NullArgument;
    if (noCard())
        return NoCardFound;
    std::memset(manageInfo, 0, SdtApi::FindInfoBytes);
    return state->cardRead ? setting("findAfterRead", NoCardFound)
                           : setting("findResult", SdtApi::CardFound);
}

DESK_EXPORT int SDTAPI_CALL SDT_SelectIDCard(int port, unsigned char* manageInfo, int mode) {
    std::lock_guard<std::mutex> lock(mutex);
    record("SDT_SelectIDCard", port, {buf(manageInfo), QString::number(mode)});
    PortState* state = portState(port);
    if (!state)
        return PortNotOpen;
    if (!manageInfo)
        return NullArgument;
    const int result = noCard() ? NoCardSelected : setting("selectResult", Success);
    state->selected = result == Success;
    if (state->selected)
        std::memset(manageInfo, 0, SdtApi::SelectInfoBytes);
    return result;
}

DESK_EXPORT int SDTAPI_CALL SDT_ReadBaseMsg(int port, unsigned char* text, unsigned int* textLength,
                                            unsigned char* photo, unsigned int* photoLength,
                                            int mode) {
    std::lock_guard<std::mutex> lock(mutex);
    record("SDT_ReadBaseMsg", port,
           {buf(text), len(textLength), buf(photo), len(photoLength), QString::number(mode)});
    if (const int refused = readGate(port))
        return refused;
    if (!text || !textLength || !photo || !photoLength)
        return NullArgument;
    const int result = setting("baseResult", Success);
    if (result == Success) {
        const CardData card = cardData();
        deliver(card.text, text, textLength);
        deliver(card.photo, photo, photoLength);
    }
    markRead(port, result);
    return result;
}

DESK_EXPORT int SDTAPI_CALL SDT_ReadBaseFPMsg(int port, unsigned char* text,
                                              unsigned int* textLength, unsigned char* photo,
                                              unsigned int* photoLength, unsigned char* fingerprint,
                                              unsigned int* fingerprintLength, int mode) {
    std::lock_guard<std::mutex> lock(mutex);
    record("SDT_ReadBaseFPMsg", port,
           {buf(text), len(textLength), buf(photo), len(photoLength), buf(fingerprint),
            len(fingerprintLength), QString::number(mode)});
    if (const int refused = readGate(port))
        return refused;
    if (!text || !textLength || !photo || !photoLength || !fingerprint || !fingerprintLength)
        return NullArgument;
    const int result = setting("fpResult", Success);
    *textLength = *photoLength = *fingerprintLength = 0;
    if (result == Success || result == SdtApi::FingerprintAuthFailed) {
        const CardData card = cardData();
        deliver(card.text, text, textLength);
        deliver(card.photo, photo, photoLength);
        if (result == Success)
            deliver(card.fingerprint, fingerprint, fingerprintLength);
    }
    markRead(port, result);
    return result;
}

DESK_EXPORT int SDTAPI_CALL SDT_ReadNewAppMsg(int port, unsigned char* appMsg, unsigned int* length,
                                              int mode) {
    std::lock_guard<std::mutex> lock(mutex);
    record("SDT_ReadNewAppMsg", port, {buf(appMsg), len(length), QString::number(mode)});
    if (!portState(port))
        return PortNotOpen;
    if (!appMsg || !length)
        return NullArgument;
    *length = 0;
    return NothingNew;
}

static_assert(std::is_same<decltype(&SDT_OpenPort), SdtApi::OpenPortFn>::value, "");
static_assert(std::is_same<decltype(&SDT_ClosePort), SdtApi::ClosePortFn>::value, "");
static_assert(std::is_same<decltype(&SDT_GetSAMStatus), SdtApi::GetSAMStatusFn>::value, "");
static_assert(std::is_same<decltype(&SDT_GetSAMIDToStr), SdtApi::GetSAMIDToStrFn>::value, "");
static_assert(std::is_same<decltype(&SDT_StartFindIDCard), SdtApi::StartFindIDCardFn>::value, "");
static_assert(std::is_same<decltype(&SDT_SelectIDCard), SdtApi::SelectIDCardFn>::value, "");
static_assert(std::is_same<decltype(&SDT_ReadBaseMsg), SdtApi::ReadBaseMsgFn>::value, "");
static_assert(std::is_same<decltype(&SDT_ReadBaseFPMsg), SdtApi::ReadBaseFPMsgFn>::value, "");
static_assert(std::is_same<decltype(&SDT_ReadNewAppMsg), SdtApi::ReadNewAppMsgFn>::value, "");

#if DESK_FULL_API
// Entry points of the sdtapi build only.

namespace {
QString file(const char* name) {
    return name ? QString::fromLocal8Bit(name) : QStringLiteral("null");
}

bool omitted(const char* name) {
    const QString fileName = QFileInfo(QString::fromLocal8Bit(name)).fileName();
    return section().value("omitFiles").toArray().contains(fileName);
}

void deliver(const QByteArray& data, const char* name, unsigned int* length) {
    *length = 0;
    if (omitted(name))
        return;
    QFile out(QString::fromLocal8Bit(name));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(data) == data.size())
        *length = unsigned(data.size());
}

} // namespace

DESK_EXPORT int SDTAPI_CALL SDT_GetSAMID(int port, unsigned char* samId, int mode) {
    std::lock_guard<std::mutex> lock(mutex);
    record("SDT_GetSAMID", port, {buf(samId), QString::number(mode)});
    if (!portState(port))
        return PortNotOpen;
    if (!samId)
        return NullArgument;
    const int result = setting("samIdResult", Success);
    if (result == Success) {
        const QByteArray raw = rawSamId();
        std::memcpy(samId, raw.constData(), size_t(raw.size()));
    }
    return result;
}

DESK_EXPORT int SDTAPI_CALL SDT_ReadBaseMsgToFile(int port, char* textFile,
                                                  unsigned int* textLength, char* photoFile,
                                                  unsigned int* photoLength, int mode) {
    std::lock_guard<std::mutex> lock(mutex);
    record("SDT_ReadBaseMsgToFile", port,
           {file(textFile), len(textLength), file(photoFile), len(photoLength),
            QString::number(mode)});
    if (const int refused = readGate(port))
        return refused;
    if (!textFile || !textLength || !photoFile || !photoLength)
        return NullArgument;
    const int result = setting("baseResult", Success);
    if (result == Success) {
        const CardData card = cardData();
        deliver(card.text, textFile, textLength);
        deliver(card.photo, photoFile, photoLength);
    }
    markRead(port, result);
    return result;
}

DESK_EXPORT int SDTAPI_CALL SDT_ReadBaseFPMsgToFile(int port, char* textFile,
                                                    unsigned int* textLength, char* photoFile,
                                                    unsigned int* photoLength,
                                                    char* fingerprintFile,
                                                    unsigned int* fingerprintLength, int mode) {
    std::lock_guard<std::mutex> lock(mutex);
    record("SDT_ReadBaseFPMsgToFile", port,
           {file(textFile), len(textLength), file(photoFile), len(photoLength),
            file(fingerprintFile), len(fingerprintLength), QString::number(mode)});
    if (const int refused = readGate(port))
        return refused;
    if (!textFile || !textLength || !photoFile || !photoLength || !fingerprintFile ||
        !fingerprintLength)
        return NullArgument;
    const int result = setting("fpResult", Success);
    if (result == Success || result == SdtApi::FingerprintAuthFailed) {
        const CardData card = cardData();
        deliver(card.text, textFile, textLength);
        deliver(card.photo, photoFile, photoLength);
        if (result == Success)
            deliver(card.fingerprint, fingerprintFile, fingerprintLength);
    }
    markRead(port, result);
    return result;
}

static_assert(std::is_same<decltype(&SDT_GetSAMID), SdtApi::GetSAMIDFn>::value, "");
static_assert(std::is_same<decltype(&SDT_ReadBaseMsgToFile), SdtApi::ReadBaseMsgToFileFn>::value,
              "");
static_assert(
    std::is_same<decltype(&SDT_ReadBaseFPMsgToFile), SdtApi::ReadBaseFPMsgToFileFn>::value, "");
#endif
