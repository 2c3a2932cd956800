#include "bridgelog.h"

#include "logtext.h"

#include <QLoggingCategory>

#include <cstdio>

namespace BridgeLog {

namespace {
bool verboseLog = false;

// The bridge sets no watermark, so the card image composer notes on every image it draws that it
// has none: that says nothing about the bridge and would fill its log. Kept when verbose.
bool isNoWatermarkNote(QtMsgType type, const QString& text) {
    return type == QtInfoMsg && text == QLatin1String("load wm image error ");
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!verboseLog && isNoWatermarkNote(type, text))
        return;
    const QString line =
        qFormatLogMessage(type, context, LogText::loggable(text, LogText::LineLimit)) + '\n';
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr); // one write per line
    std::fflush(stderr);
}
} // namespace

QString filterRules(bool verbose) {
    if (verbose)
        return QString();
    return QStringLiteral("*.debug=false\nvr7400reader.carddata=false");
}

void install(bool verbose) {
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN"))
        qSetMessagePattern(
            QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} "
                           "%{if-debug}DBG%{endif}%{if-info}INF%{endif}%{if-warning}WRN%{endif}"
                           "%{if-critical}CRT%{endif}%{if-fatal}FTL%{endif}  %{message}"));
    verboseLog = verbose;
    QLoggingCategory::setFilterRules(filterRules(verbose));
    qInstallMessageHandler(handler);
}

} // namespace BridgeLog
