#include "vr7400api.h"
#include "readerlog.h"

#include "filereader.h"
#include "jsontext.h"
#include "openparam.h"
#include "photofile.h"
#include "sharedidcardreader.h"
#include "vr7400hidreader.h"
#include "vr7400reader.h"
#include "vr7400readerrouton.h"
#include "vr7400readersdt.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
VR7400Reader* currentReader = nullptr;

// The application object the library creates for hosts without Qt; it
// outlives every reader, so its argument count lives as long as it does.
int appArgc = 0;

// One call at a time: the five functions share the current reader, whatever thread calls
// them; a second caller waits. A call from inside another on the same thread (a slot run by a
// reader's nested event loop) would wait for itself, so it is refused with 179 instead.
// std::mutex, not QMutex: thread checkers see its ordering.
std::mutex apiMutex;
thread_local bool insideCall = false;

class ApiCall {
public:
    ApiCall() : nested_(insideCall) {
        if (nested_)
            return;
        apiMutex.lock();
        insideCall = true;
    }
    ~ApiCall() {
        if (nested_)
            return;
        insideCall = false;
        apiMutex.unlock();
    }
    ApiCall(const ApiCall&) = delete;
    ApiCall& operator=(const ApiCall&) = delete;
    bool refused() const { return nested_; }

private:
    const bool nested_;
};

// A host that ends with a reader open: the reader's threads would go on using the
// connection and the device while the process takes the libraries down under them. The
// reader is closed first: when the host's application object goes, or at exit when the
// library made that object itself (or the host never deletes its own). Not at exit on
// Windows: the other threads are gone by then, and waiting for them under the loader's
// lock would hang.
void closeAtExit() {
    const ApiCall call;
    if (call.refused() || !currentReader)
        return;
    (void)currentReader->closeDevice();
    delete currentReader;
    currentReader = nullptr;
}

void closeWhenTheHostEnds() {
    qAddPostRoutine(closeAtExit);
#ifndef Q_OS_WIN
    // Registered after the first open, so it runs before what that open set up goes.
    static const bool registered = std::atexit(closeAtExit) == 0;
    (void)registered;
#endif
}

// The highest code with a message of its own.
constexpr int LastTableCode = VR7400_ERR_STATE;

// Reader kinds the C interface can open, by type number.
VR7400Reader* newReader(int type, const QString& param) {
    switch (type) {
    case VR7400_TYPE_SDT:
        return new VR7400ReaderSdt();
    case VR7400_TYPE_ROUTON:
        // Takes "continueRead" from the parameter like the sdtapi reader does
        // (default 1); its own open reads only "port".
        return new VR7400ReaderRouton(
            JsonText::parse(param.toUtf8()).object().value("continueRead").toInt(1));
    case VR7400_TYPE_FILE:
        return new FileReader();
    case VR7400_TYPE_USB:
        return new VR7400HidReader();
    case VR7400_TYPE_SHARED:
        return new SharedIdCardReader();
    default:
        return nullptr;
    }
}

QByteArray fieldBytes(VR7400Reader* reader, int index, bool* known) {
    *known = true;
    switch (index) {
    case VR7400_FIELD_NAME:
        return reader->getName().toLocal8Bit();
    case VR7400_FIELD_SEX:
        return reader->getSexDesc().toLocal8Bit();
    case VR7400_FIELD_NATION:
        return reader->getNationDesc().toLocal8Bit();
    case VR7400_FIELD_BORN:
        return reader->getBorn().toLocal8Bit();
    case VR7400_FIELD_ADDRESS:
        return reader->getAddress().toLocal8Bit();
    case VR7400_FIELD_CARD_NO:
        return reader->getCardNo().toLocal8Bit();
    case VR7400_FIELD_ISSUED_AT:
        return reader->getIssuedAt().toLocal8Bit();
    case VR7400_FIELD_EFFECTED_DATE:
        return reader->getEffectedDate().toLocal8Bit();
    case VR7400_FIELD_EXPIRED_DATE:
        return reader->getExpiredDate().toLocal8Bit();
    case VR7400_FIELD_SAM_ID:
        return reader->getFullSamIdStr().toLocal8Bit();
    case VR7400_FIELD_PHOTO_PATH:
        return reader->getSaveBmpFilePath().toLocal8Bit();
    case VR7400_FIELD_PHOTO_BASE64:
        return reader->getPicture().toLocal8Bit();
    case VR7400_FIELD_SEX_CODE:
        return reader->getSex().toLocal8Bit();
    case VR7400_FIELD_NATION_CODE:
        return reader->getNation().toLocal8Bit();
    case VR7400_FIELD_PHOTO_DATA:
        return reader->getPicData();
    case VR7400_FIELD_FINGERPRINT:
        return reader->getFpData();
    case VR7400_FIELD_CARD_KIND:
        return reader->getCardKind().toLocal8Bit();
    case VR7400_FIELD_ENGLISH_NAME:
        return reader->getEnglishName().toLocal8Bit();
    case VR7400_FIELD_NATIONALITY:
        return reader->getNationality().toLocal8Bit();
    case VR7400_FIELD_PASS_NUMBER:
        return reader->getPassNumber().toLocal8Bit();
    case VR7400_FIELD_ISSUE_COUNT:
        return reader->getIssueCount().toLocal8Bit();
    case VR7400_FIELD_CARD_VERSION:
        return reader->getCardVersion().toLocal8Bit();
    case VR7400_FIELD_AUTHORITY_CODE:
        return reader->getAuthorityCode().toLocal8Bit();
    default:
        *known = false;
        return QByteArray();
    }
}
} // namespace

extern "C" {

int VR7400_OpenDevice(int type, const char* param) {
    const ApiCall call;
    if (call.refused())
        return VR7400_ERR_BUSY;
    if (!QCoreApplication::instance()) {
        qCCritical(readerLog).nospace().noquote() << "qapp instance not create!!!!,create one ";
        new QCoreApplication(appArgc, nullptr);
    }
    const QString text = param ? QString::fromUtf8(param) : QString();
    qCDebug(readerLog).nospace().noquote()
        << "open device type " << type << ", param " << loggableOpenParam(text);
    if (currentReader)
        return VR7400_ERR_ALREADY_OPEN;

    currentReader = newReader(type, text);
    if (!currentReader)
        return VR7400_ERR_PARAMETER;

    const int result = currentReader->openDevice(text);
    if (result != VR7400_OK && result != VR7400_ERR_ALREADY_OPEN) {
        delete currentReader;
        currentReader = nullptr;
        return result;
    }

    const QString photoPath = PhotoFile::temporaryPath();
    qCDebug(readerLog).nospace().noquote() << "VR7400_OpenDevice success "
                                           << " set bmp file path " << photoPath;
    currentReader->setSaveBmpFilePath(photoPath);
    closeWhenTheHostEnds();
    return result;
}

int VR7400_CloseDevice(void) {
    const ApiCall call;
    if (call.refused())
        return VR7400_ERR_BUSY;
    if (!currentReader)
        return VR7400_OK;
    const int result = currentReader->closeDevice();
    delete currentReader;
    currentReader = nullptr;
    qRemovePostRoutine(closeAtExit);
    return result;
}

int VR7400_GetDeviceStatus(void) {
    const ApiCall call;
    if (call.refused())
        return VR7400_ERR_BUSY;
    return currentReader ? currentReader->getDeviceStatus() : int(VR7400_ERR_OPEN_PORT);
}

int VR7400_ReadCard(void) {
    const ApiCall call;
    if (call.refused())
        return VR7400_ERR_BUSY;
    if (!currentReader)
        return VR7400_ERR_OPEN_PORT;
    // The photo field names this file: whatever an earlier read left there
    // (another holder's photo) must not pass for this card's, whether or not
    // this read writes one.
    PhotoFile::forget(currentReader->getSaveBmpFilePath());
    return currentReader->readCard();
}

int VR7400_GetCardInfo(int index, char* buffer, int length) {
    const ApiCall call;
    if (call.refused())
        return VR7400_ERR_BUSY;
    if (!currentReader)
        return VR7400_ERR_OPEN_PORT;
    bool known = false;
    const QByteArray bytes = fieldBytes(currentReader, index, &known);
    if (!known)
        return VR7400_ERR_PARAMETER;
    if (length > 0 && length < bytes.size())
        return VR7400_ERR_BUFFER_SHORT;
    if (!buffer && !bytes.isEmpty())
        return VR7400_ERR_PARAMETER;
    if (!bytes.isEmpty())
        std::memcpy(buffer, bytes.constData(), size_t(bytes.size()));
    return VR7400_OK;
}

const char* VR7400_ResultText(int code) {
    // The table's range, converted once: a caller may keep these pointers.
    static const std::vector<QByteArray> table = [] {
        std::vector<QByteArray> texts;
        for (int listed = 0; listed <= LastTableCode; ++listed)
            texts.push_back(VR7400Reader::errorCodeDecription(listed).toLocal8Bit());
        return texts;
    }();
    if (code >= 0 && code <= LastTableCode)
        return table[size_t(code)].constData();
    thread_local QByteArray other;
    other = VR7400Reader::errorCodeDecription(code).toLocal8Bit();
    return other.constData();
}

} // extern "C"
