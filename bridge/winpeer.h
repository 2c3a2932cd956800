#pragma once

#include <string>

// Windows: the user of the process that owns the other end of a loopback TCP
// connection, from the system's TCP tables (the owning process) and that
// process's token, compared with this process's user. Plain C++ over the
// Windows API, no Qt.
namespace WinPeer {

struct Endpoint {
    bool ipv6 = false;
    unsigned char address[16] = {}; // network order; IPv4 in the first 4 bytes
    unsigned short port = 0;
};

enum class Owner { Same, Other, Unknown };

// `peer` is the program's end, `ours` this process's end of the connection.
// `detail` says whose it is ("pid 1234") or why that cannot be told.
Owner owner(const Endpoint& peer, const Endpoint& ours, std::string* detail);

} // namespace WinPeer
