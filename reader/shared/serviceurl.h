#pragma once

#include "vr7400reader_global.h"

#include <QJsonObject>
#include <QString>

// Whether the login (name and password) may go to the service the open parameter names. wss://
// may; plain ws:// only to this machine (a loopback address or "localhost"), or to another one
// when the operator sets "allowPlainWs" to true for a service that speaks nothing else.
namespace ServiceUrl {

enum class Verdict {
    Encrypted,    // wss://
    Loopback,     // ws:// to this machine
    PlainAllowed, // ws:// to another machine, allowed by "allowPlainWs": each login warns
    Refused,      // anything else: `why` says what
};

VR7400READER_EXPORT Verdict check(const QJsonObject& param, QString* why);

} // namespace ServiceUrl
