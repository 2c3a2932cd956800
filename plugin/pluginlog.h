#pragma once

#include <QString>
#include <QtGlobal>

// The plug-in's log inside a browser: every Qt message becomes one line
// "hh:mm:ss.zzz TAG  text\n" for the debugger output (OutputDebugStringW on
// Windows, standard error elsewhere). Installed by the browser start-up only
// when the process had no Qt application.
namespace PluginLog {

// The line for one message: TAG is DBG, WRN, CRT or FTL; other levels have none.
// The text is made loggable (LogText::loggable, bounded by LogText::LineLimit).
QString line(QtMsgType type, const QString& text);

void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

// Installs `handler`, keeping the one it replaces for restore().
void install();
// Puts the replaced handler back; for the library's unload, after which
// `handler` would no longer exist.
void restore();

} // namespace PluginLog
