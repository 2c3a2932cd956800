#pragma once

#include "readerlog.h"
#include "sdtapientries.h"

#include <QByteArray>
#include <QDebug>
#include <QLibrary>
#include <QString>

// The outside reader API libraries, loaded at run time from the application
// directory. Each has one process-wide handle that stays loaded once loaded.
namespace SdtLibraries {

enum class Library { Sdt, Routon };

// Absolute path of the library file in the application directory.
QString path(Library library);
// The process-wide handle, created on first use; loads the library if it is
// not loaded yet. Null when the file cannot be loaded.
QLibrary* load(Library library);

// Resolves `name` into `entry`; logs and clears `entry` when it is missing.
template <typename Fn> void bind(QLibrary* library, const char* name, Fn& entry);

// The first `length` bytes of a buffer the library filled; a length is never
// trusted beyond the buffer's `size`.
QByteArray received(const unsigned char* buffer, unsigned int length, int size);

// Steps both reader kinds take alike: 163 when the entry point is missing,
// 0 for the library's success, else its result.
int closePort(SdtApi::ClosePortFn closePort, int port);
int samStatus(SdtApi::GetSAMStatusFn getSAMStatus, int port);

} // namespace SdtLibraries

template <typename Fn> void SdtLibraries::bind(QLibrary* library, const char* name, Fn& entry) {
    entry = reinterpret_cast<Fn>(library->resolve(name));
    if (!entry)
        qCCritical(readerLog).nospace().noquote() << name << " function resolve error";
}
