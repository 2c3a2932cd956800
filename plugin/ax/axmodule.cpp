#include "axmodule.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

namespace AxModule {

namespace {
LONG lockCount = 0;
QApplication* ownApplication = nullptr;
DWORD applicationThread = 0;
int applicationArgc = 0; // must outlive the application

void anchor() {}
} // namespace

HMODULE handle() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&anchor), &module);
    return module;
}

QString path() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(handle(), buffer, DWORD(std::size(buffer)));
    if (length == 0 || length >= std::size(buffer))
        return QString();
    return QString::fromWCharArray(buffer, int(length));
}

void lock() {
    InterlockedIncrement(&lockCount);
}

void unlock() {
    InterlockedDecrement(&lockCount);
}

bool locked() {
    return InterlockedCompareExchange(&lockCount, 0, 0) != 0;
}

void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    QCoreApplication::addLibraryPath(QFileInfo(QDir::fromNativeSeparators(path())).absolutePath());
    ownApplication = new QApplication(applicationArgc, nullptr);
    applicationThread = GetCurrentThreadId();
}

bool releaseApplication() {
    if (locked())
        return false;
    if (!ownApplication)
        return true;
    if (GetCurrentThreadId() != applicationThread)
        return false;
    delete ownApplication;
    ownApplication = nullptr;
    return true;
}

} // namespace AxModule
