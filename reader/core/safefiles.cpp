#include "safefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace SafeFiles {

bool hasNul(const QString& path) {
    return path.contains(QChar(0));
}

bool openRegularFile(QFile* file, const QString& path) {
    if (path.isEmpty() || hasNul(path))
        return false;
#if defined(Q_OS_WIN)
    // Opening never waits there; devices and pipes are told by their type.
    if (!QFileInfo(path).isFile())
        return false;
    file->setFileName(path);
    return file->open(QIODevice::ReadOnly);
#else
    // Non-blocking, so that a FIFO without a writer cannot hold the open.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        !file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
#endif
}

bool readAtMost(QFile* file, qint64 limit, QByteArray* bytes) {
    bytes->clear();
    const QByteArray read = file->read(limit + 1);
    if (read.size() > limit || (read.isEmpty() && file->error() != QFileDevice::NoError))
        return false;
    *bytes = read;
    return true;
}

bool removeFileOrLink(const QString& path) {
    if (path.isEmpty() || hasNul(path))
        return false;
#if defined(Q_OS_WIN)
    const QFileInfo info(path);
    if (!info.isSymLink() && !info.isFile())
        return false;
    return QFile::remove(path);
#else
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::lstat(name.constData(), &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
        return false;
    return ::unlink(name.constData()) == 0;
#endif
}

bool replaceFile(const QString& path, const QByteArray& bytes) {
    if (path.isEmpty() || hasNul(path))
        return false;
    const QFileInfo target(path);
    QTemporaryFile temporary(target.absolutePath() + QLatin1Char('/') + target.fileName() +
                             QStringLiteral(".XXXXXX"));
    if (!temporary.open() || temporary.write(bytes) != bytes.size() || !temporary.flush())
        return false;
    temporary.close();
    const QString written = temporary.fileName();
#if defined(Q_OS_WIN)
    const bool renamed =
        MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(written).utf16()),
                    reinterpret_cast<const wchar_t*>(
                        QDir::toNativeSeparators(target.absoluteFilePath()).utf16()),
                    MOVEFILE_REPLACE_EXISTING) != 0;
#else
    const bool renamed = ::rename(QFile::encodeName(written).constData(),
                                  QFile::encodeName(target.absoluteFilePath()).constData()) == 0;
#endif
    // Once renamed, the temporary name is free again and may be someone else's.
    temporary.setAutoRemove(!renamed);
    return renamed;
}

} // namespace SafeFiles
