#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

// The node driver of the browser tests (tests/bridge/browser), as the QtTest side reads it.
namespace BrowserDriver {

// Exit code of the driver when chromium cannot start on this machine.
constexpr int CannotStart = 77;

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
