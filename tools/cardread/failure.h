#pragma once

#include <QString>

// How cardread ends, and what it says when a step fails.
//
// Exit statuses (a small fixed set: shells and service managers read values
// above 128 as deaths by signal, so the library's result code is never the
// status; it stays in the message and the JSON object):
//   0  success (blank-check: the SIM card is blank)
//   1  the reader, the card or a file failed
//   2  usage: an unknown option, command or reader type, arguments that do
//      not fit, a --param that is not JSON, a --param-file that others can read
//   3  no reader found, or this user may not open it
//   4  no card on the reader
//   5  blank-check: the SIM card has been written already
namespace Failure {

enum Status { Success = 0, Failed = 1, Usage = 2, NoReader = 3, NoCard = 4, NotBlank = 5 };

// With --json a failure is one object on standard output instead of a line
// on standard error.
void setJson(bool json);

// Records the failure of step `what` with the library's result `code`: the
// first one recorded decides the exit status and is what --json prints.
// `cause` names what went wrong in plain words; empty: the cause of `code`.
void reader(const QString& what, int code, const QString& cause = QString());
// A reader that could not be opened.
void open(int type, int code);
// A command line that cannot be carried out (result code 8).
void usage(const QString& cause);
// blank-check's answer "written already" (result code 64).
void notBlank(const QString& what, int code);
// A file step (result code `code`, 9 by default) that failed for `cause`.
void file(const QString& what, const QString& cause, int code = 9);

// A notice on standard error that does not fail the command.
void warn(const QString& text);

// The plain-words cause of a library result code.
QString causeOf(int code);

// The exit status for what the command returned, after the failures recorded.
int exitStatus(int result);
// With --json and a failure recorded: its object on standard output.
void printJson();

} // namespace Failure
