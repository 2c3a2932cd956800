#pragma once

#include <QString>

// The user's language for a program's own messages: `program`_LANG.qm
// (translations/*.ts, built with lrelease) for the language the locale names
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG; on Windows the user's display
// language), and Qt's own for the texts of its command-line parser. English,
// the language of the sources, needs none; a missing file leaves English.
namespace ProgramTranslation {

// Installs the translators into the running application; call it before
// the first message is made.
void install(const QString& program);

// Where the .qm files are looked for, in order: `translations` beside the
// program (the build, and Windows), then PREFIX/share/cardbridge/translations
// for a program installed in PREFIX/bin.
QStringList folders();

} // namespace ProgramTranslation
