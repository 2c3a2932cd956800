/*
 * Starts a child process, waits for it within a time limit and collects its exit code and both
 * output streams.
 */
#include "programrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

namespace CardKit {

ProgramRun runProgram(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment, int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(program),
                  arguments);
    ProgramRun run;
    // Also false when the program could not be started; the caller then gets -1 and empty output.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A crash counts as -1 too, but its output is kept.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace CardKit
