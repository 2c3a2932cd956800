#pragma once

#include "vr7400reader_global.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

// JSON text that comes from outside the program (an open parameter, a service message, a page's
// request), parsed by Qt after one check of our own: a text in which an object names a key twice
// is refused. No peer of ours sends one, which value would count is anybody's guess, and Qt
// 5.15's parser loses the object or array that a repeated key replaces (a leak per message).
namespace JsonText {

// The document, or a null one with `error` (when given) saying what is wrong and where, without
// quoting the text: the parser's message and offset, or "a key repeated at offset N".
VR7400READER_EXPORT QJsonDocument parse(const QByteArray& utf8, QString* error = nullptr);

// The offset of the first key that an object of `utf8` repeats (after decoding escapes), -1 when
// there is none. Text that is no JSON is left for the parser to refuse.
VR7400READER_EXPORT int repeatedKeyOffset(const QByteArray& utf8, QString* key = nullptr);

} // namespace JsonText
