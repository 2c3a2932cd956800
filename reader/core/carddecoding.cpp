#include "carddatalog.h"
#include "cardlayouts.h"
#include "logtext.h"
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

    QChar unknownType;
    const CardLayouts::Layout& layout = CardLayouts::identify(block, &unknownType);
    if (!unknownType.isNull())
        qCWarning(readerLog).nospace().noquote()
            << "unknown card kind " << LogText::quoted(QString(unknownType))
            << ": text cut as a resident identity card's";

    // A field the kind does not carry stays empty, never another field's text.
    using CardLayouts::Field;
    QString fields[CardLayouts::FieldCount];
    for (int i = 0; i < layout.placeCount; ++i) {
        const CardLayouts::Slot& slot = layout.places[i];
        fields[int(slot.field)] = block.mid(slot.offset / 2, slot.bytes / 2);
    }
    const auto value = [&fields](Field field) { return fields[int(field)]; };
    const QString english = value(Field::EnglishName);
    QString holder = value(Field::Name);
    // Who shows only the name shows something true: the English one where the
    // card has no Chinese name.
    if (holder.trimmed().isEmpty() && !english.trimmed().isEmpty())
        holder = english;
    setName(holder);
    setSex(value(Field::Sex));
    setNation(value(Field::Nation));
    setBorn(value(Field::Born));
    setAddress(value(Field::Address));
    setCardNo(value(Field::CardNo));
    setIssuedAt(value(Field::IssuedAt));
    setEffectedDate(value(Field::EffectedDate));
    setExpiredDate(value(Field::ExpiredDate));
    // Nor the previous holder's nation name on a card that has no nation.
    if (!layout.hasNation)
        setNationDesc(QString());
    setCardKind(QString::fromLatin1(layout.kind));
    setEnglishName(english);
    setNationality(value(Field::Nationality));
    setPassNumber(value(Field::PassNumber));
    setIssueCount(value(Field::IssueCount));
    setCardVersion(value(Field::CardVersion));
    setAuthorityCode(value(Field::AuthorityCode));

    // A number that does not fit its kind is worth a line; the read stands.
    const QString number = cardNo.trimmed();
    if (!number.isEmpty() && !CardLayouts::numberMatches(layout.numberRule, number))
        qCWarning(cardDataLog).nospace().noquote()
            << "card number does not match its kind (" << layout.description
            << "): " << LogText::loggable(CardLayouts::maskedNumber(number));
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
