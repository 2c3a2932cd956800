/*
 * Takes a snapshot of the running process from Linux's /proc/self and sets a later one against an
 * earlier, so a caller takes the first before the work under test and hands it back afterwards.
 */
#include "processfigures.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace CardKit {

namespace {
long statusValue(const QByteArray& status, const char* key) {
    // Multiline mode lets ^ match at the start of each line, so the key is found anywhere in the
    // file.
    const QRegularExpression line(QStringLiteral("^%1:\\s*(\\d+)").arg(QLatin1String(key)),
                                  QRegularExpression::MultilineOption);
    // A missing key or an unread file leaves the capture empty, which converts to 0.
    return line.match(QString::fromLatin1(status)).captured(1).toLong();
}
} // namespace

ProcessFigures processFigures() {
    QFile file(QStringLiteral("/proc/self/status"));
    QByteArray status;
    if (file.open(QIODevice::ReadOnly))
        status = file.readAll();
    ProcessFigures figures;
    figures.residentKb = statusValue(status, "VmRSS");
    figures.threads = int(statusValue(status, "Threads"));
    // The listing itself holds one descriptor while it runs.
    figures.openFiles = int(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                .size()) -
                        1;
    return figures;
}

QByteArray comparedTo(const ProcessFigures& before) {
    // The second snapshot is taken here, at the time of the call.
    const ProcessFigures now = processFigures();
    return QStringLiteral("descriptors %1, were %2; threads %3, were %4")
        .arg(now.openFiles)
        .arg(before.openFiles)
        .arg(now.threads)
        .arg(before.threads)
        .toLatin1();
}

} // namespace CardKit
