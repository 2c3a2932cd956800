#include "programtranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace ProgramTranslation {

QStringList folders() {
    const QDir program(QCoreApplication::applicationDirPath());
    return {program.filePath(QStringLiteral("translations")),
            QDir::cleanPath(program.filePath(QStringLiteral("../share/cardbridge/translations")))};
}

namespace {
// Loads `name` for the locale from the first folder that has it; the
// translator belongs to the application.
void load(const QString& name, const QStringList& where) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    for (const QString& folder : where) {
        if (translator->load(QLocale(), name, QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            return;
        }
    }
    delete translator;
}
} // namespace

void install(const QString& program) {
    load(program, folders());
    // Qt's own texts ("Unknown option ..."), from Qt's folder or, on Windows, ours.
    load(QStringLiteral("qtbase"),
         QStringList{QLibraryInfo::location(QLibraryInfo::TranslationsPath)} + folders());
}

} // namespace ProgramTranslation
