#include "outsidelibraries.h"
#include "photodecoder.h"
#include "photofile.h"
#include "readerlog.h"
#include "vr7400reader.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <atomic>
#include <mutex>

namespace {
// Rebound by every reader construction, on whatever thread it happens.
std::atomic<PhotoDecoder::UnpackFn> unpackEntry{nullptr};
std::mutex folderLock;
QString variableFolder; // guarded by folderLock

// The file the loader takes for "wlt" on this platform.
QString decoderFileName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("wlt.dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("libwlt.dylib");
#else
    return QStringLiteral("libwlt.so");
#endif
}

// Positions of the text fields inside the text block, in UTF-16 characters.
struct TextField {
    int first;
    int length;
};
constexpr TextField NameField{0, 15};
constexpr TextField SexField{15, 1};
constexpr TextField NationField{16, 2};
constexpr TextField BornField{18, 8};
constexpr TextField AddressField{26, 35};
constexpr TextField CardNoField{61, 18};
constexpr TextField IssuedAtField{79, 15};
constexpr TextField EffectedField{94, 8};
constexpr TextField ExpiredField{102, 8};

QString cut(const QString& text, TextField field) {
    return text.mid(field.first, field.length);
}
} // namespace

bool PhotoDecoder::bind() {
    const OutsideLibraries::Folder folder = OutsideLibraries::folder();
    const QString path = OutsideLibraries::loadPath(folder, "wlt", decoderFileName());
    // QLibrary keeps the library loaded for the rest of the process.
    const auto entry =
        path.isEmpty() ? nullptr : reinterpret_cast<UnpackFn>(QLibrary::resolve(path, "unpack"));
    {
        const std::lock_guard<std::mutex> lock(folderLock);
        // The decoder runs in the folder it came from, unless that is the
        // application directory (the default there).
        const bool packaged = !folder.packageFolder.isEmpty() && !path.isEmpty() &&
                              QFileInfo(path).path() == folder.packageFolder;
        variableFolder =
            folder.fromVariable ? folder.path : (packaged ? folder.packageFolder : QString());
        unpackEntry = entry;
    }
    if (!entry) {
        qCCritical(readerLog).nospace().noquote() << "wtlUnpack function resolve error";
        return false;
    }
    return true;
}

PhotoDecoder::UnpackFn PhotoDecoder::entry() {
    return unpackEntry;
}

QString PhotoDecoder::folder() {
    const std::lock_guard<std::mutex> lock(folderLock);
    return variableFolder;
}

int VR7400Reader::parseBaseInfo(QByteArray text, QByteArray photo) {
    parseTextInfo(text);
    parsePicInfo(photo);
    return 0;
}

int VR7400Reader::parseTextInfo(QByteArray text) {
    // UCS-2 little-endian code units, taken as they are (no byte-order mark
    // handling); an odd last byte is ignored.
    QString block(text.size() / 2, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = QChar(uchar(text.at(2 * i)), uchar(text.at(2 * i + 1)));
    setName(cut(block, NameField));
    setSex(cut(block, SexField));
    setNation(cut(block, NationField));
    setBorn(cut(block, BornField));
    setAddress(cut(block, AddressField));
    setCardNo(cut(block, CardNoField));
    setIssuedAt(cut(block, IssuedAtField));
    setEffectedDate(cut(block, EffectedField));
    setExpiredDate(cut(block, ExpiredField));
    return 0;
}

namespace {
// A photo that cannot be decoded must not leave the previous holder's
// picture beside the new card's text, in the record or on disk.
void forgetPhoto(VR7400Reader* reader, const QString& photoFile) {
    reader->setPicture(QString());
    PhotoFile::forget(photoFile);
}

// Nor the previous holder's card image, where one is being composed.
void forgetCardImage(VR7400Reader* reader) {
    if (reader->getDrawCardImgQuality() > 0)
        reader->setCardImg(QString());
}
} // namespace

int VR7400Reader::parsePicInfo(QByteArray photo) {
    const PhotoDecoder::UnpackFn unpack = PhotoDecoder::entry();
    if (!unpack) {
        qCCritical(readerLog).nospace().noquote() << "wltUnpack function 0 !";
        setPicture(QString());
        forgetCardImage(this);
        return 0;
    }

    // The decoder's buffer goes as soon as the image holds the photo: fewer
    // large blocks alive at once keep the heap from shrinking and growing
    // again on every card (each time at the price of fresh page faults).
    QImage image;
    {
        QByteArray rgb(PhotoDecoder::OutputBytes, '\0');
        // The decoder takes no length: give it at least what a card holds.
        if (photo.size() < PhotoDecoder::MinInputBytes)
            photo.append(QByteArray(PhotoDecoder::MinInputBytes - photo.size(), '\0'));

        const QString previousDir = QDir::currentPath();
        const QString decoderDir = PhotoDecoder::folder();
        QDir::setCurrent(decoderDir.isEmpty() ? appDir : decoderDir);
        const int result = unpack(photo.data(), rgb.data(), PhotoDecoder::Mode);
        QDir::setCurrent(previousDir);

        if (result != 1) {
            qCCritical(readerLog).nospace().noquote()
                << "unpack picdata error ! " << QDir::currentPath();
            forgetPhoto(this, saveBmpFilePath);
            forgetCardImage(this);
            return VR7400_ERR_PHOTO_DECODE;
        }
        // Bottom row first in the buffer. (Kept in RGB888: the JPEG writer
        // takes it faster than 32-bit pixels.)
        image = QImage(reinterpret_cast<const uchar*>(rgb.constData()), PhotoDecoder::Width,
                       PhotoDecoder::Height, PhotoDecoder::RowBytes, QImage::Format_RGB888)
                    .mirrored(false, true);
    }
    if (!saveBmpFilePath.isEmpty() && !PhotoFile::write(image, saveBmpFilePath))
        qCWarning(readerLog).nospace().noquote() << "photo file not written: " << saveBmpFilePath;

    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", pictureQuality)) {
        qCCritical(readerLog).nospace().noquote() << "save image to JPG error !";
        forgetPhoto(this, saveBmpFilePath);
        forgetCardImage(this);
        return VR7400_ERR_PHOTO_DECODE;
    }
    setPicture(QString::fromLatin1(jpeg.toBase64()));
    if (drawCardImgQuality > 0)
        drawCardImg(image);
    return 0;
}
