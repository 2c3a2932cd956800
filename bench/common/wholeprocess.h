#pragma once

// Timing whole processes for the start-up benchmarks: one run, and the
// percentiles of a series.
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace WholeProcess {

inline double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1) + 0.5)];
}

// Milliseconds of one whole run, -1 when it failed (its output then goes to stderr).
inline double timedRun(const QString& program, const QStringList& arguments,
                       const QProcessEnvironment& environment =
                           QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAll().left(300).constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e6;
}

} // namespace WholeProcess
