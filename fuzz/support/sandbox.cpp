/*
 * Replaces the C library's file calls with wrappers that judge the path before passing the call
 * on. Each wrapper asks mayOpen() or mayDelete(), which turn the path into a real one and compare
 * it with the folder a Scope has stored. A refusal returns -1 with errno set; otherwise the
 * wrapper calls the next definition, found through dlsym. The folder and the flag belong to the
 * whole process, so only one Scope may live at a time.
 */
#include "sandbox.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> active{false};
std::string folder; // real path, ending in '/'

// RTLD_NEXT searches behind this program's own definition; calling open() by name from the wrapper
// would only call the wrapper again.
template <class Fn> Fn real(const char* name) {
    static_assert(sizeof(Fn) == sizeof(void*), "function pointer");
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The real path of `path`, or of its folder when it does not exist (yet).
std::string resolved(int directory, const char* path) {
    // An empty result means the path could not be worked out, and inside() counts it as outside.
    if (!path)
        return std::string();
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char base[PATH_MAX];
        if (directory == AT_FDCWD) {
            if (!getcwd(base, sizeof base))
                return std::string();
        } else {
            // The link leads to the folder behind the descriptor. readlink() writes no terminating
            // zero, so one byte of the buffer is kept for it.
            const std::string link = "/proc/self/fd/" + std::to_string(directory);
            const ssize_t n = readlink(link.c_str(), base, sizeof base - 1);
            if (n <= 0)
                return std::string();
            base[n] = '\0';
        }
        full = std::string(base) + '/' + full;
    }
    char real[PATH_MAX];
    if (realpath(full.c_str(), real))
        return real;
    // A file about to be created has no real path yet, but its folder has: for /tmp/f/new the
    // result is the real path of /tmp/f plus "/new". For /new the slash is at 0 and the folder is
    // "/".
    const size_t slash = full.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : full.substr(0, slash);
    if (!realpath(parent.c_str(), real))
        return std::string();
    return std::string(real) + (std::string(real) == "/" ? "" : "/") + full.substr(slash + 1);
}

bool inside(const std::string& path) {
    // The added slash lets the folder itself match and keeps out namesakes: with the folder
    // "/tmp/f/", the path /tmp/f matches and /tmp/fx does not.
    return !path.empty() && (path + '/').compare(0, folder.size(), folder) == 0;
}

bool refuse() {
    errno = EACCES;
    return false;
}

bool mayOpen(int directory, const char* path, int flags) {
    if (!active.load())
        return true;
    const std::string target = resolved(directory, path);
    if (inside(target))
        return true;
    // The access mode is a value within a mask, not a single bit. O_CREAT and O_TRUNC change files
    // even when combined with O_RDONLY, so they rule out the reading exception.
    const bool readOnly = (flags & O_ACCMODE) == O_RDONLY && !(flags & (O_CREAT | O_TRUNC));
    struct stat status;
    if (readOnly && stat(target.c_str(), &status) != 0)
        return true; // fails on its own
    // status is filled only if readOnly held above, so readOnly has to be tested first here too.
    // Devices, pipes and sockets fall through to the refusal.
    if (readOnly && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)))
        return true;
    return refuse();
}

bool mayDelete(int directory, const char* path) {
    if (!active.load())
        return true;
    // The link itself goes, not its target: judge the folder it lies in.
    std::string target = path ? path : "";
    const size_t slash = target.find_last_of('/');
    // The slash stays in the folder part, so "/x" gives "/" rather than an empty string; a bare
    // name is judged by the starting folder, ".".
    const std::string parent =
        resolved(directory, slash == std::string::npos ? "." : target.substr(0, slash + 1).c_str());
    return inside(parent) || refuse();
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);

} // namespace

namespace FuzzSandbox {

Scope::Scope(const QString& fence) {
    char real[PATH_MAX];
    // The fence must be a real path because the checks compare real paths; a symbolic link in it
    // would make them all miss. Without a folder the process stops rather than run unfenced.
    if (!realpath(QFile::encodeName(fence).constData(), real)) {
        std::fprintf(stderr, "fuzz sandbox: no folder %s\n", qPrintable(fence));
        std::abort();
    }
    folder = std::string(real) + '/';
    // Switched on last, so that a check that sees the flag also sees the finished folder.
    active.store(true);
}

Scope::~Scope() {
    active.store(false);
}

} // namespace FuzzSandbox

// The mode argument that open() and openat() take with O_CREAT or O_TMPFILE.
#define MODE_ARGUMENT(flags, mode)                                                                 \
    mode_t mode = 0;                                                                               \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                                                         \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        mode = mode_t(va_arg(arguments, int));                                                     \
        va_end(arguments);                                                                         \
    }

extern "C" {

int open(const char* path, int flags, ...) {
    // Looked up on the first call and kept for later ones.
    static const auto next = real<OpenFn>("open");
    MODE_ARGUMENT(flags, mode)
    return mayOpen(AT_FDCWD, path, flags) ? next(path, flags, mode) : -1;
}

int open64(const char* path, int flags, ...) {
    static const auto next = real<OpenFn>("open64");
    MODE_ARGUMENT(flags, mode)
    return mayOpen(AT_FDCWD, path, flags) ? next(path, flags, mode) : -1;
}

int openat(int directory, const char* path, int flags, ...) {
    static const auto next = real<OpenAtFn>("openat");
    MODE_ARGUMENT(flags, mode)
    return mayOpen(directory, path, flags) ? next(directory, path, flags, mode) : -1;
}

int openat64(int directory, const char* path, int flags, ...) {
    static const auto next = real<OpenAtFn>("openat64");
    MODE_ARGUMENT(flags, mode)
    return mayOpen(directory, path, flags) ? next(directory, path, flags, mode) : -1;
}

int unlink(const char* path) {
    if (!mayDelete(AT_FDCWD, path))
        return -1;
    static const auto next = real<int (*)(const char*)>("unlink");
    return next(path);
}

int unlinkat(int directory, const char* path, int flags) {
    if (!mayDelete(directory, path))
        return -1;
    static const auto next = real<int (*)(int, const char*, int)>("unlinkat");
    return next(directory, path, flags);
}

int remove(const char* path) {
    if (!mayDelete(AT_FDCWD, path))
        return -1;
    static const auto next = real<int (*)(const char*)>("remove");
    return next(path);
}

int rmdir(const char* path) {
    if (!mayDelete(AT_FDCWD, path))
        return -1;
    static const auto next = real<int (*)(const char*)>("rmdir");
    return next(path);
}

} // extern "C"
