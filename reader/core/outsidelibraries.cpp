#include "outsidelibraries.h"
#include "readerlog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <dlfcn.h>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace {
QString applicationDir() {
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

#if defined(Q_OS_UNIX)
// One step of the walk up from the library: who owns it and who may write it.
QString entryReason(const QByteArray& entry, bool isLast) {
    struct stat status;
    if (::lstat(entry.constData(), &status) != 0)
        return QStringLiteral("%1 cannot be examined: %2")
            .arg(QFile::decodeName(entry), QString::fromLocal8Bit(std::strerror(errno)));
    const QString name = QFile::decodeName(entry);
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("%1 is a symbolic link").arg(name);
    if (status.st_uid != 0 && status.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(name).arg(status.st_uid);
    // The root group has no members but root on a Debian system; any other
    // group may hold people who are not this user.
    const bool othersWrite = status.st_mode & S_IWOTH;
    const bool groupWrites = (status.st_mode & S_IWGRP) && status.st_gid != 0;
    if (!othersWrite && !groupWrites)
        return QString();
    // A sticky folder above (like /tmp) lets nobody rename or remove what
    // another user owns in it, and the entry below was checked to be ours.
    if (!isLast && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX))
        return QString();
    return othersWrite ? QStringLiteral("%1 is writable by every user").arg(name)
                       : QStringLiteral("%1 is writable by group %2").arg(name).arg(status.st_gid);
}
#endif

// "vr7400reader" beside this library, when it exists (Linux: where the
// library lies is asked of the loader).
QString packageFolder() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(&OutsideLibraries::folder), &info) == 0 ||
        !info.dli_fname)
        return QString();
    const QFileInfo library(QFile::decodeName(info.dli_fname));
    const QString folder = QFileInfo(library.canonicalPath() + QLatin1Char('/') +
                                     QLatin1String(OutsideLibraries::PackageFolderName))
                               .canonicalFilePath();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
#else
    return QString();
#endif
}

#if defined(Q_OS_WIN)
// The folder of this library's DLL: an installed product's folder, where its
// photo decoder and desk-reader DLLs lie (a browser's folder does not hold them).
QString libraryFolder() {
    return OutsideLibraries::moduleFolderOf(reinterpret_cast<const void*>(&OutsideLibraries::folder));
}
#endif

// The exact file in a checked folder (a link resolved) when nobody but root
// and this user can change it; else empty, the refusal logged as `refused`.
QString checkedFile(const QString& folder, const QString& fileName, const char* refused) {
    const QFileInfo file(QDir(folder).absoluteFilePath(fileName));
    const QString resolved = file.canonicalFilePath();
    if (!file.isFile() || resolved.isEmpty())
        return QString();
    const QString reason = OutsideLibraries::untrustedReason(resolved);
    if (!reason.isEmpty()) {
        qCWarning(readerLog).nospace().noquote() << refused << reason;
        return QString();
    }
    return resolved;
}

// The variable's folder when it is safe to load code from, else empty (logged).
QString variableFolder(const QString& value) {
#if defined(Q_OS_UNIX)
    if (::getuid() != ::geteuid() || ::getgid() != ::getegid()) {
        // A set-id program takes no folder of code from its caller.
        qCWarning(readerLog).nospace().noquote()
            << OutsideLibraries::FolderVariable << " ignored in a set-id program";
        return QString();
    }
    if (!QDir::isAbsolutePath(value)) {
        qCWarning(readerLog).nospace().noquote() << OutsideLibraries::FolderVariable << " refused, "
                                                 << value << " is not an absolute path";
        return QString();
    }
    // Checked and then loaded through the resolved path: a link swapped
    // after the check changes nothing.
    const QFileInfo info(value);
    const QString resolved = info.canonicalFilePath();
    QString reason;
    if (resolved.isEmpty() || !info.isDir())
        reason = QStringLiteral("%1 is no folder").arg(value);
    else
        reason = OutsideLibraries::untrustedReason(resolved);
    if (!reason.isEmpty()) {
        qCWarning(readerLog).nospace().noquote()
            << OutsideLibraries::FolderVariable << " refused, " << reason;
        return QString();
    }
    return resolved;
#else
    Q_UNUSED(value);
    qCWarning(readerLog).nospace().noquote()
        << OutsideLibraries::FolderVariable << " is not supported on this system";
    return QString();
#endif
}
} // namespace

OutsideLibraries::Folder OutsideLibraries::folder() {
    const QString value = qEnvironmentVariable(FolderVariable);
    if (!value.isEmpty()) {
        const QString checked = variableFolder(value);
        if (!checked.isEmpty())
            return {checked, true, QString()};
    }
    return {applicationDir(), false, packageFolder()};
}

QString OutsideLibraries::loadPath(const Folder& folder, const QString& loaderName,
                                   const QString& fileName) {
    // A link in a checked folder (libwlt.so -> libwlt.so.1) is followed, and
    // the file it leads to is checked and loaded.
    if (folder.fromVariable) {
        const QByteArray refused = QByteArray(FolderVariable) + " refused, ";
        return checkedFile(folder.path, fileName, refused.constData());
    }
    if (!folder.packageFolder.isEmpty()) {
        const char* refused = "package library folder refused, ";
        const QString reason = untrustedReason(folder.packageFolder);
        const QString packaged =
            reason.isEmpty() ? checkedFile(folder.packageFolder, fileName, refused) : QString();
        if (!reason.isEmpty())
            qCWarning(readerLog).nospace().noquote() << refused << reason;
        if (!packaged.isEmpty())
            return packaged;
    }
    // Without an application object there is no application directory, and
    // the current directory is no place to take code from.
    if (folder.path.isEmpty())
        return QString();
#if defined(Q_OS_WIN)
    // Not beside the program (a browser hosting the plug-in): beside this library.
    const QString library = libraryFolder();
    if (!QFileInfo::exists(QDir(folder.path).absoluteFilePath(fileName)) && !library.isEmpty() &&
        QFileInfo::exists(QDir(library).absoluteFilePath(fileName)))
        return QDir(library).absoluteFilePath(fileName);
#endif
    return QDir(folder.path).absoluteFilePath(loaderName);
}

QString OutsideLibraries::untrustedReason(const QString& path) {
#if defined(Q_OS_UNIX)
    if (!QDir::isAbsolutePath(path))
        return QStringLiteral("%1 is not an absolute path").arg(path);
    QString entry = QDir::cleanPath(path);
    for (bool isLast = true;; isLast = false) {
        const QString reason = entryReason(QFile::encodeName(entry), isLast);
        if (!reason.isEmpty() || entry == QLatin1String("/"))
            return reason;
        entry = QFileInfo(entry).path();
    }
#else
    Q_UNUSED(path);
    return QStringLiteral("not supported on this system");
#endif
}

#if defined(Q_OS_WIN)
QString OutsideLibraries::moduleFolderOf(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return QString();
    wchar_t path[MAX_PATH];
    const DWORD size = GetModuleFileNameW(module, path, MAX_PATH);
    if (size == 0 || size >= MAX_PATH)
        return QString();
    return QFileInfo(QString::fromWCharArray(path, int(size))).absolutePath();
}
#endif
