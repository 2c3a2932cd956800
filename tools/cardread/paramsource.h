#pragma once

#include <QByteArray>
#include <QString>

// The open parameter from somewhere else than the command line, which every
// local user can read (/proc/PID/cmdline) for as long as cardread runs.
namespace ParamSource {

// Longest parameter taken: a login and a service address are far shorter.
constexpr qint64 MaxBytes = 64 * 1024;

// The text of `path`: refused (false, `error` says why) when it is no regular
// file, when users other than its owner may read it, or when it is longer
// than MaxBytes. Nothing blocks on a FIFO.
bool fromFile(const QString& path, QByteArray* text, QString* error);

// Standard input up to its end.
bool fromStandardInput(QByteArray* text, QString* error);

} // namespace ParamSource
