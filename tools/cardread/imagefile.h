#pragma once

#include <QByteArray>
#include <QString>

// The card image at a name the user gives, written as the reader writes its
// photo file: a new owner-only file beside the name, renamed over it. A link
// at the name is replaced, never written through; a FIFO, device or folder
// there is refused without opening it.
namespace ImageFile {

// False with `error` saying why.
bool write(const QString& path, const QByteArray& bytes, QString* error);

} // namespace ImageFile
