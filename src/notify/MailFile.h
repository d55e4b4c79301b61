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

// Writes the fields as a new mail file named `fileName` in `cacheFolder`,
// first into a temporary file beside it, then renamed into place; an
// existing file is never replaced. Raises KwxError (number 75) when the
// file cannot be written completely; then nothing is left behind.
void writeMailFile(const QString &cacheFolder, const QString &fileName, const MailFileFields &fields);

// Reads the seven keys; a missing key gives "#NULL". TO is read whole (a
// list of five addresses can be longer than 255 characters); BODY keeps at
// most 9999 characters and the others at most 255.
MailFileFields readMailFile(const QString &path);

// Deletes the mail file at `path` when isMailFilePath holds; a missing file
// is no error. Returns false (and touches nothing) for any other path.
bool deleteMailFile(const QString &path, const QString &cacheFolder);

} // namespace kwx
