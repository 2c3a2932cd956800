#pragma once

// What a process holds, read from /proc/self: for tests that a handle or a
// thread is not left behind, and for the soak benchmark's memory figures.
#include <QByteArray>

namespace CardKit {

struct ProcessFigures {
    long residentKb = 0; // resident set size
    int openFiles = 0;   // file descriptors
    int threads = 0;
};

ProcessFigures processFigures();

// "descriptors N, were M; threads N, were M": the process now against `before`, for a test's
// message.
QByteArray comparedTo(const ProcessFigures& before);

} // namespace CardKit
