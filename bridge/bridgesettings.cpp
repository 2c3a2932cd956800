#include "bridgesettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace {
constexpr const char* FileName = "IDCardReaderConfig.ini";
constexpr const char* PortKey = "port";
constexpr const char* OriginsKey = "allowedOrigins";
constexpr const char* QualityKey = "cardImageQuality";
} // namespace

BridgeSettings BridgeSettings::read(QSettings& settings) {
    BridgeSettings result;
    settings.beginGroup(QLatin1String(Group));
    if (settings.contains(QLatin1String(PortKey))) {
        bool ok = false;
        const uint port = settings.value(QLatin1String(PortKey)).toUInt(&ok);
        if (ok && port > 0 && port <= 65535)
            result.port = quint16(port);
        else
            result.problems << QStringLiteral("port is no port number: %1")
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
            result.problems << QStringLiteral("cardImageQuality is no number from 0 to 100: %1")
                                   .arg(settings.value(QLatin1String(QualityKey)).toString());
    }
    settings.endGroup();
    return result;
}

QString BridgeSettings::filePath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(FileName));
}
