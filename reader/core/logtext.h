#pragma once

#include "vr7400reader_global.h"

#include <QString>

// Text from outside (a page, a service, a file) as it may enter a log line:
// every control character (C0, DEL, C1) and the Unicode line and paragraph
// separators written as \xNN or \u{NNNN}, so that the line stays one line and
// nobody can forge a line of their own or cut one short (a NUL ends a
// debugger line on Windows); anything past `limit` characters replaced by
// "...(N more characters)", so that no message can swamp the log.
namespace LogText {

// The bound for an argument, a header or a message quoted in a line.
constexpr int OutsideTextLimit = 200;
// The bound for a whole message, applied by the log handlers.
constexpr int LineLimit = 4000;

VR7400READER_EXPORT QString loggable(const QString& text, int limit = OutsideTextLimit);
// The same in double quotes, or (none) for an empty text.
VR7400READER_EXPORT QString quoted(const QString& text, int limit = OutsideTextLimit);

} // namespace LogText
