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
QString toWriteErrorLog(const QString &line);

// Writes "procedure, number, description".
void logError(const QString &procedure, long number, const QString &description);

// Writes the line of one of the system's own numbered errors:
// "procedure, number, <its text>" or "procedure, number, <its text> : detail".
void logErrorNumber(const QString &procedure, ErrorNumber number, const QString &detail = QString());

// Writes the line for a trapped exception: a KwxError gives its own number and
// description; any other exception is logged with number 0 and its what().
void logError(const QString &procedure, const std::exception &error);

} // namespace kwx
