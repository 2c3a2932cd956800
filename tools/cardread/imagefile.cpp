/*
 * Writes bytes to a path in such a way that a failed write leaves what was there before. write
 * refuses a name held by something other than a file or a link, fills a temporary file in the same
 * folder and renames it over the target.
 */
#include "imagefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#endif

namespace ImageFile {

namespace {
// Why the name cannot take a new file, or empty.
QString occupiedBy(const QString& path) {
#if defined(Q_OS_WIN)
    const QFileInfo info(path);
    if (info.exists() && !info.isFile() && !info.isSymLink())
        return QStringLiteral("it is not a regular file");
#else
    // lstat looks at the name itself, so a link is judged as a link and not by what it points to.
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode) &&
        !S_ISLNK(status.st_mode))
        return QStringLiteral("it is not a regular file");
#endif
    return QString();
}

// The system's own call is used because QFile::rename refuses a target that exists.
bool renameOver(const QString& from, const QString& to, QString* error) {
#if defined(Q_OS_WIN)
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                    MOVEFILE_REPLACE_EXISTING))
        return true;
    *error = QStringLiteral("it cannot be replaced");
    return false;
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}
} // namespace

bool write(const QString& path, const QByteArray& bytes, QString* error) {
    // A NUL would end the name early in the system calls, and a file other than the one named
    // would be written.
    if (path.isEmpty() || path.contains(QChar(0))) {
        *error = QStringLiteral("no file name");
        return false;
    }
    const QString target = QFileInfo(path).absoluteFilePath();
    *error = occupiedBy(target);
    if (!error->isEmpty())
        return false;
    // Beside the target, because a rename cannot cross file systems. For /tmp/card.jpg the
    // template is /tmp/card.jpg.XXXXXX, and Qt replaces the X's to get an unused name.
    QTemporaryFile temporary(target + QStringLiteral(".XXXXXX"));
    // Flushing here brings a write error such as a full disk to light while the old file is still
    // in place.
    if (!temporary.open() || temporary.write(bytes) != bytes.size() || !temporary.flush()) {
        *error = temporary.errorString();
        return false;
    }
    temporary.close();
    // A FIFO or folder put there since the check is replaced, or the rename fails.
    const bool renamed = renameOver(temporary.fileName(), target, error);
    // Once renamed, the temporary name is free again and may be someone else's.
    temporary.setAutoRemove(!renamed);
    return renamed;
}

} // namespace ImageFile
