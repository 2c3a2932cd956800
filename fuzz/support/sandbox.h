#pragma once

#include <QString>

// Fenced file access for targets whose input names files (an open parameter
// does): while a Scope lives, the process may create, write and delete files
// only inside one folder. Elsewhere it may open regular files and folders for
// reading and nothing more, so no fuzz input deletes a file of the machine or
// opens a device or a pipe. Refused calls fail with EACCES, as a file the
// user may not touch would. Linking this replaces open, openat, unlink,
// unlinkat, remove and rmdir for the whole program.
namespace FuzzSandbox {

class Scope {
public:
    explicit Scope(const QString& folder);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

} // namespace FuzzSandbox
