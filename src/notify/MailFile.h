#pragma once

#include <QDateTime>
#include <QString>

namespace kwx {

// A queued mail on disk: an INI file "<CompactStamp><three numbers>.ini"
// directly inside the mail cache folder, one section "Mail" with the keys
// DATETIME, TO, CC, BCC, TITLE, BODY and ATT in this order.
struct MailFileFields {
    QString dateTime;
    QString to;      // addresses joined by Chr(31)
    QString cc;
    QString bcc;
    QString title;
    QString body;
    QString att;
};

// "<CompactStamp of moment><three random numbers 0-100>.ini".
QString newMailFileName(const QDateTime &moment);

// True for a name of the form above (17 to 23 digits and ".ini").
bool isMailFileName(const QString &name);

// True when both name the same folder, after resolving links and "..".
bool isSameFolder(const QString &folder, const QString &other);

// True when `path` names, directly inside `cacheFolder`, an entry whose name
// has the mail-file form and which is a regular file or does not exist;
// false for any other path (elsewhere, through "..", a link, a folder).
bool isMailFilePath(const QString &path, const QString &cacheFolder);

// Writes the fields as a new mail file in `cacheFolder` and returns its
// name, drawn from `moment` (newMailFileName) and drawn again while any
// directory entry has it (a dangling link included). The file is written
// under a temporary name ("<name>.part", created exclusively, never through
// a link), synced, and put in place by an operation that never replaces an
// entry nor follows a link; then the folder is synced, so that a queue row
// written after this never names a file that a power cut took away.
// Raises KwxError (number 75) when the file cannot be written completely
// (a value holding CR, LF or NUL, or a character outside Latin-1, included);
// then nothing is left behind.
QString writeNewMailFile(const QString &cacheFolder, const QDateTime &moment, const MailFileFields &fields);

// True for the name of a temporary file that writeNewMailFile leaves when
// the process dies before it has finished ("<mail file name>.part").
bool isTemporaryMailFileName(const QString &name);

// Reads the seven keys; a missing key gives "#NULL". TO is read whole (a
// list of five addresses can be longer than 255 characters); BODY keeps at
// most 9999 characters and the others at most 255.
MailFileFields readMailFile(const QString &path);

// Why the mail read from a file cannot be sent; "" when it can. A key that
// reads "#NULL" (as a missing key does) counts as missing; DATETIME must be
// a DateTimeText and TO must hold at least one safe address.
QString mailFileDefect(const MailFileFields &fields);

// Renames the mail file `name` of `cacheFolder` to "<name>.damaged" (or
// "<name>.damaged-2" and so on when that is taken), so that it is no longer
// a mail file; never replaces an entry. Returns the new name, "" on failure.
QString setMailFileAside(const QString &cacheFolder, const QString &name);

// Deletes the mail file at `path` when isMailFilePath holds; a missing file
// is no error. Returns false (and touches nothing) for any other path.
bool deleteMailFile(const QString &path, const QString &cacheFolder);

} // namespace kwx
