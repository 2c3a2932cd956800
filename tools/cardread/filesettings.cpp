/*
 * Merges the [cardread] group of several settings files into one FileSettings. The files are taken
 * in the order given and a key found replaces the value of an earlier file, so the file that
 * should win must come last. A missing file is skipped without a word; problems in an existing one
 * are printed as warnings.
 */
#include "filesettings.h"

#include "configfile.h"
#include "failure.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

FileSettings FileSettings::read(const QStringList& paths) {
    FileSettings settings;
    for (const QString& path : paths) {
        if (!QFileInfo::exists(path))
            continue;
        const QList<ConfigFile::Problem> problems = ConfigFile::check(path);
        for (const ConfigFile::Problem& problem : problems)
            Failure::warn(problem.text);
        // A file spoilt as a whole (unreadable, not UTF-8) says nothing.
        if (!ConfigFile::trusted(problems, QString()) || !QFileInfo(path).isFile())
            continue;
        QSettings file(path, QSettings::IniFormat);
        ConfigFile::readAsUtf8(file);
        file.beginGroup(QStringLiteral("cardread"));
        // A key that is present but empty still replaces an earlier file's value; main() then
        // falls back to type 32.
        if (file.contains(QStringLiteral("type"))) {
            settings.type = file.value(QStringLiteral("type")).toString();
            settings.typeFile = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
        }
        if (file.contains(QStringLiteral("paramFile")))
            settings.paramFile = file.value(QStringLiteral("paramFile")).toString();
    }
    return settings;
}
