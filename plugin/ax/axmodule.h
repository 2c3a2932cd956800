#pragma once

#include <QString>

#include <windows.h>

// The DLL as a COM server: its file, the count that keeps it loaded and the
// Qt application it makes for hosts that have none.
namespace AxModule {

// The DLL's full path with backslashes, as COM registers it.
QString path();

// Live objects, class factories and IClassFactory::LockServer locks.
void lock();
void unlock();
bool locked();

// Makes a Qt application (widgets) when the host has none, on the calling
// thread, with this DLL's folder among the plug-in paths: Qt's platform and
// image-format plug-ins ship beside it, not beside the host program.
void ensureApplication();
// Deletes the application made here, when nothing holds the DLL any more and
// the call comes from the thread that made it. True when the DLL may go.
bool releaseApplication();

} // namespace AxModule
