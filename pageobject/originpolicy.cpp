#include "originpolicy.h"

#include <QDebug>
#include <QSettings>
#include <QUrl>

namespace {
constexpr const char* LocalEntry = "local";

int defaultPort(const QString& scheme) {
    if (scheme == QLatin1String("http"))
        return 80;
    if (scheme == QLatin1String("https"))
        return 443;
    return -1;
}

// A file page is on this machine only when its host is empty or localhost and
// its path does not begin with two slashes: "file:////server/share/x.html"
// and "file://///server/..." are pages from the share of another machine,
// which count as "file://server", as "file://server/share/x.html" does.
QString fileOrigin(const QString& host, const QString& path) {
    if (!host.isEmpty() && host != QLatin1String("localhost"))
        return QLatin1String("file://") + host;
    if (!path.startsWith(QLatin1String("//")))
        return QStringLiteral("file://");
    const QString server = path.section(QLatin1Char('/'), 0, 0, QString::SectionSkipEmpty);
    const QString ascii = QString::fromLatin1(QUrl::toAce(server)).toLower();
    return ascii.isEmpty() ? QString() : QLatin1String("file://") + ascii;
}

QStringList listValue(const QVariant& value) {
    // QSettings gives a list for "a, b" and a string for a single entry.
    QStringList entries = value.toStringList();
    for (QString& entry : entries)
        entry = entry.trimmed();
    entries.removeAll(QString());
    return entries;
}
} // namespace

OriginPolicy::OriginPolicy() : local_(true) {}

OriginPolicy::OriginPolicy(const QStringList& entries) {
    for (const QString& entry : entries) {
        if (entry.compare(QLatin1String(LocalEntry), Qt::CaseInsensitive) == 0) {
            local_ = true;
            continue;
        }
        const QString origin = originOf(entry);
        if (origin.isEmpty())
            invalid_ << entry;
        else
            origins_ << origin;
    }
}

OriginPolicy OriginPolicy::fromSettings(QSettings& settings) {
    if (!settings.contains(QLatin1String(SettingsKey)))
        return OriginPolicy();
    OriginPolicy policy(listValue(settings.value(QLatin1String(SettingsKey))));
    for (const QString& entry : policy.invalidEntries())
        qWarning().noquote() << "allowedOrigins entry ignored, not an origin:" << entry;
    return policy;
}

bool OriginPolicy::allows(const QString& page) const {
    const QString origin = originOf(page);
    if (origin.isEmpty())
        return false;
    return origins_.contains(origin) || (local_ && isLocal(origin));
}

QString OriginPolicy::originOf(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return QString();
    const QString scheme = url.scheme().toLower();
    // The host in its ASCII form (punycode for a Unicode name), as on the other side.
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (scheme == QLatin1String("file"))
        return fileOrigin(host, url.path());
    if (host.isEmpty())
        return QString(); // about:, data:, javascript:, mailto: ... have no origin
    if (host.contains(':'))
        host = '[' + host + ']';
    QString origin = scheme + QLatin1String("://") + host;
    const int port = url.port(-1);
    if (port >= 0 && port != defaultPort(scheme))
        origin += ':' + QString::number(port);
    return origin;
}

bool OriginPolicy::isLocal(const QString& origin) {
    const QUrl url(origin);
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("file"))
        return url.host().isEmpty();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") ||
           host == QLatin1String("::1");
}
