/*
 * Turns what a service manager left in the environment into a list of descriptors, all or nothing.
 * An empty list without an error means nothing was passed to this process; a second call ends the
 * same way, as the first removes the variables.
 */
#include "passedsockets.h"

#include "logtext.h"

#include <QByteArray>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace PassedSockets {

Passed take() {
    Passed passed;
#ifdef Q_OS_UNIX
    const QByteArray pidText = qgetenv("LISTEN_PID");
    const QByteArray countText = qgetenv("LISTEN_FDS");
    // Comes before the checks, so every return below leaves the variables removed.
    qunsetenv("LISTEN_PID");
    qunsetenv("LISTEN_FDS");
    qunsetenv("LISTEN_FDNAMES");
    if (pidText.isEmpty() && countText.isEmpty())
        return passed;
    bool pidOk = false;
    bool countOk = false;
    const qint64 pid = pidText.toLongLong(&pidOk);
    const int count = countText.toInt(&countOk);
    // Meant for another process (a parent that did not clear them): not ours.
    if (!pidOk || pid != qint64(getpid()))
        return passed;
    // A count of 16, the most accepted, means descriptors 3 to 18.
    if (!countOk || count < 1 || count > 16) {
        passed.error = QStringLiteral("LISTEN_FDS is no count of sockets: %1")
                           .arg(LogText::loggable(QString::fromLatin1(countText), 20));
        return passed;
    }
    for (int fd = FirstDescriptor; fd < FirstDescriptor + count; ++fd) {
        int type = 0;
        int listening = 0;
        socklen_t size = sizeof type;
        const bool stream =
            getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
        // getsockopt overwrites size with the length it wrote, so it is set anew for each query.
        size = sizeof listening;
        const bool accepting =
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening;
        if (!stream || !accepting) {
            passed.error =
                QStringLiteral("descriptor %1 passed by the service manager is no listening "
                               "stream socket")
                    .arg(fd);
            // With a count of 3 and descriptor 4 unfit, descriptor 3, already listed, is dropped
            // too.
            passed.descriptors.clear();
            return passed;
        }
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        passed.descriptors << fd;
    }
#endif
    return passed;
}

} // namespace PassedSockets
