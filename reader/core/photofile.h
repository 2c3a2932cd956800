#pragma once

#include "vr7400reader_global.h"

#include <QString>

class QImage;

// The decoded photo as a file: "vr7400.bmp" in the temporary folder for the
// C interface (and tools that read like it), or wherever a caller sets it.
namespace PhotoFile {

// Absolute path of "vr7400.bmp" in the temporary folder; empty, with a
// warning, when that folder does not exist (the name would otherwise land in
// the current folder).
VR7400READER_EXPORT QString temporaryPath();

// Removes a photo file an earlier read left at `path` (a plain file or a
// link), so that it cannot pass for the next card's photo.
VR7400READER_EXPORT void forget(const QString& path);

// Writes `image` in the format of the name's suffix as a new file renamed
// over `path`: a link planted at the name is replaced, its target untouched.
bool write(const QImage& image, const QString& path);

} // namespace PhotoFile
