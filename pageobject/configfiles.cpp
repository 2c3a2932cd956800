/*
 * Works out which configuration files to read and in what order, as a list of paths; no file is
 * opened here, and only systemFolder looks at the disk. paths() gathers the folders of the running
 * program and its user and passes them to windowsPathsFor or pathsFor, according to the platform.
 * Both put the command line's file last, so a reader must keep the list's order for later values
 * to win.
 */
#include "configfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace ConfigFiles {

namespace {
// The system's configuration folder of a program installed in `programFolder`,
// empty when it is not installed there.
QString systemFolder(const QString& programFolder) {
#if defined(Q_OS_WIN)
    Q_UNUSED(programFolder);
    return QString();
#else
    // Without this a trailing slash, as in "/usr/bin/", would miss both comparisons and leave
    // QFileInfo an empty file name.
    const QString folder = QDir::cleanPath(programFolder);
    if (folder == QLatin1String("/usr/bin"))
        return QStringLiteral("/etc");
    if (folder == QLatin1String("/usr/local/bin"))
        return QStringLiteral("/usr/local/etc");
    // Any other prefix (cmake --install --prefix DIR): DIR/bin beside the
    // DIR/etc/cardbridge the install made. A build folder has none.
    const QFileInfo program(folder);
    // For "/opt/x/bin", path() is "/opt/x", so this gives "/opt/x/etc".
    const QString etc = QDir(program.path()).filePath(QStringLiteral("etc"));
    if (program.fileName() == QLatin1String("bin") &&
        QFileInfo(QDir(etc).filePath(QLatin1String(Folder))).isDir())
        return etc;
    return QString();
#endif
}
} // namespace

QStringList pathsFor(const QString& programFolder, const QString& userConfigFolder,
                     const QString& commandLineFile) {
    QStringList paths;
    const QString system = systemFolder(programFolder);
    const QString name = QLatin1String(Folder) + QLatin1Char('/') + QLatin1String(FileName);
    // An empty system folder means not installed: the user's file is then left out.
    if (system.isEmpty()) {
        paths << QDir(programFolder).filePath(QLatin1String(FileName));
    } else {
        paths << QDir(system).filePath(name);
        if (!userConfigFolder.isEmpty())
            paths << QDir(userConfigFolder).filePath(name);
    }
    // Made absolute now, so a later change of working directory cannot redirect it.
    if (!commandLineFile.isEmpty())
        paths << QFileInfo(commandLineFile).absoluteFilePath();
    return paths;
}

QStringList windowsPathsFor(const QString& programFolder, const QStringList& programFilesFolders,
                            const QString& userFolder, const QString& commandLineFile) {
    // Compared as Windows does: either slash, any case.
    const auto clean = [](const QString& path) {
        return QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
    };
    const QString program = clean(programFolder);
    bool installed = false;
    for (const QString& folder : programFilesFolders) {
        // An unset variable arrives as an empty folder and must not match. The added slash keeps
        // "C:/Program Files" from matching "C:/Program Files Extra/App".
        if (!folder.isEmpty() &&
            program.startsWith(clean(folder) + QLatin1Char('/'), Qt::CaseInsensitive))
            installed = true;
    }
    QStringList paths{QDir(program).filePath(QLatin1String(FileName))};
    if (installed && !userFolder.isEmpty())
        paths << QDir(clean(userFolder))
                     .filePath(QLatin1String(WindowsFolder) + QLatin1Char('/') +
                               QLatin1String(FileName));
    if (!commandLineFile.isEmpty())
        paths << QFileInfo(commandLineFile).absoluteFilePath();
    return paths;
}

QStringList paths(const QString& commandLineFile) {
#if defined(Q_OS_WIN)
    QStringList programFiles;
    // In a 32-bit process ProgramFiles names the x86 folder; ProgramW6432 still gives the 64-bit
    // one.
    for (const char* name : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"})
        programFiles << qEnvironmentVariable(name);
    return windowsPathsFor(QCoreApplication::applicationDirPath(), programFiles,
                           qEnvironmentVariable("APPDATA"), commandLineFile);
#else
    // The generic location carries no application name, so programs share one folder, which
    // pathsFor appends.
    return pathsFor(QCoreApplication::applicationDirPath(),
                    QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                    commandLineFile);
#endif
}

} // namespace ConfigFiles
