#pragma once

#include <QList>
#include <QString>

// Listening sockets a service manager hands to the bridge (socket activation,
// as systemd does it): LISTEN_PID names this process, LISTEN_FDS counts the
// descriptors from 3 on. Read by hand, so the bridge needs no libsystemd.
// The user manager holds the port from login on, so that no other program
// can take it while the bridge is not running.
namespace PassedSockets {

// First descriptor passed.
constexpr int FirstDescriptor = 3;

struct Passed {
    QList<qintptr> descriptors; // none when the process was not started so
    QString error;              // set when the variables are there but wrong
};

// The passed sockets, each a listening stream socket, marked close-on-exec.
// Removes the variables from the environment, so no child takes them as its own.
Passed take();

} // namespace PassedSockets
