#pragma once

#include <QString>
#include <QStringList>

// Group [cardread] of the settings files, a later file's key winning. Every
// mistake in a file (unreadable, UTF-16 or not UTF-8, a key or group in the
// wrong case or place, a value cut at ";") is named on standard error, one
// line each, with the file's whole path: the same name is read from several
// folders.
struct FileSettings {
    QString type;
    QString typeFile; // the file `type` came from; empty: none had it
    QString paramFile;

    static FileSettings read(const QStringList& paths);
};
