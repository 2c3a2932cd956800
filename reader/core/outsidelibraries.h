#pragma once

#include "vr7400reader_global.h"

#include <QString>

// Where the outside libraries (photo decoder, reader APIs) are loaded from:
// the folder that VR7400_LIBRARY_DIR names when nobody but root and this user
// can change the code in it; else the package folder "vr7400reader" beside
// this library (/usr/lib/<triplet>/vr7400reader when installed) under the
// same rule, for each library found there; else the application directory.
namespace OutsideLibraries {

constexpr const char* FolderVariable = "VR7400_LIBRARY_DIR";

struct Folder {
    QString path;              // absolute; the application directory by default
    bool fromVariable = false; // the checked folder of VR7400_LIBRARY_DIR
    QString packageFolder;     // the package folder when it exists; checked per file
};

constexpr const char* PackageFolderName = "vr7400reader";

// The folder to load from now. A variable that names an unsafe folder is
// logged and the application directory is used instead.
VR7400READER_EXPORT Folder folder();

// What to hand the library loader for one outside library. `loaderName` is
// the name as the loader takes it in the application directory ("wlt": the
// loader adds the platform's prefix and suffix); `fileName` is the file it
// ends up loading ("libwlt.so"). In the variable's folder the exact file is
// loaded (a link resolved), and only when it too is safe. Empty, which loads
// nothing, when the file is unsafe or there is no application directory.
// Without the variable, a file in the package folder comes first, taken
// only when nobody but root and this user can change it (logged otherwise).
VR7400READER_EXPORT QString loadPath(const Folder& folder, const QString& loaderName,
                                     const QString& fileName);

// Why someone other than root and this user could change the code at `path`
// (a folder or a file, with every folder above it), or an empty text when
// nobody could. `path` must be absolute and free of links.
VR7400READER_EXPORT QString untrustedReason(const QString& path);

#if defined(Q_OS_WIN)
// The folder of the DLL (or program) that holds `address`, such as a function of
// the caller's own module; empty when Windows cannot tell. An installed
// product's DLLs lie there, where a browser hosting them has its own folder.
VR7400READER_EXPORT QString moduleFolderOf(const void* address);
#endif

} // namespace OutsideLibraries
