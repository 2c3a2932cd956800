#pragma once

#include "vr7400reader_global.h"

#include <QJsonObject>
#include <QString>

// The JSON open parameter of the reader kinds that take one. Logs the
// parser's complaint (never the text) and returns false when the text is not
// JSON.
bool parseOpenParam(const QString& param, QJsonObject* object);

// The open parameter as it may appear in the log, for every reader kind and
// the C interface: parsed, with the value of every key "userPwd" (however its
// name is escaped in the text) replaced by "******", written back as compact
// JSON. Text that does not parse is withheld: only its length and the
// parser's error are given.
VR7400READER_EXPORT QString loggableOpenParam(const QString& param);
