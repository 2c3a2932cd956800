#include "pluginlog.h"

#include "logtext.h"

#include <QTime>

#include <cstdio>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace PluginLog {

namespace {
QtMessageHandler replaced = nullptr;
bool installed = false;

const char* tag(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "DBG";
    case QtWarningMsg:
        return "WRN";
    case QtCriticalMsg:
        return "CRT";
    case QtFatalMsg:
        return "FTL";
    default:
        return "";
    }
}
} // namespace

// Escaped here whatever the caller did, so that no text from a page or a
// service can add a line of its own or end this one early.
QString line(QtMsgType type, const QString& text) {
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz ")) +
           QLatin1String(tag(type)) + QLatin1String("  ") +
           LogText::loggable(text, LogText::LineLimit) + QLatin1Char('\n');
}

void handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    const QString message = line(type, text);
#if defined(Q_OS_WIN)
    OutputDebugStringW(reinterpret_cast<const wchar_t*>(message.utf16()));
#else
    const QByteArray bytes = message.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr); // one write per line
    std::fflush(stderr);
#endif
}

void install() {
    replaced = qInstallMessageHandler(handler);
    installed = true;
}

void restore() {
    if (installed)
        qInstallMessageHandler(replaced);
    installed = false;
}

} // namespace PluginLog
