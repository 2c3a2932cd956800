#include "photofile.h"
#include "readerlog.h"

#include "safefiles.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <mutex>

namespace PhotoFile {

namespace {
constexpr const char* TemporaryName = "vr7400.bmp";
}

QString temporaryPath() {
    // Empty when the folder named by TMPDIR (or the system's) does not exist.
    const QString folder = QDir::tempPath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        qCWarning(readerLog).nospace().noquote() << "no temporary folder: no photo file is written";
        return QString();
    }
    return QDir(folder).absoluteFilePath(QString::fromLatin1(TemporaryName));
}

void forget(const QString& path) {
    if (!path.isEmpty())
        SafeFiles::removeFileOrLink(path);
}

bool write(const QImage& image, const QString& path) {
    const QByteArray format = QFileInfo(path).suffix().toLatin1();
    // Encoded into one buffer kept for the whole process and written in one
    // go: a new buffer per card would raise the heap's peak enough for it to
    // be given back and faulted in again every time, which costs more than
    // the whole decode.
    static std::mutex mutex;
    static QByteArray encoded;
    std::lock_guard<std::mutex> lock(mutex);
    encoded.reserve(qMax(encoded.capacity(), int(image.sizeInBytes()) + 1024));
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly); // empties it, keeping its capacity
    if (!image.save(&buffer, format.isEmpty() ? nullptr : format.constData()))
        return false;
    return SafeFiles::replaceFile(path, encoded);
}

} // namespace PhotoFile
