#include "photofile.h"

#include "safefiles.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QImage>

namespace PhotoFile {

namespace {
constexpr const char* TemporaryName = "vr7400.bmp";
}

QString temporaryPath() {
    // Empty when the folder named by TMPDIR (or the system's) does not exist.
    const QString folder = QDir::tempPath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        qWarning().nospace().noquote() << "no temporary folder: no photo file is written";
        return QString();
    }
    return QDir(folder).absoluteFilePath(QString::fromLatin1(TemporaryName));
}

void forget(const QString& path) {
    if (!path.isEmpty())
        SafeFiles::removeFileOrLink(path);
}

bool write(const QImage& image, const QString& path) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QByteArray format = QFileInfo(path).suffix().toLatin1();
    if (!image.save(&buffer, format.isEmpty() ? nullptr : format.constData()))
        return false;
    return SafeFiles::replaceFile(path, bytes);
}

} // namespace PhotoFile
