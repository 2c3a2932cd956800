#include "filereader.h"
#include "openparam.h"
#include "readerlog.h"
#include "safefiles.h"
#include "vr7400api.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonObject>
#include <QSettings>

namespace {
// Settings file beside the application; the offset must match the program
// that writes the scrambled text files.
constexpr const char* SettingsFile = "VR7400Reader.ini";
constexpr const char* OffsetKey = "FileReader/scrambleOffset";
constexpr int DefaultScrambleOffset = 0x33;

// What the files may hold: the card's text block, and a photo far larger than
// the card's own 102 x 126 pixels, yet bounded, since the names come from
// callers and may point at anything.
constexpr qint64 TextBlockBytes = 256;
constexpr qint64 TextFileBytes = 64 * 1024;
constexpr qint64 MaxPhotoBytes = 4 * 1024 * 1024;
constexpr int MaxPhotoSide = 2048;

// The photo image, or a null image when the file is not a regular file, is
// larger than the bounds above or holds no image. The format is found from
// the content first (a producer may name a PNG ".jpg"), then from the name's
// suffix, for formats without a signature of their own.
QImage loadPhoto(const QString& path) {
    QFile file;
    QByteArray bytes;
    if (!SafeFiles::openRegularFile(&file, path) ||
        !SafeFiles::readAtMost(&file, MaxPhotoBytes, &bytes))
        return QImage();
    for (const QByteArray& format : {QByteArray(), QFileInfo(path).suffix().toLatin1()}) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        reader.setDecideFormatFromContent(format.isEmpty());
        if (!reader.canRead())
            continue;
        const QSize size = reader.size();
        if (!size.isValid() || size.width() > MaxPhotoSide || size.height() > MaxPhotoSide)
            return QImage();
        return reader.read();
    }
    return QImage();
}
} // namespace

FileReader::FileReader(QObject* parent) : VR7400Reader(parent), textFile(nullptr), encrypt(0) {
    setReaderType(16);
}

FileReader::~FileReader() {
    delete textFile;
}

int FileReader::scrambleOffset() {
    const QString path =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(SettingsFile);
    bool ok = false;
    const int offset =
        QSettings(path, QSettings::IniFormat).value(OffsetKey, DefaultScrambleOffset).toInt(&ok);
    return ok ? offset & 0xFF : DefaultScrambleOffset;
}

int FileReader::openDevice(const QString& param) {
    QJsonObject object;
    if (!parseOpenParam(param, &object))
        return VR7400_ERR_PARAMETER;
    // The system would open and delete only the part before the NUL.
    const QString zp = object.value("zpFileName").toString();
    const QString wz = object.value("wzFileName").toString();
    if (SafeFiles::hasNul(zp) || SafeFiles::hasNul(wz)) {
        qCWarning(readerLog).nospace().noquote() << "file name with NUL refused";
        return VR7400_ERR_PARAMETER;
    }
    zpFileName = zp;
    wzFileName = wz;
    encrypt = object.value("encrypt").toInt(0);

    if (textFile)
        return VR7400_ERR_ALREADY_OPEN;

    qCDebug(readerLog).nospace().noquote() << "wz filename " << wzFileName;
    // Regular files only: a FIFO would hold the open, a device feed it endlessly.
    textFile = new QFile(this);
    if (!SafeFiles::openRegularFile(textFile, wzFileName)) {
        qCWarning(readerLog).nospace().noquote() << "open wz file error " << wzFileName;
        delete textFile;
        textFile = nullptr;
        return VR7400_ERR_FILE;
    }
    openedWzFileName = wzFileName;
    return 0;
}

int FileReader::closeDevice() {
    // Only plain files (or links, as links) are deleted: the names come from
    // the caller and may name a device.
    if (textFile) {
        textFile->close();
        if (!SafeFiles::removeFileOrLink(openedWzFileName))
            qCWarning(readerLog).nospace().noquote() << "rm wz file error " << openedWzFileName;
        delete textFile;
        textFile = nullptr;
        openedWzFileName.clear();
    }
    if (!SafeFiles::removeFileOrLink(zpFileName))
        qCWarning(readerLog).nospace().noquote() << "rm zp file error " << zpFileName;
    return 0;
}

int FileReader::getDeviceStatus() {
    return textFile ? VR7400_OK : VR7400_ERR_FILE;
}

int FileReader::readCard() {
    ClearProperties();
    if (!textFile)
        return VR7400_ERR_FILE;
    QImage photo = loadPhoto(zpFileName);
    if (photo.isNull()) {
        qCWarning(readerLog).nospace().noquote() << "zp image is null " << zpFileName;
    } else {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!photo.save(&buffer, "JPG", 90)) {
            qCCritical(readerLog).nospace().noquote() << "save image to JPG error !";
            return VR7400_ERR_CARD_IMAGE;
        }
        setPicture(QString::fromLatin1(jpeg.toBase64()));
    }

    // The text block is the first 256 bytes; a producer may write more after it. At most
    // TextFileBytes are read, and the file counts as consumed either way.
    QByteArray text = textFile->read(TextFileBytes);
    if (text.isEmpty() && textFile->error() != QFileDevice::NoError) {
        qCWarning(readerLog).nospace().noquote() << "wz file unreadable " << openedWzFileName;
        return VR7400_ERR_FILE;
    }
    if (text.size() > TextBlockBytes) {
        const qint64 unread = qMax<qint64>(0, textFile->size() - textFile->pos());
        qCWarning(readerLog).nospace().noquote()
            << "wz file: " << (text.size() - TextBlockBytes + unread)
            << " bytes after the text block ignored";
        text.truncate(int(TextBlockBytes));
        if (unread > 0)
            textFile->seek(textFile->size());
    }
    qCDebug(readerLog).nospace().noquote() << " file reader encrypt " << encrypt;
    if (encrypt == 1) {
        const char offset = char(scrambleOffset());
        for (char& byte : text)
            byte = char(byte - offset);
    }
    parseTextInfo(text);
    drawCardImg(photo);
    return 0;
}
