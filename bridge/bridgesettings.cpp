#include "bridgesettings.h"

#include "bridgetext.h"
#include "configfile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {
constexpr const char* PortKey = "port";
constexpr const char* OriginsKey = "allowedOrigins";
constexpr const char* QualityKey = "cardImageQuality";
} // namespace

BridgeSettings BridgeSettings::read(QSettings& settings, const BridgeSettings& base) {
    BridgeSettings result = base;
    result.problems.clear();
    settings.beginGroup(QLatin1String(Group));
    if (settings.contains(QLatin1String(PortKey))) {
        bool ok = false;
        const uint port = settings.value(QLatin1String(PortKey)).toUInt(&ok);
        if (ok && port > 0 && port <= 65535)
            result.port = quint16(port);
        else
            result.problems << BridgeText::tr("port is no port number: %1")
                                   .arg(settings.value(QLatin1String(PortKey)).toString());
    }
    if (settings.contains(QLatin1String(OriginsKey))) {
        // QSettings gives a list for "a, b" and a string for a single entry.
        QStringList entries;
        for (const QString& entry : settings.value(QLatin1String(OriginsKey)).toStringList()) {
            if (!entry.trimmed().isEmpty())
                entries << entry.trimmed();
        }
        result.allowedOrigins = entries;
    }
    if (settings.contains(QLatin1String(QualityKey))) {
        bool ok = false;
        const int quality = settings.value(QLatin1String(QualityKey)).toInt(&ok);
        if (ok && quality >= 0 && quality <= 100)
            result.cardImageQuality = quality;
        else
            result.problems << BridgeText::tr("cardImageQuality is no number from 0 to 100: %1")
                                   .arg(settings.value(QLatin1String(QualityKey)).toString());
    }
    settings.endGroup();
    return result;
}

// The group [Bridge] of each file in turn, a later file's key winning where
// its value is understood. A file
// with a mistake in that group never widens the list: a spoilt list may say
// less or more than the operator meant, so the bridge then admits its own
// pages only (fail closed).
BridgeSettings BridgeSettings::readFiles(const QStringList& paths) {
    BridgeSettings settings;
    bool spoilt = false;
    for (const QString& path : paths) {
        if (!QFileInfo(path).isFile())
            continue;
        QSettings file(path, QSettings::IniFormat);
        ConfigFile::readAsUtf8(file);
        const BridgeSettings layer = BridgeSettings::read(file, settings);
        const QList<ConfigFile::Problem> fileProblems = ConfigFile::check(path);
        for (const ConfigFile::Problem& problem : fileProblems)
            qWarning().noquote() << problem.text;
        for (const QString& problem : layer.problems)
            qWarning().noquote() << BridgeText::tr("cardbridge ignores a setting of %1: %2")
                                        .arg(QDir::toNativeSeparators(
                                                 QFileInfo(path).absoluteFilePath()),
                                             problem);
        if (!ConfigFile::trusted(fileProblems, QLatin1String(Group)))
            spoilt = true;
        settings = layer;
        settings.problems.clear();
    }
    if (spoilt && settings.allowedOrigins) {
        settings.allowedOrigins.reset();
        qWarning().noquote() << BridgeText::tr(
                                    "cardbridge admits its own pages only until %1 is mended")
                                    .arg(QLatin1String(ConfigFile::FileName));
    }
    return settings;
}
