#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// The node driver of the browser tests (tests/bridge/browser), as the QtTest side reads it.
namespace BrowserDriver {

// Exit code of the driver when chromium cannot start on this machine.
constexpr int CannotStart = 77;

// The machine's node, and the driver's packages in the build's browser kit.
inline QString node() {
    return QStandardPaths::findExecutable(QStringLiteral("node"));
}
inline QString modules() {
    return QStringLiteral(BROWSER_KIT_DIR "/node_modules");
}
// What of node and `packages` is missing, in words; empty when nothing is.
inline QString missing(const QStringList& packages) {
    if (node().isEmpty())
        return QStringLiteral("node is missing: ./project.sh test installs it");
    for (const QString& package : packages) {
        if (!QFile::exists(modules() + '/' + package + "/package.json"))
            return QStringLiteral("%1 is missing in %2: ./project.sh test installs it")
                .arg(package, modules());
    }
    return QString();
}

// Waits for `driver` to print a line starting with `prefix` (or to end); returns that line and
// keeps every line read, each cut to a bound, in `all`.
inline QString lineFrom(QProcess& driver, const QString& prefix, QString* all) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 150000) {
        while (driver.canReadLine()) {
            const QString line = QString::fromUtf8(driver.readLine()).trimmed();
            *all += line.left(2000) + '\n';
            if (line.startsWith(prefix))
                return line;
        }
        if (driver.state() == QProcess::NotRunning && !driver.canReadLine())
            break;
        driver.waitForReadyRead(200);
    }
    return QString();
}

} // namespace BrowserDriver
