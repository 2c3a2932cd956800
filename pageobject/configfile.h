#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QSettings;

// "IDCardReaderConfig.ini", read by the plug-in ([Plugin]), the bridge
// ([Bridge]) and cardread ([cardread]). QSettings passes over many mistakes
// without a word (a key in the wrong case or group, a UTF-16 file, a group
// written twice, a value cut at ";", which starts a comment); check() reads the file once more as
// text and names each one, so that the operator learns why a setting has no effect.
namespace ConfigFile {

constexpr const char* FileName = "IDCardReaderConfig.ini";

// The file beside the running program.
QString besideProgram();

// The file is UTF-8 text (what any editor writes); Qt 5 would read Latin-1.
void readAsUtf8(QSettings& settings);

struct Problem {
    QStringList groups; // the groups whose settings it spoils; none: the whole file
    QString text;       // one line for the log, naming the file by its whole path
};

// Every mistake in the file at `path`, in file order; none for a missing file.
QList<Problem> check(const QString& path);

// Whether `group`'s settings may be used: no problem of the whole file or of
// that group. A site list that is not trusted falls back to local pages only.
bool trusted(const QList<Problem>& problems, const QString& group);

} // namespace ConfigFile
