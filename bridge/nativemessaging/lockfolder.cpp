/*
 * Finds a folder for the lock file and reports either its path or the reasons there is none. On
 * Windows the runtime location is taken as Qt names it. Elsewhere find() tries the runtime folder,
 * then a folder of its own under the cache, and takes the first that unsafeBecause() has no
 * objection to.
 */
#include "lockfolder.h"

#include "logtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace LockFolder {

#ifdef Q_OS_WIN

Place find() {
    Place place;
    place.folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (place.folder.isEmpty())
        place.problem = QStringLiteral("no runtime folder");
    return place;
}

#else

namespace {
// Empty when `folder` is a real folder of this user's that nobody else may write; else why not.
QString unsafeBecause(const QString& folder) {
    struct stat status {};
    // lstat() describes a link itself, where stat() would describe its target and the link test
    // below could never match.
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("a link");
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("not a folder");
    if (status.st_uid != ::geteuid())
        return QStringLiteral("owned by user %1").arg(status.st_uid);
    // Write permission for the group counts as well: 0755 passes, 0775 is refused and shown as
    // "mode 0775".
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("writable by others (mode %1)")
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}

// `folder`'s own last part is created 0700 when missing; the folder above it is made as the
// user's umask says (the cache folder's parent is the home folder).
QString unsafeOrCreated(const QString& folder) {
    const QString parent = QFileInfo(folder).path();
    // A failure here needs no check of its own: mkdir() below then fails and gives the reason.
    if (!QFileInfo::exists(parent))
        QDir().mkpath(parent);
    // An existing folder is no error, but it may be anybody's and of any mode, so the check below
    // runs whether or not this call created it.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return QString::fromLocal8Bit(std::strerror(errno));
    return unsafeBecause(folder);
}
} // namespace

Place find() {
    Place place;
    QStringList refused;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder is only checked, not created. If it is refused, the reason is kept and
    // the cache folder gets its turn.
    if (!runtime.isEmpty()) {
        const QString why = unsafeBecause(runtime);
        if (why.isEmpty()) {
            place.folder = runtime;
            return place;
        }
        refused << QStringLiteral("XDG_RUNTIME_DIR %1 is %2").arg(LogText::quoted(runtime), why);
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty()) {
        const QString own = QDir(cache).filePath(QStringLiteral("cardbridge"));
        const QString why = unsafeOrCreated(own);
        if (why.isEmpty()) {
            place.folder = own;
            return place;
        }
        refused << QStringLiteral("%1 is %2").arg(LogText::quoted(own), why);
    }
    // Reached only when neither candidate passed; the reasons are joined into one line.
    place.problem = refused.isEmpty() ? QStringLiteral("no runtime or cache folder")
                                      : refused.join(QStringLiteral("; "));
    return place;
}

#endif

} // namespace LockFolder
