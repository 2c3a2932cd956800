/*
 * Finds the settings file and reports what in it will not take effect as written. check() reads
 * the raw bytes, stops at a file it cannot read or decode, and passes the text to a Checker, which
 * compares groups and keys with the table in knownKeys(). Every finding becomes a Problem that
 * carries the groups it concerns, and one without groups concerns the whole file. trusted() then
 * answers for a single group from that list. readAsUtf8() makes QSettings decode the file in the
 * encoding that check() demands.
 */
#include "configfile.h"
#include "outsidelibraries.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QStringList>
#include <QTextCodec>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace ConfigFile {

namespace {
// QSettings matches INI groups and keys case-sensitively except on Windows.
#if defined(Q_OS_WIN)
constexpr Qt::CaseSensitivity IniCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity IniCase = Qt::CaseSensitive;
#endif

// The spelling here is the one messages and Problem groups use. A key may stand in several groups,
// as allowedOrigins does, so a lookup by key can give more than one owner.
const QMap<QString, QStringList>& knownKeys() {
    static const QMap<QString, QStringList> keys{
        {QStringLiteral("Plugin"),
         {QStringLiteral("readerType"), QStringLiteral("allowedOrigins")}},
        {QStringLiteral("Bridge"),
         {QStringLiteral("port"), QStringLiteral("allowedOrigins"),
          QStringLiteral("cardImageQuality"), QStringLiteral("locked")}},
        {QStringLiteral("cardread"), {QStringLiteral("type"), QStringLiteral("paramFile")}},
    };
    return keys;
}

// The known name `name` stands for, compared as QSettings does; empty if none.
QString known(const QStringList& names, const QString& name, Qt::CaseSensitivity cs) {
    for (const QString& candidate : names) {
        // Gives back the table's spelling, not the caller's: "PLUGIN" compared without case
        // returns "Plugin".
        if (candidate.compare(name, cs) == 0)
            return candidate;
    }
    return QString();
}

// Where a ";" ends the value although it seems to belong to it: straight
// after the value's text (no blank before it) or before another address.
bool cutAtSemicolon(const QString& value) {
    // A semicolon between double quotes belongs to the value and is passed over.
    bool quoted = false;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (c != QLatin1Char(';') || quoted)
            continue;
        const bool blankBefore = i == 0 || value.at(i - 1).isSpace();
        return !blankBefore || value.mid(i + 1).contains(QLatin1String("://"));
    }
    return false;
}

// Gathers the problems of one file. checkLines() keeps track of the current group and leaves each
// key=value line to checkKey(); both add to the same list, in line order.
class Checker {
public:
    // The whole path: the same name is read from several folders.
    explicit Checker(const QString& path)
        : name_(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())) {}

    // The empty group list makes trusted() return false for every group.
    void fileProblem(const QString& text) { problems_ << Problem{{}, name_ + ' ' + text}; }

    void lineProblem(const QStringList& groups, int line, const QString& text) {
        problems_ << Problem{groups, QCoreApplication::translate("ConfigFile", "%1 line %2: %3")
                                         .arg(name_)
                                         .arg(line)
                                         .arg(text)};
    }

    void checkLines(const QString& text) {
        QString group; // as written; empty before the first group
        // Empty in a group that is not ours; there only keys that belong to one of our groups are
        // reported.
        QString knownGroup;
        // Line of the first header of each known group, stored under the table's spelling, so that
        // where case does not matter [plugin] and [Plugin] count as the same group.
        QMap<QString, int> seen;
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            const int number = i + 1;
            // Trimming also removes the carriage return that a Windows line end leaves after the
            // split.
            const QString line = lines.at(i).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
                line.startsWith(QLatin1Char('#')))
                continue;
            if (line.startsWith(QLatin1Char('['))) {
                group = line.mid(1, line.indexOf(QLatin1Char(']')) - 1).trimmed();
                knownGroup = known(knownKeys().keys(), group, IniCase);
                // Finds a header that is wrong only in case, such as [plugin]. Where IniCase
                // ignores case, knownGroup has already matched and the last branch below is not
                // reached.
                const QString nearly = known(knownKeys().keys(), group, Qt::CaseInsensitive);
                // knownGroup stays set for a repeated header, so the lines below it are still
                // checked. A header that matches no group even without case is passed over in
                // silence.
                if (!knownGroup.isEmpty() && seen.contains(knownGroup))
                    lineProblem({knownGroup}, number,
                                QCoreApplication::translate(
                                    "ConfigFile", "[%1] appears a second time (first on line %2); "
                                                  "its settings are ignored: keep one [%1] group")
                                    .arg(knownGroup)
                                    .arg(seen.value(knownGroup)));
                else if (!knownGroup.isEmpty())
                    seen.insert(knownGroup, number);
                else if (!nearly.isEmpty())
                    lineProblem({nearly}, number,
                                QCoreApplication::translate("ConfigFile",
                                                            "group [%1] ignored: group names are "
                                                            "case-sensitive, write [%2]")
                                    .arg(group, nearly));
                continue;
            }
            // The first equals sign splits the line; later ones belong to the value.
            const int equals = line.indexOf(QLatin1Char('='));
            if (equals < 0) {
                if (!knownGroup.isEmpty())
                    lineProblem(
                        {knownGroup}, number,
                        QCoreApplication::translate("ConfigFile", "line ignored, no key=value: %1")
                            .arg(line));
                continue;
            }
            // The value is not trimmed at its start, because cutAtSemicolon() looks at the blank
            // before a semicolon: in "port= ;x" it marks a comment.
            checkKey(group, knownGroup, number, line.left(equals).trimmed(), line.mid(equals + 1));
        }
    }

    QList<Problem> problems() const { return problems_; }

private:
    // Inside a known group the problem is charged to that group; anywhere else it is charged to
    // the groups the key belongs to.
    void checkKey(const QString& group, const QString& knownGroup, int number, const QString& key,
                  const QString& value) {
        if (!knownGroup.isEmpty()) {
            // value() returns a temporary list, which this const reference keeps alive to the end
            // of the block.
            const QStringList& keys = knownKeys().value(knownGroup);
            const QString exact = known(keys, key, IniCase);
            const QString nearly = known(keys, key, Qt::CaseInsensitive);
            if (!exact.isEmpty()) {
                if (cutAtSemicolon(value))
                    lineProblem({knownGroup}, number,
                                QCoreApplication::translate(
                                    "ConfigFile", "%1 ends at \";\", which starts a comment: "
                                                  "separate entries with commas")
                                    .arg(exact));
            } else if (!nearly.isEmpty()) {
                lineProblem({knownGroup}, number,
                            QCoreApplication::translate(
                                "ConfigFile", "key %1 in [%2] ignored: keys are case-sensitive, "
                                              "write %3")
                                .arg(key, knownGroup, nearly));
            } else {
                // For example, port under [Plugin] is reported as belonging in [Bridge]. The
                // current group cannot turn up in this list, since the key has just failed to
                // match there without regard to case.
                const QStringList elsewhere = groupsKnowing(key);
                lineProblem({knownGroup}, number,
                            elsewhere.isEmpty()
                                ? QCoreApplication::translate("ConfigFile",
                                                              "unknown key %1 in [%2] ignored")
                                      .arg(key, knownGroup)
                                : QCoreApplication::translate(
                                      "ConfigFile", "key %1 in [%2] ignored: it belongs in [%3]")
                                      .arg(key, knownGroup,
                                           elsewhere.join(QCoreApplication::translate("ConfigFile",
                                                                                      "] or ["))));
            }
            return;
        }
        // A key of ours outside its group: before any group, or in another one.
        const QStringList owners = groupsKnowing(key);
        const QString where = group.isEmpty()
                                  ? QCoreApplication::translate("ConfigFile", "before any group")
                                  : QCoreApplication::translate("ConfigFile", "in [%1]").arg(group);
        // The owners are the groups that miss the setting: port before any group counts against
        // Bridge, allowedOrigins against both Bridge and Plugin. A key no group knows is none of
        // our business and is not reported.
        if (!owners.isEmpty())
            lineProblem(
                owners, number,
                QCoreApplication::translate("ConfigFile", "key %1 %2 ignored: it belongs in [%3]")
                    .arg(key, where,
                         owners.join(QCoreApplication::translate("ConfigFile", "] or ["))));
    }

    // Ignores case on every platform, so a key that is both misplaced and miswritten still finds
    // its group. The result follows the sorted order of the map.
    static QStringList groupsKnowing(const QString& key) {
        QStringList groups;
        for (auto it = knownKeys().cbegin(); it != knownKeys().cend(); ++it) {
            if (!known(it.value(), key, Qt::CaseInsensitive).isEmpty())
                groups << it.key();
        }
        return groups;
    }

    QString name_;
    QList<Problem> problems_;
};
} // namespace


// Needs the application object, which supplies the program's folder. The path returned may name a
// file that does not exist.
QString besideProgram() {
    const QString program =
        QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(FileName));
#if defined(Q_OS_WIN)
    // A browser's folder holds no settings of ours: an installed plug-in takes
    // the file the installer put beside it.
    const QString folder =
        OutsideLibraries::moduleFolderOf(reinterpret_cast<const void*>(&besideProgram));
    // The file beside the program wins if it exists; the module's folder is only the fallback.
    if (!QFileInfo::exists(program) && !folder.isEmpty())
        return QDir(folder).filePath(QLatin1String(FileName));
#endif
    return program;
}

void readAsUtf8(QSettings& settings) {
    // Has to be called before the first value is read, because Qt 5 otherwise decodes INI files as
    // Latin-1.
    settings.setIniCodec("UTF-8");
}

QList<Problem> check(const QString& path) {
    Checker checker(path);
    // A missing file is no problem: the list is empty and trusted() returns true for every group.
    if (!QFileInfo::exists(path))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        checker.fileProblem(QCoreApplication::translate(
                                "ConfigFile", "cannot be read (%1): its settings are ignored")
                                .arg(file.errorString()));
        return checker.problems();
    }
    QByteArray bytes = file.readAll();
    // Checks both byte orders of the UTF-16 mark. The zero byte catches UTF-16 without a mark,
    // where each ASCII character carries one.
    if (bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff") || bytes.contains('\0')) {
        checker.fileProblem(QCoreApplication::translate(
            "ConfigFile", "is UTF-16 text: its settings are ignored; save it as UTF-8"));
        return checker.problems();
    }
    // The UTF-8 mark is accepted but dropped, so that the first line begins with its own text,
    // such as [Plugin].
    if (bytes.startsWith("\xef\xbb\xbf"))
        bytes.remove(0, 3);
    // The state counts invalid sequences; without it they would only show up as replacement
    // characters in the text.
    QTextCodec::ConverterState state;
    const QString text =
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0) {
        checker.fileProblem(QCoreApplication::translate(
            "ConfigFile", "is not UTF-8 text: its settings are ignored; save it as UTF-8"));
        return checker.problems();
    }
    checker.checkLines(text);
    return checker.problems();
}

// A problem listed for Bridge alone leaves Plugin usable, while a problem of the whole file rules
// out both. The group is compared exactly, so it must be given in the spelling of knownKeys().
bool trusted(const QList<Problem>& problems, const QString& group) {
    for (const Problem& problem : problems) {
        if (problem.groups.isEmpty() || problem.groups.contains(group))
            return false;
    }
    return true;
}

} // namespace ConfigFile
