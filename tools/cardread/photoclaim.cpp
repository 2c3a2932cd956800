/*
 * Looks at one path twice: the constructor notes whether an entry remains there and, outside
 * Windows, its device and inode, and written() compares that with the entry it finds later. The
 * object must therefore be built before the read and asked after it.
 */
#include "photoclaim.h"

#include "photofile.h"

#include <QFile>
#include <QFileInfo>

#if !defined(Q_OS_WIN)
#include <sys/stat.h>
#include <unistd.h>
#endif

PhotoClaim::PhotoClaim(const QString& path) : path_(path) {
    if (path.isEmpty())
        return;
    PhotoFile::forget(path);
#if !defined(Q_OS_WIN)
    struct stat status;
    // lstat examines a link itself, not its target, so a dangling link counts as occupying the
    // name too.
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0) {
        occupied_ = true;
        device_ = status.st_dev;
        inode_ = status.st_ino;
    }
#else
    const QFileInfo info(path);
    occupied_ = info.exists() || info.isSymLink();
#endif
}

bool PhotoClaim::written() const {
    if (path_.isEmpty())
        return false;
#if !defined(Q_OS_WIN)
    struct stat status;
    if (::lstat(QFile::encodeName(path_).constData(), &status) != 0)
        return false;
    const bool ours =
        S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
    // A leftover with inode 70 that is still there gives false; inode 71 in its place gives true,
    // and so does any entry at a name that was free.
    const bool replaced =
        !occupied_ || status.st_dev != device_ || status.st_ino != inode_;
    return ours && replaced;
#else
    // No one else's files in this user's temporary folder there.
    const QFileInfo info(path_);
    return !occupied_ && info.isFile() && !info.isSymLink();
#endif
}
