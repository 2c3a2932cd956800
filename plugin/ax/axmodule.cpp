/*
 * Keeps the count of what holds the DLL and the Qt application made for a host without one;
 * releaseApplication ties both together at unload.
 */
#include "axmodule.h"

#include "pluginmodule.h"

#include <QApplication>

namespace AxModule {

namespace {
LONG lockCount = 0;
QApplication* ownApplication = nullptr;
DWORD applicationThread = 0;
int applicationArgc = 0; // must outlive the application
} // namespace

QString path() {
    return PluginModule::filePath();
}

void lock() {
    InterlockedIncrement(&lockCount);
}

void unlock() {
    InterlockedDecrement(&lockCount);
}

bool locked() {
    // Exchanging 0 for 0 changes nothing: it is an atomic read.
    return InterlockedCompareExchange(&lockCount, 0, 0) != 0;
}

void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    // Must come first, as QApplication loads its platform plug-in while being constructed.
    PluginModule::addFolderToLibraryPaths();
    ownApplication = new QApplication(applicationArgc, nullptr);
    applicationThread = GetCurrentThreadId();
}

bool releaseApplication() {
    if (locked())
        return false;
    // The host's own application is left alone.
    if (!ownApplication)
        return true;
    if (GetCurrentThreadId() != applicationThread)
        return false;
    delete ownApplication;
    ownApplication = nullptr;
    return true;
}

} // namespace AxModule
