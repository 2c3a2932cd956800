/*
 * Finds the process that holds the far end of a TCP connection on this machine and tells whether
 * it runs as the same user. The endpoints are looked up in the system's TCP tables, the matching
 * row gives a process id, and the user of that process's token is compared with the current one's.
 * A step that fails ends in Owner::Unknown with the reason in detail, so Same and Other are given
 * only after both SIDs were read.
 */
#include "winpeer.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>
#include <memory>
#include <vector>

namespace WinPeer {

namespace {
// The table may grow between the size query and the read: ask again.
bool readTable(ULONG family, std::vector<unsigned char>* buffer) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer->size());
        // The first pass has an empty buffer and so passes null with size 0; the call then fails
        // with ERROR_INSUFFICIENT_BUFFER and stores the size it needs.
        const DWORD result = GetExtendedTcpTable(buffer->empty() ? nullptr : buffer->data(), &size,
                                                 FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
        if (result == NO_ERROR)
            return true;
        if (result != ERROR_INSUFFICIENT_BUFFER)
            return false;
        // The spare 4096 bytes leave room for connections opened before the next attempt: a needed
        // size of 1000 gives a buffer of 5096.
        buffer->resize(size + 4096);
    }
    return false;
}

unsigned short portOf(DWORD tablePort) {
    // The port is in network order in the low 16 bits, and the upper bits may hold anything. Port
    // 8080 (0x1F90) reads as 0x901F on a little-endian machine and is swapped back.
    return ntohs(static_cast<u_short>(tablePort & 0xffff));
}

// The IPv6 form of an endpoint: itself, or an IPv4 address mapped (::ffff:a.b.c.d).
void asIpv6(const Endpoint& endpoint, unsigned char out[16]) {
    if (endpoint.ipv6) {
        std::memcpy(out, endpoint.address, 16);
        return;
    }
    std::memset(out, 0, 16);
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out + 12, endpoint.address, 4);
}

bool findPid(const Endpoint& peer, const Endpoint& ours, DWORD* pid, std::string* detail) {
    std::vector<unsigned char> buffer;
    if (!peer.ipv6 && !ours.ipv6) {
        if (!readTable(AF_INET, &buffer)) {
            *detail = "the IPv4 TCP table cannot be read";
            return false;
        }
        const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = table->table[i];
            // The row wanted is the peer's own, so its local side is compared with peer and its
            // remote side with ours. The other way round would find this process's entry.
            if (std::memcmp(&row.dwLocalAddr, peer.address, 4) == 0 &&
                portOf(row.dwLocalPort) == peer.port &&
                std::memcmp(&row.dwRemoteAddr, ours.address, 4) == 0 &&
                portOf(row.dwRemotePort) == ours.port) {
                *pid = row.dwOwningPid;
                return true;
            }
        }
    }
    // A dual-stack socket connected to 127.0.0.1 is listed with mapped addresses.
    buffer.clear();
    if (!readTable(AF_INET6, &buffer)) {
        *detail = "the IPv6 TCP table cannot be read";
        return false;
    }
    unsigned char peer6[16];
    unsigned char ours6[16];
    asIpv6(peer, peer6);
    asIpv6(ours, ours6);
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
        if (std::memcmp(row.ucLocalAddr, peer6, 16) == 0 && portOf(row.dwLocalPort) == peer.port &&
            std::memcmp(row.ucRemoteAddr, ours6, 16) == 0 &&
            portOf(row.dwRemotePort) == ours.port) {
            *pid = row.dwOwningPid;
            return true;
        }
    }
    *detail = "no entry for port " + std::to_string(peer.port) + " in the TCP tables";
    return false;
}

// unique_ptr does not call its deleter for null, so a failed OpenProcess leaves nothing to close.
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The user SID of `process`'s token, in `buffer` (TOKEN_USER); null when unreadable.
PSID userOf(HANDLE process, std::vector<unsigned char>* buffer) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken))
        return nullptr;
    const Handle token(rawToken);
    DWORD size = 0;
    // This call only asks for the size: it fails for want of a buffer and stores the bytes needed.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0)
        return nullptr;
    buffer->resize(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer->data(), size, &size))
        return nullptr;
    // The SID lies inside buffer, so it is valid only while the caller keeps that buffer alive and
    // unchanged.
    return reinterpret_cast<TOKEN_USER*>(buffer->data())->User.Sid;
}
} // namespace

Owner owner(const Endpoint& peer, const Endpoint& ours, std::string* detail) {
    DWORD pid = 0;
    if (!findPid(peer, ours, &pid, detail))
        return Owner::Unknown;
    if (pid == 0) {
        // What wine lists for a socket of a program outside it.
        *detail = "the TCP table names no process for port " + std::to_string(peer.port);
        return Owner::Unknown;
    }
    *detail = "pid " + std::to_string(pid);
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        // Another user's process (or the system's) is typically closed to us.
        *detail += ", whose user cannot be read (error " + std::to_string(GetLastError()) + ")";
        return Owner::Unknown;
    }
    // Each SID needs its own buffer, as both must still be there for EqualSid.
    std::vector<unsigned char> theirs;
    std::vector<unsigned char> mine;
    const PSID theirSid = userOf(process.get(), &theirs);
    const PSID mySid = userOf(GetCurrentProcess(), &mine);
    if (!theirSid || !mySid) {
        *detail += ", whose user cannot be read";
        return Owner::Unknown;
    }
    return EqualSid(theirSid, mySid) ? Owner::Same : Owner::Other;
}

} // namespace WinPeer
