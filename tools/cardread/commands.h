#pragma once

#include "report.h"

#include <QStringList>

// What the command line chose.
struct Options {
    int type = 32;
    QString param;
    bool json = false;
    QStringList arguments; // after the command name
};

// Each command fills the report and returns 0 or the failing result code,
// having printed that failure on standard error.
using Command = int (*)(const Options&, Report&);

// Through the C interface.
int readCommand(const Options& options, Report& report);
int statusCommand(const Options& options, Report& report);

// Through the reader classes (the C interface has no SIM operations).
int iccidCommand(const Options& options, Report& report);
int imsiCommand(const Options& options, Report& report);
int blankCheckCommand(const Options& options, Report& report);
int writeImsiCommand(const Options& options, Report& report);
int writeSmscCommand(const Options& options, Report& report);
