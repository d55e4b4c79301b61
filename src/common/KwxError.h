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

// Error numbers the system uses for its own raised errors.
enum ErrorNumber : long {
    kErrorInvalidCall = 5,          // "Invalid procedure call or argument"
    kErrorSubscriptOutOfRange = 9,  // "Subscript out of range"
    kErrorTypeMismatch = 13,        // "Type mismatch"
    kErrorDatabase = 3146,          // a failing database statement
    kErrorFile = 75,                // "Path/File access error"
};

// Throws KwxError(kErrorSubscriptOutOfRange) unless 0 <= index < size.
void checkIndex(long index, long size);

} // namespace kwx
