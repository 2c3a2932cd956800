#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// Where the bridge may listen: 127.0.0.1 and ::1, nowhere else. Any other
// address, the wildcard ones included, would let other machines read the card.
namespace ListenAddress {

// Both loopback addresses.
QList<QHostAddress> defaults();
bool allowed(const QHostAddress& address);
// "127.0.0.1", "::1" (also "[::1]") or "localhost" (both); false with a
// sentence in `error` for anything else.
bool parse(const QString& text, QList<QHostAddress>* addresses, QString* error);
// Why the bridge will not listen on `address`, one sentence.
QString refusal(const QString& address);
// "127.0.0.1:17400", "[::1]:17400".
QString withPort(const QHostAddress& address, quint16 port);

} // namespace ListenAddress
