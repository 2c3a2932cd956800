#include "safefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#else
#include <cerrno>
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
    // In pieces, so that the buffer grows with the file: QIODevice::read(limit + 1) would take
    // the whole limit at once, megabytes for a photo of a few kilobytes.
    constexpr qint64 PieceBytes = 64 * 1024;
    QByteArray read;
    for (;;) {
        const QByteArray piece = file->read(qMin(PieceBytes, limit + 1 - read.size()));
        if (piece.isEmpty())
            break;
        read += piece;
        if (read.size() > limit)
            return false;
    }
    if (file->error() != QFileDevice::NoError)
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

namespace {
bool pathExists(const QString& path) {
#if defined(Q_OS_WIN)
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
#else
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
#endif
}

#if !defined(Q_OS_WIN)
// All of `bytes` to `fd`; false on any error.
bool writeAll(int fd, const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}
#endif

// Rewrites `path` in place when it is this user's own plain file with no
// other name (so neither a planted link nor a hard link to someone's file),
// cut to what was written. Cheaper than a new file: no unlink, no allocation.
bool rewriteOwnFile(const QString& path, const QByteArray& bytes) {
#if defined(Q_OS_WIN)
    Q_UNUSED(path);
    Q_UNUSED(bytes);
    return false;
#else
    static const uid_t user = ::geteuid();
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    const bool ours = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      status.st_nlink == 1 && status.st_uid == user;
    // Every photo has the same size: mostly nothing to cut.
    const bool written = ours && writeAll(fd, bytes) &&
                         (status.st_size == bytes.size() || ::ftruncate(fd, bytes.size()) == 0);
    ::close(fd);
    return written;
#endif
}

// A new file at `path`, never an existing one or a link's target.
bool createExclusively(const QString& path, const QByteArray& bytes) {
#if defined(Q_OS_WIN)
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
           file.write(bytes) == bytes.size() && file.flush();
#else
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes);
    ::close(fd);
    return written;
#endif
}

bool renameOver(const QString& from, const QString& to) {
#if defined(Q_OS_WIN)
    return MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                       MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

// Written beside `path` and renamed over it.
bool writeAndRename(const QString& path, const QByteArray& bytes) {
    QTemporaryFile temporary(path + QStringLiteral(".XXXXXX"));
    if (!temporary.open() || temporary.write(bytes) != bytes.size() || !temporary.flush())
        return false;
    temporary.close();
    const bool renamed = renameOver(temporary.fileName(), path);
    // Once renamed, the temporary name is free again and may be someone else's.
    temporary.setAutoRemove(!renamed);
    return renamed;
}
} // namespace

bool replaceFile(const QString& path, const QByteArray& bytes) {
    if (path.isEmpty() || hasNul(path))
        return false;
    const QString target = QFileInfo(path).absoluteFilePath();
    if (rewriteOwnFile(target, bytes))
        return true;
    // Nothing there, or a plain file or link, which goes first; the exclusive
    // creation then fails if anything takes the name in between.
    if (!pathExists(target) || removeFileOrLink(target)) {
        if (createExclusively(target, bytes))
            return true;
    }
    return writeAndRename(target, bytes);
}

} // namespace SafeFiles
