/*
 * Finds the module that contains this code and adds its folder to Qt's library paths, which stay
 * unchanged when no path is found.
 */
#include "pluginmodule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <iterator>

#include <windows.h>

namespace PluginModule {

namespace {
// Needed only for its address, which lies inside this module and so identifies it.
void anchor() {}
} // namespace

QString filePath() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&anchor), &module))
        return QString();
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(module, buffer, DWORD(std::size(buffer)));
    // A length that fills the buffer means a truncated path, which is dropped.
    if (length == 0 || length >= std::size(buffer))
        return QString();
    return QString::fromWCharArray(buffer, int(length));
}

void addFolderToLibraryPaths() {
    const QString file = filePath();
    if (!file.isEmpty())
        QCoreApplication::addLibraryPath(
            QFileInfo(QDir::fromNativeSeparators(file)).absolutePath());
}

} // namespace PluginModule
