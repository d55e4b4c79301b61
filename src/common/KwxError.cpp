/*
 * Turns error numbers into exceptions: raiseError has errorDescription build the message, which
 * takes its standard text from errorText, and checkIndex ends in the same throw when a bound is
 * broken.
 */
#include "common/KwxError.h"

namespace kwx {

// The base class gets a UTF-8 copy for what(), while description_ keeps the QString itself.
KwxError::KwxError(long number, const QString &description)
    : std::runtime_error(description.toStdString()), number_(number), description_(description)
{
}

QString errorText(long number)
{
    // The switch runs over a plain long, so an ErrorNumber added without a case here still
    // compiles and ends at the empty text below.
    switch (number) {
    case kErrorInvalidCall: return QStringLiteral("Invalid procedure call or argument");
    case kErrorOverflow: return QStringLiteral("Overflow");
    case kErrorSubscriptOutOfRange: return QStringLiteral("Subscript out of range");
    case kErrorTypeMismatch: return QStringLiteral("Type mismatch");
    case kErrorBadFileName: return QStringLiteral("Bad file name or number");
    case kErrorFileNotFound: return QStringLiteral("File not found");
    case kErrorBadFileMode: return QStringLiteral("Bad file mode");
    case kErrorPastEndOfFile: return QStringLiteral("Input past end of file");
    case kErrorPermissionDenied: return QStringLiteral("Permission denied");
    case kErrorFile: return QStringLiteral("Path/File access error");
    case kErrorPathNotFound: return QStringLiteral("Path not found");
    case kErrorInvalidUseOfNull: return QStringLiteral("Invalid use of Null");
    case kErrorDatabase: return QStringLiteral("ODBC--call failed");
    case kErrorItemNotFound:
        return QStringLiteral("Item cannot be found in the collection corresponding to the requested name or ordinal.");
    case kErrorConnectionClosed: return QStringLiteral("Operation is not allowed when the object is closed.");
    case kErrorConnectionState:
        return QStringLiteral("Wrong protocol or connection state for the requested transaction or request");
    }
    return QString();
}

QString errorDescription(ErrorNumber number, const QString &detail)
{
    const QString text = errorText(number);
    // Number 53 with detail "a.ini" gives "File not found : a.ini"; without detail the separator
    // is dropped too.
    return detail.isEmpty() ? text : text + QStringLiteral(" : ") + detail;
}

void raiseError(ErrorNumber number, const QString &detail)
{
    throw KwxError(number, errorDescription(number, detail));
}

void checkIndex(long index, long size)
{
    // With size 30, index 29 passes and 30 raises; size 0 refuses every index.
    if (index < 0 || index >= size)
        raiseError(kErrorSubscriptOutOfRange);
}

} // namespace kwx
