#pragma once

#include <QString>

// The plug-in's own DLL on Windows. Browsers and ActiveX hosts load it from
// folders of their own, so Qt's platform and image-format plug-ins, which
// ship beside the DLL, are found only when that folder is among Qt's plug-in
// paths.
namespace PluginModule {

// The DLL's full path, with backslashes.
QString filePath();

// Adds the DLL's folder to Qt's plug-in paths; before the application object
// is made, so that its platform plug-in is found there.
void addFolderToLibraryPaths();

} // namespace PluginModule
