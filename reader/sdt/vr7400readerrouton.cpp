/*
 * Drives a desk reader through function pointers resolved from the jlsdtapi library at
 * construction. The pointers sit in one process-wide table, to which each instance adds its own
 * recorded port and continueRead. openDevice records a port once the library has opened it;
 * closing, the status query, reading and the destructor then work on that port. readCard asks for
 * the SAM identifier, finds, selects and reads the card, and passes the bytes to parseBaseInfo.
 */
#include "vr7400readerrouton.h"
#include "openparam.h"
#include "readerlog.h"
#include "vr7400api.h"

#include "sdtapientries.h"
#include "sdtlibraries.h"
#include "sdtports.h"

#include <QDebug>
#include <QJsonObject>

namespace {
// Shared by every instance and rebound by every construction.
struct RoutonEntries {
    SdtApi::ReadBaseFPMsgFn readBaseFPMsg = nullptr;
    SdtApi::OpenPortFn openPort = nullptr;
    SdtApi::ClosePortFn closePort = nullptr;
    SdtApi::GetSAMStatusFn getSAMStatus = nullptr;
    SdtApi::GetSAMIDToStrFn getSAMIDToStr = nullptr;
    SdtApi::StartFindIDCardFn startFindIDCard = nullptr;
    SdtApi::SelectIDCardFn selectIDCard = nullptr;
    SdtApi::ReadBaseMsgFn readBaseMsg = nullptr;
    SdtApi::ReadNewAppMsgFn readNewAppMsg = nullptr;
} routon;

// The path is only logged here; load works it out again. When loading fails the table stays as it
// was, which is all null if no earlier construction succeeded.
void bindRoutonApi() {
    const QString path = SdtLibraries::path(SdtLibraries::Library::Routon);
    qCDebug(readerLog).nospace().noquote() << "resolve jlsdtapi functions " << path;
    QLibrary* library = SdtLibraries::load(SdtLibraries::Library::Routon);
    if (!library) {
        qCCritical(readerLog).nospace().noquote() << "routon sdtLib load error";
        return;
    }
    using SdtLibraries::bind;
    // bind casts each address to the type of the field it is given, so the compiler cannot notice
    // a name paired with the wrong field. A name the library lacks leaves its field null.
    bind(library, "SDT_ReadBaseFPMsg", routon.readBaseFPMsg);
    bind(library, "SDT_OpenPort", routon.openPort);
    bind(library, "SDT_ClosePort", routon.closePort);
    bind(library, "SDT_GetSAMStatus", routon.getSAMStatus);
    bind(library, "SDT_GetSAMIDToStr", routon.getSAMIDToStr);
    bind(library, "SDT_StartFindIDCard", routon.startFindIDCard);
    bind(library, "SDT_SelectIDCard", routon.selectIDCard);
    bind(library, "SDT_ReadBaseMsg", routon.readBaseMsg);
    bind(library, "SDT_ReadNewAppMsg", routon.readNewAppMsg);
}

} // namespace

VR7400ReaderRouton::VR7400ReaderRouton(int continueRead, QObject* parent)
    : VR7400Reader(parent), continueRead(continueRead) {
    bindRoutonApi();
}

VR7400ReaderRouton::~VR7400ReaderRouton() {
    // The base part still exists at this point, so the recorded port can be read. The entry is
    // null when the library never loaded.
    if (routon.closePort)
        routon.closePort(getOpenedPort());
}

int VR7400ReaderRouton::openDevice(const QString& param) {
    qCDebug(readerLog).nospace().noquote()
        << "VR7400ReaderRouton::openDevice " << loggableOpenParam(param);
    QJsonObject object;
    if (!parseOpenParam(param, &object))
        return VR7400_ERR_PARAMETER;
    // A port that is missing or not a whole number becomes 0: {"port":"1001"} holds a string and
    // so reopens the recorded port.
    return openDevice(object.value("port").toInt(0));
}

int VR7400ReaderRouton::openDevice(int port) {
    if (!routon.openPort)
        return VR7400_ERR_UNSUPPORTED;

    // Candidates run from 1001 to 1016, then from 1 to 16, so the nested calls never come back to
    // -1 or 0. A failed search gives one general code instead of the last port's answer.
    if (port == -1) {
        const int result =
            SdtPorts::search({SdtPorts::Usb, SdtPorts::Serial},
                             [this](int candidate) { return openDevice(candidate); });
        return result == 0 ? 0 : VR7400_ERR_OPEN_PORT;
    }
    if (port == 0) {
        const int recorded = getOpenedPort();
        if (routon.openPort(recorded) != SdtApi::Success)
            return VR7400_ERR_OPEN_PORT;
        qCDebug(readerLog).nospace().noquote() << "open port success " << recorded;
        return 0;
    }
    const int result = routon.openPort(port);
    if (result != SdtApi::Success) {
        qCDebug(readerLog).nospace().noquote() << "open port error " << result;
        return result;
    }
    // Recorded only after success, so a failed attempt leaves the earlier port in place for
    // closeDevice and for port 0.
    setOpenedPort(port);
    qCDebug(readerLog).nospace().noquote() << "open port success " << port;
    return 0;
}

int VR7400ReaderRouton::closeDevice() {
    return SdtLibraries::closePort(routon.closePort, getOpenedPort());
}

int VR7400ReaderRouton::getDeviceStatus() {
    return SdtLibraries::samStatus(routon.getSAMStatus, getOpenedPort());
}

int VR7400ReaderRouton::readCard() {
    if (!routon.getSAMIDToStr || !routon.startFindIDCard || !routon.selectIDCard ||
        !routon.readBaseMsg)
        return VR7400_ERR_UNSUPPORTED;

    // The record is not cleared: a failed read leaves the previous card.
    const int port = getOpenedPort();
    char samIdText[SdtApi::SamIdTextBytes] = {};
    const int samResult = routon.getSAMIDToStr(port, samIdText, 0);
    // Without an identifier the read ends here, even with continueRead set.
    if (samResult != SdtApi::Success) {
        qCWarning(readerLog).nospace().noquote() << tr("get sam id error ") << samResult;
        return samResult;
    }
    // qstrnlen stops at 40 bytes should the library write no ending zero.
    const QString samId =
        QString::fromLocal8Bit(samIdText, int(qstrnlen(samIdText, sizeof samIdText)));
    setCardReaderId(samId.right(10));
    qCDebug(readerLog).nospace().noquote() << "card reader id " << getCardReaderId();

    unsigned char findInfo[SdtApi::FindInfoBytes] = {};
    // With continueRead nonzero, a failed find or select is only logged and the final read decides
    // the result.
    const int found = routon.startFindIDCard(port, findInfo, 0);
    if (found != SdtApi::CardFound) {
        qCWarning(readerLog).nospace().noquote() << tr("find id card error ") << found << " ! "
                                                 << tr("no id card or id card has already read ");
        if (!continueRead)
            return VR7400_ERR_NO_CARD;
    }

    unsigned char selectInfo[SdtApi::SelectInfoBytes] = {};
    const int selected = routon.selectIDCard(port, selectInfo, 0);
    if (selected != SdtApi::Success) {
        qCWarning(readerLog).nospace().noquote() << tr("select id card error ") << selected;
        if (!continueRead)
            return selected;
    }

    unsigned char textBuffer[SdtApi::TextBytes] = {};
    unsigned char photoBuffer[SdtApi::PhotoBytes] = {};
    unsigned int textLength = 0;
    unsigned int photoLength = 0;
    const int result =
        routon.readBaseMsg(port, textBuffer, &textLength, photoBuffer, &photoLength, 0);
    if (result != SdtApi::Success) {
        qCDebug(readerLog).nospace().noquote() << "read base msg error " << result;
        return result;
    }
    // received cuts a reported length down to the buffer: 300 bytes of text would become 256.
    return parseBaseInfo(SdtLibraries::received(textBuffer, textLength, SdtApi::TextBytes),
                         SdtLibraries::received(photoBuffer, photoLength, SdtApi::PhotoBytes));
}
