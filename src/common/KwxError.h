#pragma once

#include <QString>

#include <stdexcept>

namespace kwx {

// An error raised to the caller's trap: a number and a description, the two
// parts of an error-log line. Record access out of bounds, failing log
// writers and the like raise it; the procedure that traps it writes the line.
class KwxError : public std::runtime_error {
public:
    KwxError(long number, const QString &description);

    long number() const { return number_; }
    QString description() const { return description_; }

private:
    long number_;
    QString description_;
};

// Every error number the system raises or logs for its own failures. Each has
// one standard text (errorText); a description adds its detail after it as
// "<text> : <detail>". A driver's own error keeps the driver's number and text.
enum ErrorNumber : long {
    kErrorInvalidCall = 5,             // "Invalid procedure call or argument"
    kErrorOverflow = 6,                // "Overflow"
    kErrorSubscriptOutOfRange = 9,     // "Subscript out of range"
    kErrorTypeMismatch = 13,           // "Type mismatch"
    kErrorBadFileName = 52,            // "Bad file name or number"
    kErrorFileNotFound = 53,           // "File not found"
    kErrorBadFileMode = 54,            // "Bad file mode"
    kErrorPastEndOfFile = 62,          // "Input past end of file"
    kErrorPermissionDenied = 70,       // "Permission denied"
    kErrorFile = 75,                   // "Path/File access error"
    kErrorPathNotFound = 76,           // "Path not found"
    kErrorInvalidUseOfNull = 94,       // "Invalid use of Null"
    kErrorDatabase = 3146,             // "ODBC--call failed" (a failing statement)
    kErrorItemNotFound = 3265,         // "Item cannot be found in the collection corresponding to the requested name or ordinal."
    kErrorConnectionClosed = 3704,     // "Operation is not allowed when the object is closed."
    kErrorConnectionState = 40006,     // "Wrong protocol or connection state for the requested transaction or request"
};

// The standard text of a number of the table; "" for any other number.
QString errorText(long number);

// The description of an error of the table: its text, then " : " and the
// detail when there is one.
QString errorDescription(ErrorNumber number, const QString &detail = QString());

// Throws KwxError(number, errorDescription(number, detail)).
[[noreturn]] void raiseError(ErrorNumber number, const QString &detail = QString());

// Throws KwxError(kErrorSubscriptOutOfRange) unless 0 <= index < size.
void checkIndex(long index, long size);

} // namespace kwx
