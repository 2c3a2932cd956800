#include "vr7400api.h"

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
#include <cstring>
#include <mutex>

namespace {
VR7400Reader* currentReader = nullptr;

// The application object the library creates for hosts without Qt; it
// outlives every reader, so its argument count lives as long as it does.
int appArgc = 0;

// One call at a time: the five functions share the current reader, whatever thread calls
// them; a second caller waits. A call from inside another on the same thread (a slot run by a
// reader's nested event loop) would wait for itself, so it is refused with 179 instead.
// std::mutex, not QMutex: thread checkers see its ordering.
constexpr int NestedCall = 179;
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

// Reader kinds the C interface can open, by type number.
VR7400Reader* newReader(int type, const QString& param) {
    switch (type) {
    case 1:
        return new VR7400ReaderSdt();
    case 2:
        // Takes "continueRead" from the parameter like the sdtapi reader does
        // (default 1); its own open reads only "port".
        return new VR7400ReaderRouton(
            JsonText::parse(param.toUtf8()).object().value("continueRead").toInt(1));
    case 16:
        return new FileReader();
    case 32:
        return new VR7400HidReader();
    case 64:
        return new SharedIdCardReader();
    default:
        return nullptr;
    }
}

QByteArray fieldBytes(VR7400Reader* reader, int index, bool* known) {
    *known = true;
    switch (index) {
    case 0:
        return reader->getName().toLocal8Bit();
    case 1:
        return reader->getSexDesc().toLocal8Bit();
    case 2:
        return reader->getNationDesc().toLocal8Bit();
    case 3:
        return reader->getBorn().toLocal8Bit();
    case 4:
        return reader->getAddress().toLocal8Bit();
    case 5:
        return reader->getCardNo().toLocal8Bit();
    case 6:
        return reader->getIssuedAt().toLocal8Bit();
    case 7:
        return reader->getEffectedDate().toLocal8Bit();
    case 8:
        return reader->getExpiredDate().toLocal8Bit();
    case 9:
        return reader->getFullSamIdStr().toLocal8Bit();
    case 10:
        return reader->getSaveBmpFilePath().toLocal8Bit();
    case 11:
        return reader->getPicture().toLocal8Bit();
    case 12:
        return reader->getSex().toLocal8Bit();
    case 13:
        return reader->getNation().toLocal8Bit();
    case 21:
        return reader->getPicData();
    case 22:
        return reader->getFpData();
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
        return NestedCall;
    if (!QCoreApplication::instance()) {
        qCritical().nospace().noquote() << "qapp instance not create!!!!,create one ";
        new QCoreApplication(appArgc, nullptr);
    }
    const QString text = param ? QString::fromUtf8(param) : QString();
    qDebug().nospace().noquote() << "open device type " << type << ", param "
                                 << loggableOpenParam(text);
    if (currentReader)
        return 161;

    currentReader = newReader(type, text);
    if (!currentReader)
        return 8;

    const int result = currentReader->openDevice(text);
    if (result != 0 && result != 161) {
        delete currentReader;
        currentReader = nullptr;
        return result;
    }

    const QString photoPath = PhotoFile::temporaryPath();
    qDebug().nospace().noquote() << "VR7400_OpenDevice success "
                                 << " set bmp file path " << photoPath;
    currentReader->setSaveBmpFilePath(photoPath);
    return result;
}

int VR7400_CloseDevice(void) {
    const ApiCall call;
    if (call.refused())
        return NestedCall;
    if (!currentReader)
        return 0;
    const int result = currentReader->closeDevice();
    delete currentReader;
    currentReader = nullptr;
    return result;
}

int VR7400_GetDeviceStatus(void) {
    const ApiCall call;
    if (call.refused())
        return NestedCall;
    return currentReader ? currentReader->getDeviceStatus() : 1;
}

int VR7400_ReadCard(void) {
    const ApiCall call;
    if (call.refused())
        return NestedCall;
    if (!currentReader)
        return 1;
    // The photo field names this file: whatever an earlier read left there
    // (another holder's photo) must not pass for this card's, whether or not
    // this read writes one.
    PhotoFile::forget(currentReader->getSaveBmpFilePath());
    return currentReader->readCard();
}

int VR7400_GetCardInfo(int index, char* buffer, int length) {
    const ApiCall call;
    if (call.refused())
        return NestedCall;
    if (!currentReader)
        return 1;
    bool known = false;
    const QByteArray bytes = fieldBytes(currentReader, index, &known);
    if (!known)
        return 8;
    if (length > 0 && length < bytes.size())
        return 63;
    if (!buffer && !bytes.isEmpty())
        return 8;
    if (!bytes.isEmpty())
        std::memcpy(buffer, bytes.constData(), size_t(bytes.size()));
    return 0;
}

} // extern "C"
