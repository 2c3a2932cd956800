/*
 * Sorts the service address by scheme first, then by host, and asks for the operator's permission
 * only when both leave plain traffic to another machine. `why` is written only with Refused.
 */
#include "serviceurl.h"

#include "servicemessages.h"

#include <QHostAddress>
#include <QUrl>

namespace ServiceUrl {

namespace {
bool isThisMachine(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Only a literal address parses here and no name is looked up, so any host name but localhost
    // counts as another machine.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
} // namespace

Verdict check(const QJsonObject& param, QString* why) {
    using namespace ServiceMessages;
    // Parsed as the transport parses it, so that both see the same host.
    const QUrl url(param.value(OpenKey::CmsUrl).toString(), QUrl::TolerantMode);
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("wss"))
        return Verdict::Encrypted;
    if (scheme != QLatin1String("ws")) {
        *why = QStringLiteral("not a ws:// or wss:// address");
        return Verdict::Refused;
    }
    if (isThisMachine(url.host()))
        return Verdict::Loopback;
    if (param.value(OpenKey::AllowPlainWs) == QJsonValue(true))
        return Verdict::PlainAllowed;
    *why = QStringLiteral("plain ws:// to another machine would send the password in the clear "
                          "(use wss://, or set \"allowPlainWs\": true)");
    return Verdict::Refused;
}

} // namespace ServiceUrl
