#pragma once

#include <QJsonObject>
#include <QString>

// The JSON open parameter of the reader kinds that take one. Logs the
// parser's complaint and returns false when the text is not JSON.
bool parseOpenParam(const QString& param, QJsonObject* object);
