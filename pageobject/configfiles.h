#pragma once

#include <QString>
#include <QStringList>

// Where the programs find "IDCardReaderConfig.ini".
//
// Installed programs (in /usr/bin, /usr/local/bin, or PREFIX/bin beside a
// PREFIX/etc/cardbridge folder) read the system's file first,
// /etc/cardbridge/IDCardReaderConfig.ini (under /usr/local:
// /usr/local/etc/cardbridge; else PREFIX/etc/cardbridge), then the user's,
// ~/.config/cardbridge/IDCardReaderConfig.ini ($XDG_CONFIG_HOME), a later
// file's value winning. Programs that are not installed read the file in
// their own folder. On Windows every program reads the file in its own
// folder; one installed under Program Files (where the installer keeps that
// file over upgrades and only administrators may change it) then reads the
// user's, %APPDATA%\CardBridge\IDCardReaderConfig.ini. A file named on the
// command line (--config FILE) comes last of all.
namespace ConfigFiles {

constexpr const char* FileName = "IDCardReaderConfig.ini";
constexpr const char* Folder = "cardbridge";
constexpr const char* WindowsFolder = "CardBridge";

// The files to read, in order; files that do not exist are listed too (a
// reader skips them). `commandLineFile` is appended when not empty.
QStringList paths(const QString& commandLineFile = QString());

// The same for a program in `programFolder` whose user's configuration
// folder is `userConfigFolder` (the pure rule, for tests).
QStringList pathsFor(const QString& programFolder, const QString& userConfigFolder,
                     const QString& commandLineFile = QString());

// The Windows rule for a program in `programFolder`, installed when it lies
// under one of `programFilesFolders`, whose user's %APPDATA% is `userFolder`.
QStringList windowsPathsFor(const QString& programFolder, const QStringList& programFilesFolders,
                            const QString& userFolder, const QString& commandLineFile = QString());

} // namespace ConfigFiles
