#include "sdtlibraries.h"
#include "readerlog.h"
#include "vr7400api.h"

#include "outsidelibraries.h"

#include <iterator>
#include <memory>

namespace {
struct LibraryFile {
    const char* windows;
    const char* elsewhere;
};

// Indexed by SdtLibraries::Library. The vendors ship DLLs; elsewhere the
// libraries carry the usual prefix and suffix.
constexpr LibraryFile LibraryFiles[] = {
    {"sdtapi.dll", "libsdtapi.so"},     // Library::Sdt
    {"jlsdtapi.dll", "libjlsdtapi.so"}, // Library::Routon
};

// Kept for the rest of the process, so the entry points stay valid; freed with this library,
// so a host that unloads it (a browser dropping the plug-in) is left with nothing of ours.
std::unique_ptr<QLibrary> handles[std::size(LibraryFiles)];
} // namespace

QString SdtLibraries::path(Library library) {
    const LibraryFile& file = LibraryFiles[int(library)];
#if defined(Q_OS_WIN)
    const char* name = file.windows;
#else
    const char* name = file.elsewhere;
#endif
    const QString fileName = QString::fromLatin1(name);
    return OutsideLibraries::loadPath(OutsideLibraries::folder(), fileName, fileName);
}

QLibrary* SdtLibraries::load(Library library) {
    std::unique_ptr<QLibrary>& handle = handles[int(library)];
    if (!handle)
        handle = std::make_unique<QLibrary>(path(library));
    return handle->load() ? handle.get() : nullptr;
}

QByteArray SdtLibraries::received(const unsigned char* buffer, unsigned int length, int size) {
    return QByteArray(reinterpret_cast<const char*>(buffer), int(qMin(length, unsigned(size))));
}

int SdtLibraries::closePort(SdtApi::ClosePortFn closePort, int port) {
    if (!closePort)
        return VR7400_ERR_UNSUPPORTED;
    const int result = closePort(port);
    return result == SdtApi::Success ? 0 : result;
}

int SdtLibraries::samStatus(SdtApi::GetSAMStatusFn getSAMStatus, int port) {
    if (!getSAMStatus)
        return VR7400_ERR_UNSUPPORTED;
    const int result = getSAMStatus(port, 0);
    if (result == SdtApi::Success)
        return 0;
    qCWarning(readerLog).nospace().noquote() << "get device status error " << port;
    return result;
}
