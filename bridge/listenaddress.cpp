/*
 * Turns the listen addresses a user names into QHostAddress values and keeps them to the two
 * loopback ones. parse() accepts an address only if allowed() does, and takes its error sentence
 * from refusal().
 */
#include "listenaddress.h"

namespace ListenAddress {

QList<QHostAddress> defaults() {
    return {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)};
}

bool allowed(const QHostAddress& address) {
    return address == QHostAddress(QHostAddress::LocalHost) ||
           address == QHostAddress(QHostAddress::LocalHostIPv6);
}

// Appends to `addresses`, so repeated calls gather in one list; on failure the list stays as it
// was.
bool parse(const QString& text, QList<QHostAddress>* addresses, QString* error) {
    QString name = text.trimmed();
    if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        *addresses << defaults();
        return true;
    }
    if (name.startsWith('[') && name.endsWith(']'))
        name = name.mid(1, name.size() - 2);
    const QHostAddress address(name);
    // Text that is no address at all gives a null QHostAddress and is refused like a foreign one.
    if (!address.isNull() && allowed(address)) {
        *addresses << address;
        return true;
    }
    *error = refusal(text);
    return false;
}

QString refusal(const QString& address) {
    return QStringLiteral("refusing to listen on %1: only 127.0.0.1 and ::1 (localhost) are "
                          "allowed, so that no other machine can reach the card reader")
        .arg(address);
}

// The brackets keep an IPv6 address's own colons apart from the one before the port.
QString withPort(const QHostAddress& address, quint16 port) {
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? '[' + address.toString() + ']'
                             : address.toString();
    return host + ':' + QString::number(port);
}

} // namespace ListenAddress
