#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

// Runs a program of the build the way a user runs it, with a bound on how
// long it may take. A program that does not finish in time is killed and
// reported with exit code -1.
namespace CardKit {

struct ProgramRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// `program` is a name in the application directory or a path.
ProgramRun runProgram(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment, int timeoutMs = 60000);

} // namespace CardKit
