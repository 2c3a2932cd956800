/*
 * Opens a desk reader through the sdtapi library and reads a card either into memory or by way of
 * files in the temporary directory. The library's entry points sit in one process-wide table
 * filled at construction, and each operation tests the entries it needs. The JSON form of
 * openDevice sets the port, continueRead and saveFile; a port that opens is recorded and used by
 * the later calls. readCard clears the record, reads the SAM identifier, finds and selects the
 * card, then hands text and photo from the chosen route to parseBaseInfo.
 */
#include "vr7400readersdt.h"
#include "openparam.h"
#include "readerlog.h"
#include "vr7400api.h"

#include "sdtapientries.h"
#include "sdtlibraries.h"
#include "sdtports.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QtEndian>

namespace {
// Shared by every instance and rebound by every construction.
struct SdtEntries {
    SdtApi::ReadBaseFPMsgFn readBaseFPMsg = nullptr;
    SdtApi::OpenPortFn openPort = nullptr;
    SdtApi::ClosePortFn closePort = nullptr;
    SdtApi::GetSAMStatusFn getSAMStatus = nullptr;
    SdtApi::GetSAMIDToStrFn getSAMIDToStr = nullptr;
    SdtApi::GetSAMIDFn getSAMID = nullptr;
    SdtApi::StartFindIDCardFn startFindIDCard = nullptr;
    SdtApi::SelectIDCardFn selectIDCard = nullptr;
    SdtApi::ReadBaseMsgFn readBaseMsg = nullptr;
    SdtApi::ReadNewAppMsgFn readNewAppMsg = nullptr;
    SdtApi::ReadBaseMsgToFileFn readBaseMsgToFile = nullptr;
    SdtApi::ReadBaseFPMsgToFileFn readBaseFPMsgToFile = nullptr;
} sdt;

// The names are fixed, so each read in file mode uses the same three paths and has to remove the
// old files first.
constexpr const char* TextFileName = "wz.txt";
constexpr const char* PhotoFileName = "zp.wlt";
constexpr const char* FingerprintFileName = "fp.dat";

// A failed load leaves the shared table unchanged. After a successful load each missing export is
// null on its own, so it disables only the operations that need it.
void bindSdtApi() {
    const QString path = SdtLibraries::path(SdtLibraries::Library::Sdt);
    qCDebug(readerLog).nospace().noquote() << "resolve sdtapi functions " << path;
    QLibrary* library = SdtLibraries::load(SdtLibraries::Library::Sdt);
    if (!library) {
        qCCritical(readerLog).nospace().noquote() << "sdtLib load error";
        return;
    }
    using SdtLibraries::bind;
    bind(library, "SDT_ReadBaseFPMsg", sdt.readBaseFPMsg);
    bind(library, "SDT_OpenPort", sdt.openPort);
    bind(library, "SDT_ClosePort", sdt.closePort);
    bind(library, "SDT_GetSAMStatus", sdt.getSAMStatus);
    bind(library, "SDT_GetSAMIDToStr", sdt.getSAMIDToStr);
    bind(library, "SDT_GetSAMID", sdt.getSAMID);
    bind(library, "SDT_StartFindIDCard", sdt.startFindIDCard);
    bind(library, "SDT_SelectIDCard", sdt.selectIDCard);
    bind(library, "SDT_ReadBaseMsg", sdt.readBaseMsg);
    bind(library, "SDT_ReadNewAppMsg", sdt.readNewAppMsg);
    bind(library, "SDT_ReadBaseMsgToFile", sdt.readBaseMsgToFile);
    bind(library, "SDT_ReadBaseFPMsgToFile", sdt.readBaseFPMsgToFile);
}

// 16 bytes of little-endian fields: u16 "." u16 "-" u32 "-" u32 "-" u32, the
// widths being minimums.
QString formatSamId(const unsigned char* raw) {
    const QChar zero('0');
    // Each arg call fills the lowest-numbered marker left, so the calls must stay in field order.
    // Bytes 05 00, 03 00, D2 04 00 00, 2A 00 00 00, 40 E2 01 00 give
    // "05.03-1234-0000000042-0000123456".
    return QStringLiteral("%1.%2-%3-%4-%5")
        .arg(qFromLittleEndian<quint16>(raw), 2, 10, zero)
        .arg(qFromLittleEndian<quint16>(raw + 2), 2, 10, zero)
        .arg(qFromLittleEndian<quint32>(raw + 4))
        .arg(qFromLittleEndian<quint32>(raw + 8), 10, 10, zero)
        .arg(qFromLittleEndian<quint32>(raw + 12), 10, 10, zero);
}

QString tempFile(const char* name) {
    return QDir::toNativeSeparators(QDir::temp().absoluteFilePath(QString::fromLatin1(name)));
}
} // namespace

VR7400ReaderSdt::VR7400ReaderSdt(QObject* parent)
    : VR7400Reader(parent), continueRead(1), saveFile(0) {
    qCDebug(readerLog).nospace().noquote() << "constrcut VR7400ReaderSdt";
    bindSdtApi();
}

VR7400ReaderSdt::~VR7400ReaderSdt() {
    qCDebug(readerLog).nospace().noquote() << "distruct VR7400ReaderSdt";
    // The base part still exists here, so the recorded port can be read.
    if (sdt.closePort)
        sdt.closePort(getOpenedPort());
}

int VR7400ReaderSdt::openDevice(const QString& param) {
    qCDebug(readerLog).nospace().noquote()
        << "VR7400ReaderSdt::openDevice " << loggableOpenParam(param);
    QJsonObject object;
    // Rejected JSON leaves the port, continueRead and saveFile as they were.
    if (!parseOpenParam(param, &object))
        return VR7400_ERR_PARAMETER;
    const int port = object.value("port").toInt(0);
    // Set before the port is opened, so both switches take effect even if the open fails. A key
    // left out puts its default back rather than keeping the last value.
    continueRead = object.value("continueRead").toInt(1);
    saveFile = object.value("saveFile").toInt(0);
    return openDevice(port);
}

int VR7400ReaderSdt::openDevice(int port) {
    if (!sdt.openPort)
        return VR7400_ERR_UNSUPPORTED;

    // search passes in only ports from the two ranges, so the nested call ends in openPort and
    // cannot start another search. A failed search returns the answer of the last port tried: 16
    // for -1 and -3, 1016 for -2.
    const auto open = [this](int candidate) { return openDevice(candidate); };
    // USB first: desk readers are mostly attached there.
    if (port == -1)
        return SdtPorts::search({SdtPorts::Usb, SdtPorts::Serial}, open);
    if (port == -2)
        return SdtPorts::search({SdtPorts::Usb}, open);
    if (port == -3)
        return SdtPorts::search({SdtPorts::Serial}, open);
    if (port == 0)
        return reopenRecordedPort();
    if (SdtPorts::Serial.contains(port))
        return openPort(port, "open serial port success ");
    if (SdtPorts::Usb.contains(port)) {
        qCDebug(readerLog).nospace().noquote() << "open sdt usb device " << port;
        return openPort(port, "open usb  port success ");
    }
    // Reached by numbers outside both ranges, such as 17, 1017 or -4; the library is not called
    // for them.
    qCWarning(readerLog).nospace().noquote() << "port number error";
    return VR7400_ERR_PARAMETER;
}

// Turns the library's success code into 0, which search takes as its sign to stop. The port is
// recorded only after it opened, so during a search the record changes once at most, and a failure
// keeps the old one.
int VR7400ReaderSdt::openPort(int port, const char* successLine) {
    const int result = sdt.openPort(port);
    if (result != SdtApi::Success)
        return result;
    setOpenedPort(port);
    qCDebug(readerLog).nospace().noquote() << successLine << port;
    return 0;
}

// closeDevice does not clear the recorded port, so this can open it again after a close.
int VR7400ReaderSdt::reopenRecordedPort() {
    const int port = getOpenedPort();
    const int result = sdt.openPort(port);
    if (result != SdtApi::Success)
        return result;
    qCDebug(readerLog).nospace().noquote() << "open sdt port success " << port;
    return 0;
}

int VR7400ReaderSdt::closeDevice() {
    return SdtLibraries::closePort(sdt.closePort, getOpenedPort());
}

int VR7400ReaderSdt::getDeviceStatus() {
    return SdtLibraries::samStatus(sdt.getSAMStatus, getOpenedPort());
}

// Hands back the library's own result: a found card is 159, not 0, so callers have to compare with
// CardFound.
int VR7400ReaderSdt::findCard() {
    if (!sdt.startFindIDCard)
        return VR7400_ERR_UNSUPPORTED;
    unsigned char manageInfo[SdtApi::FindInfoBytes] = {};
    return sdt.startFindIDCard(getOpenedPort(), manageInfo, 0);
}

int VR7400ReaderSdt::readSamID() {
    if (!sdt.getSAMID)
        return VR7400_ERR_UNSUPPORTED;
    unsigned char raw[SdtApi::SamIdBytes] = {};
    const int result = sdt.getSAMID(getOpenedPort(), raw, 0);
    if (result != SdtApi::Success) {
        qCWarning(readerLog).nospace().noquote() << tr("get sam id error ") << result;
        return result;
    }
    const QString full = formatSamId(raw);
    setFullSamIdStr(full);
    // The last field is padded to ten digits and a 32-bit number has no more than ten (4294967295
    // at most), so this takes exactly that field: 123456 gives 0000123456.
    setCardReaderId(full.right(10));
    qCDebug(readerLog).nospace().noquote() << "card reader id " << getCardReaderId();
    return 0;
}

int VR7400ReaderSdt::readCard() {
    // Only the combined read with fingerprint is required up front, in the form saveFile asks for.
    // The plain read it may fall back on is tested when it is needed.
    const bool canRead =
        saveFile ? sdt.readBaseFPMsgToFile != nullptr : sdt.readBaseFPMsg != nullptr;
    if (!sdt.startFindIDCard || !sdt.selectIDCard || !canRead)
        return VR7400_ERR_UNSUPPORTED;

    // Comes after the check above, so an unsupported call leaves the record alone.
    ClearProperties();
    readSamID(); // the identifier is a bonus: a read goes on without it

    const int port = getOpenedPort();
    unsigned char findInfo[SdtApi::FindInfoBytes] = {};
    const int found = sdt.startFindIDCard(port, findInfo, 0);
    if (found != SdtApi::CardFound) {
        qCWarning(readerLog).nospace().noquote() << tr("find id card error ") << found << " ! "
                                                 << tr("no id card or id card has already read ");
        // A card that was read already is not "found" again, yet can still
        // be selected and read.
        if (!continueRead)
            return VR7400_ERR_NO_CARD;
    }

    unsigned char selectInfo[SdtApi::SelectInfoBytes] = {};
    const int selected = sdt.selectIDCard(port, selectInfo, 0);
    if (selected != SdtApi::Success) {
        qCWarning(readerLog).nospace().noquote() << tr("select id card error ") << selected;
        if (!continueRead)
            return selected;
    }

    QByteArray text;
    QByteArray photo;
    const int result = readBaseMsg(text, photo);
    // readBaseMsg passes the library's success code through unchanged, so that code has to be
    // accepted beside 0.
    if (result != 0 && result != SdtApi::Success)
        return result; // 55 included: a card that failed authentication is not shown
    parseBaseInfo(text, photo);
    return 0;
}

// Both routes can fill text and photo and still return 55, so the result must be checked before
// the data is used.
int VR7400ReaderSdt::readBaseMsg(QByteArray& text, QByteArray& photo) {
    return saveFile ? readBaseMsgFromFiles(text, photo) : readBaseMsgToMemory(text, photo);
}

// Appends to text and photo, so they must come in empty, as readCard passes them. An early error
// return leaves both untouched.
int VR7400ReaderSdt::readBaseMsgToMemory(QByteArray& text, QByteArray& photo) {
    if (!sdt.readBaseFPMsg)
        return VR7400_ERR_UNSUPPORTED;
    const int port = getOpenedPort();
    unsigned char textBuffer[SdtApi::TextBytes] = {};
    unsigned char photoBuffer[SdtApi::PhotoBytes] = {};
    unsigned char fingerprintBuffer[SdtApi::FingerprintBytes] = {};
    unsigned int textLength = 0;
    unsigned int photoLength = 0;
    unsigned int fingerprintLength = 0;

    int result = sdt.readBaseFPMsg(port, textBuffer, &textLength, photoBuffer, &photoLength,
                                   fingerprintBuffer, &fingerprintLength, 0);
    // 33 leads to a second, plain read without the fingerprint. 55 keeps the data but stays the
    // result, and a code not listed ends the read.
    switch (result) {
    case SdtApi::Success:
        qCDebug(readerLog).nospace().noquote()
            << "read ReadBaseFPMsg success ,fp length is " << fingerprintLength;
        break;
    case SdtApi::NoFingerprintRead:
        if (!sdt.readBaseMsg)
            return VR7400_ERR_UNSUPPORTED;
        // The first call may have written lengths; clearing them keeps those from being taken for
        // the second call's.
        textLength = 0;
        photoLength = 0;
        result = sdt.readBaseMsg(port, textBuffer, &textLength, photoBuffer, &photoLength, 0);
        if (result != SdtApi::Success) {
            qCDebug(readerLog).nospace().noquote() << "read base msg error " << result;
            return result;
        }
        break;
    case SdtApi::FingerprintAuthFailed:
        qCDebug(readerLog).nospace().noquote() << "fp msg authentication error ";
        break;
    default:
        qCDebug(readerLog).nospace().noquote() << "read base msg error " << result;
        return result;
    }
    // Lengths are cut to the buffer sizes: a reported photo length of 2000 yields 1024 bytes.
    text.append(SdtLibraries::received(textBuffer, textLength, SdtApi::TextBytes));
    photo.append(SdtLibraries::received(photoBuffer, photoLength, SdtApi::PhotoBytes));
    return result;
}

// Lets the library write the card data to files and reads them back, replacing text and photo
// rather than appending. A text file that cannot be opened fails the read; without the photo file
// the read goes on and photo stays as the caller passed it.
int VR7400ReaderSdt::readBaseMsgFromFiles(QByteArray& text, QByteArray& photo) {
    if (!sdt.readBaseFPMsgToFile)
        return VR7400_ERR_UNSUPPORTED;
    const int port = getOpenedPort();
    const QString textPath = tempFile(TextFileName);
    const QString photoPath = tempFile(PhotoFileName);
    const QString fingerprintPath = tempFile(FingerprintFileName);
    // Files of the previous card must not pass for this one's when the
    // library leaves one unwritten.
    for (const QString& path : {textPath, photoPath, fingerprintPath})
        QFile::remove(path);

    // The entries take writable char pointers, hence named byte arrays that live through both
    // calls.
    QByteArray textName = textPath.toLocal8Bit();
    QByteArray photoName = photoPath.toLocal8Bit();
    QByteArray fingerprintName = fingerprintPath.toLocal8Bit();
    // Each length goes in as the byte count of its path, 11 for /tmp/wz.txt, and may come back
    // changed.
    unsigned int textLength = unsigned(textName.size());
    unsigned int photoLength = unsigned(photoName.size());
    unsigned int fingerprintLength = unsigned(fingerprintName.size());
    qCDebug(readerLog).nospace().noquote() << "ch path " << textPath;

    int result =
        sdt.readBaseFPMsgToFile(port, textName.data(), &textLength, photoName.data(), &photoLength,
                                fingerprintName.data(), &fingerprintLength, 0);
    switch (result) {
    case SdtApi::Success:
        qCDebug(readerLog).nospace().noquote()
            << "read SDT_ReadBaseFPMsgToFile success ,fp length is " << fingerprintLength
            << " ph len " << photoLength;
        break;
    case SdtApi::NoFingerprintRead:
        qCDebug(readerLog).nospace().noquote() << "SDT_ReadBaseMsgToFile ";
        if (!sdt.readBaseMsgToFile)
            return VR7400_ERR_UNSUPPORTED;
        // Set again because the first call may have overwritten them.
        textLength = unsigned(textName.size());
        photoLength = unsigned(photoName.size());
        result = sdt.readBaseMsgToFile(port, textName.data(), &textLength, photoName.data(),
                                       &photoLength, 0);
        if (result != SdtApi::Success) {
            qCDebug(readerLog).nospace().noquote() << "read base msg error " << result;
            return result;
        }
        break;
    case SdtApi::FingerprintAuthFailed:
        qCDebug(readerLog).nospace().noquote() << "fp msg authentication error ";
        break;
    default:
        qCDebug(readerLog).nospace().noquote() << "read fp base msg to file error " << result;
        return result;
    }

    QFile textFile(textPath);
    if (!textFile.open(QIODevice::ReadOnly)) {
        qCWarning(readerLog).nospace().noquote() << "open wz file error " << textPath;
        return VR7400_ERR_FILE;
    }
    text = textFile.readAll();
    QFile photoFile(photoPath);
    if (photoFile.open(QIODevice::ReadOnly))
        photo = photoFile.readAll();
    else
        qCWarning(readerLog).nospace().noquote() << "open ph file error";
    return result;
}
