#pragma once

#include <QString>

// The bridge's log on standard error: one line per message,
// "yyyy-MM-dd hh:mm:ss.zzz TAG  text" (QT_MESSAGE_PATTERN may replace the
// format), the text made loggable whatever its caller did. Without verbose
// the reader library's debug lines and its lines that quote arguments or card
// data (SIM numbers a page writes) stay out, and so does the card image
// composer's note that no watermark is set (the bridge sets none).
namespace BridgeLog {

// The logging filter rules for the two modes.
QString filterRules(bool verbose);

void install(bool verbose);

} // namespace BridgeLog
