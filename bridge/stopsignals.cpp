/*
 * Turns SIGINT and SIGTERM into an ordinary quit: the handler only writes a byte to a pipe, and a
 * notifier on its read end calls quit() from the event loop. install() needs an existing
 * QCoreApplication, the notifier's parent. On platforms other than Unix it does nothing.
 */
#include "stopsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}
} // namespace

namespace StopSignals {
void install() {
    if (::pipe(signalPipe) != 0)
        return;
    // Non-blocking, so a full pipe cannot stall the handler and the draining read() ends.
    for (int end : signalPipe) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, O_NONBLOCK);
    }
    auto* notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte;
        while (::read(signalPipe[0], &byte, 1) == 1) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
} // namespace StopSignals
#else
namespace StopSignals {
void install() {}
} // namespace StopSignals
#endif
