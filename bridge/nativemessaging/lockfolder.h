#pragma once

#include <QString>

// Where the native hosts' lock file lives: a folder that only this user can
// write, so that no other local user can plant the lock file, a link in its
// place or the folder itself and keep every call busy. On Linux that is
// $XDG_RUNTIME_DIR, else "cardbridge" in the user's cache folder (created
// 0700); each is checked without following a link: a real folder, this
// user's, writable by nobody else. Windows: the user's runtime location.
namespace LockFolder {

struct Place {
    QString folder;  // empty when there is none
    QString problem; // why not, one line, for the log
};

Place find();

} // namespace LockFolder
