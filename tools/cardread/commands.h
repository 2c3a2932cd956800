#pragma once

#include "report.h"

#include <QStringList>

// What the command line chose.
struct Options {
    int type = 32;
    QString param;
    bool json = false;
    QString cardImage;     // file for the composed card image; empty: none
    QString watermark;     // watermark image laid over the card image
    QStringList arguments; // after the command name
    int interval = 500;    // watch: pause between two reads, in milliseconds
    int events = 0;        // watch: stop after this many events; 0: run until interrupted
};

// Each command fills the report and returns 0 or the failing result code,
// having printed that failure on standard error.
using Command = int (*)(const Options&, Report&);

// Through the C interface.
int readCommand(const Options& options, Report& report);
int statusCommand(const Options& options, Report& report);
// Prints its events as they happen (the report stays empty).
int watchCommand(const Options& options, Report& report);

// Through the reader classes, since the C interface offers no card image.
// Needs a GUI application object.
int readWithCardImage(const Options& options, Report& report);

// Through the reader classes (the C interface has no SIM operations).
int iccidCommand(const Options& options, Report& report);
int imsiCommand(const Options& options, Report& report);
int blankCheckCommand(const Options& options, Report& report);
int writeImsiCommand(const Options& options, Report& report);
int writeSmscCommand(const Options& options, Report& report);

// The shared reader only: reads each time the service asks for it, until interrupted.
int serveCommand(const Options& options, Report& report);
