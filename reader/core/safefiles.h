#pragma once

#include <QByteArray>
#include <QString>

class QFile;

// File steps on names that callers or other users of a shared folder choose:
// nothing blocks on a FIFO or device, follows a planted link into a write, or
// deletes what is not a plain file. A name with an embedded NUL is refused
// everywhere (the system would see only the part before it).
namespace SafeFiles {

bool hasNul(const QString& path);

// Opens `path` read-only when it is a regular file (a link to one is
// followed); anything else is refused without waiting for a writer.
// `file` keeps `path` as its name.
bool openRegularFile(QFile* file, const QString& path);

// Reads from the file's position: false, with `bytes` empty, when more than
// `limit` bytes remain or the read fails.
bool readAtMost(QFile* file, qint64 limit, QByteArray* bytes);

// Deletes a regular file, or a symbolic link as a link (its target stays);
// a device, FIFO, socket or folder is left alone and false returned.
bool removeFileOrLink(const QString& path);

// Puts `bytes` in the file at `path` without ever writing through a link or
// into someone else's file: this user's own plain file
// with no other name is rewritten in place; otherwise whatever sat at the
// name (a planted link too) is replaced by a new owner-only file: a plain
// file or link there is removed and the new file created exclusively,
// anything else replaced by a file written beside it and renamed over the
// name. (Not a rename every time: ext4 flushes a file renamed over another,
// which costs milliseconds.)
bool replaceFile(const QString& path, const QByteArray& bytes);

} // namespace SafeFiles
