/*
 * Opens a parameter source as a QFile, a path or standard input, and passes it to one bounded
 * reader that strips surrounding whitespace and hands the bytes back. Outside Windows the path is
 * opened first and then judged through its descriptor. Every refusal returns false with `error`
 * set and leaves `text` as it was.
 */
#include "paramsource.h"
#include "text.h"

#include <QFile>
#include <QFileInfo>

#if !defined(Q_OS_WIN)
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ParamSource {

namespace {
bool readAtMost(QFile& file, QByteArray* text, QString* error) {
    // Asks for one byte past the limit: 65536 bytes pass, while a 65537th proves the text too long
    // without reading the rest.
    const QByteArray bytes = file.read(MaxBytes + 1);
    if (bytes.size() > MaxBytes) {
        *error = Text::tr("longer than %1 bytes").arg(MaxBytes);
        return false;
    }
    // No bytes is not a failure in itself: an empty file gives empty text and true. The error
    // state tells the two apart.
    if (bytes.isEmpty() && file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    *text = bytes.trimmed();
    return true;
}
} // namespace

bool fromFile(const QString& path, QByteArray* text, QString* error) {
    QFile file;
#if defined(Q_OS_WIN)
    // The folder's access list decides there; the file only has to be a file.
    if (!QFileInfo(path).isFile()) {
        *error = Text::tr("not a regular file");
        return false;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
#else
    // Checked on the opened file, so a name swapped after the check changes
    // nothing; non-blocking, so a FIFO without a writer cannot hold the open.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *error = Text::tr("not a regular file");
        return false;
    }
    // Either read bit is enough to refuse: 0640 fails on the group bit, 0600 passes.
    if (status.st_mode & (S_IRGRP | S_IROTH)) {
        ::close(fd);
        *error =
            Text::tr("other users may read it (it holds the password: chmod go-r %1)").arg(path);
        return false;
    }
    // AutoCloseHandle hands the descriptor to `file`, which closes it when it goes. Until this
    // succeeds the descriptor is still this function's, so the refusals above and below close it
    // themselves.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return false;
    }
#endif
    return readAtMost(file, text, error);
}

bool fromStandardInput(QByteArray* text, QString* error) {
    QFile input;
    // Opened without AutoCloseHandle, so stdin stays open after `input` is destroyed.
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        *error = input.errorString();
        return false;
    }
    return readAtMost(input, text, error);
}

} // namespace ParamSource
