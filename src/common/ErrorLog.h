#pragma once

#include "common/KwxError.h"

#include <QString>

#include <exception>

namespace kwx {

// Appends one line and CR LF to <program folder>/Error/errlog_YYYYMMDD.txt
// (the day of the moment of writing), creating the folder and the file when
// missing. One open, one append, one close per call. Returns the file's path,
// or "" when the line was not written; a failure is never reported further.
// CR and LF inside the line are written as blanks, so each call adds exactly
// one line.
// The line must never hold a password, digest or connection string.
//
// Repeats: a line identical to one written less than 60 s before (by the
// program clock) into the same file is counted instead of written, and the
// call returns that file's path. The count comes out as one line
//   toWriteErrorLog, 0, Repeated N more time(s) from HH:NN:SS to HH:NN:SS: <line>
// appended to the file that holds the line, as soon as a line that is not
// being counted comes, when the 60 s of the line are over (checked at every
// call and, while counts wait, once a second by a timer of the application),
// at the application's aboutToQuit, or at the latest when the program ends.
// After its 60 s the line is written again at its next occurrence. The first
// occurrence of a line is always written at once; a new day's file starts
// afresh.
QString toWriteErrorLog(const QString &line);

// Writes every waiting repeat count now (an orderly stop).
void toFlushErrorLogRepeats();

// The file toWriteErrorLog writes into today (a new one each day).
QString errorLogPath();

// Writes `line` as toWriteErrorLog does and tells the terminal as well: for
// the failures an operator at the terminal must see (the database cannot be
// opened or was lost). `notice` goes to standard error as "kwx02: <notice>"
// whenever the line is written; while the line is counted instead, so is
// the notice (only the repeats that come with the same notice: the line
// alone may come from elsewhere as well), and with the count line the
// terminal gets
//   kwx02: Repeated N more time(s) from HH:NN:SS to HH:NN:SS: <notice>
// The notice, like the line, must never hold a password or connection
// string.
QString toWriteErrorLogAndTellTerminal(const QString &line, const QString &notice);

// Writes "procedure, number, description".
void logError(const QString &procedure, long number, const QString &description);
// The same line, with `notice` for the terminal (toWriteErrorLogAndTellTerminal).
void logErrorAndTellTerminal(const QString &procedure, long number, const QString &description, const QString &notice);

// Writes the line of one of the system's own numbered errors:
// "procedure, number, <its text>" or "procedure, number, <its text> : detail".
void logErrorNumber(const QString &procedure, ErrorNumber number, const QString &detail = QString());

// Writes the line for a trapped exception: a KwxError gives its own number and
// description; any other exception is logged with number 0 and its what().
void logError(const QString &procedure, const std::exception &error);

} // namespace kwx
