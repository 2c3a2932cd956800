#pragma once

// What a process holds, read from /proc/self: for tests that a handle or a
// thread is not left behind, and for the soak benchmark's memory figures.
namespace CardKit {

struct ProcessFigures {
    long residentKb = 0; // resident set size
    int openFiles = 0;   // file descriptors
    int threads = 0;
};

ProcessFigures processFigures();

} // namespace CardKit
