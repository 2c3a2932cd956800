#include "bridgesettings.h"

#include "bridgetext.h"
#include "configfile.h"
#include "originpolicy.h"

#include "logtext.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace {
constexpr const char* PortKey = "port";
constexpr const char* OriginsKey = "allowedOrigins";
constexpr const char* QualityKey = "cardImageQuality";
constexpr const char* LockedKey = "locked";
constexpr const char* LocalEntry = "local";

// true or false as written; empty when it is neither.
std::optional<bool> flag(const QString& text) {
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("true") || value == QLatin1String("1"))
        return true;
    if (value == QLatin1String("false") || value == QLatin1String("0"))
        return false;
    return std::nullopt;
}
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
    if (settings.contains(QLatin1String(LockedKey))) {
        // A lock that cannot be understood locks: it never lets a later file widen the list.
        const QString text = settings.value(QLatin1String(LockedKey)).toString();
        const std::optional<bool> locked = flag(text);
        if (!locked)
            result.problems << QStringLiteral("locked is neither true nor false: %1; the site "
                                              "list counts as locked")
                                   .arg(LogText::loggable(text));
        result.locked = result.locked || locked.value_or(true);
    }
    settings.endGroup();
    return result;
}

QStringList BridgeSettings::narrowed(const QStringList& entries, const QStringList& locked,
                                     QStringList* dropped) {
    const auto isLocal = [](const QString& entry) {
        return entry.compare(QLatin1String(LocalEntry), Qt::CaseInsensitive) == 0;
    };
    const bool localLocked = std::any_of(locked.cbegin(), locked.cend(), isLocal);
    const OriginPolicy lockedSites(locked);
    QStringList kept;
    for (const QString& entry : entries) {
        if (isLocal(entry) ? localLocked : lockedSites.allows(entry))
            kept << entry;
        else
            *dropped << entry;
    }
    return kept;
}

// The group [Bridge] of each file in turn, a later file's key winning where
// its value is understood. A file
// with a mistake in that group never widens the list: a spoilt list may say
// less or more than the operator meant, so the bridge then admits its own
// pages only (fail closed). A file that locks the list (the administrator's)
// bounds every later one (the user's, --config): they may leave sites out, not add any.
BridgeSettings BridgeSettings::readFiles(const QStringList& paths) {
    BridgeSettings settings;
    bool spoilt = false;
    std::optional<QStringList> lockedList; // the list as the locking file left it
    for (const QString& path : paths) {
        if (!QFileInfo(path).isFile())
            continue;
        QSettings file(path, QSettings::IniFormat);
        ConfigFile::readAsUtf8(file);
        BridgeSettings layer = BridgeSettings::read(file, settings);
        if (lockedList && layer.allowedOrigins) {
            QStringList dropped;
            layer.allowedOrigins = narrowed(*layer.allowedOrigins, *lockedList, &dropped);
            for (const QString& entry : dropped)
                qWarning().noquote()
                    << "cardbridge ignores an allowedOrigins entry of" << path
                    << "that the locked list does not admit:" << LogText::quoted(entry);
        }
        if (layer.locked && !lockedList)
            lockedList = layer.allowedOrigins.value_or(QStringList());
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
