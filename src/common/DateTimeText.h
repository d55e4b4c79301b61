#pragma once

#include <QDateTime>
#include <QString>

namespace kwx {

// Mode 0 "YYYY/MM/DD HH:NN:SS", mode 1 "YYYY/MM/DD", mode 2 "HH:NN:SS";
// any other mode "". Fixed separators, 24-hour clock, whatever the locale.
QString toFormatDateTime(const QDateTime &moment, int mode);

// The current local time from the program clock, in the forms above.
QString nowDateTimeText();
QString nowDateText();
QString nowTimeText();

// "YYYYMMDDHHNNSS" and "YYYYMMDD" of a moment, and of the current time.
QString compactStamp(const QDateTime &moment);
QString dayStamp(const QDateTime &moment);
QString compactStamp();
QString dayStamp();

// Reads "YYYY/MM/DD HH:NN:SS", "YYYY/MM/DD" or "HH:NN:SS" (today's date) back
// as local time. Returns an invalid QDateTime for any other text.
QDateTime parseDateTimeText(const QString &text);

// Whole seconds from `from` to `to` (negative when `to` is earlier). Both
// texts are read with parseDateTimeText; `ok` (optional) is false and the
// result 0 when either cannot be read.
qint64 secondsBetween(const QString &from, const QString &to, bool *ok = nullptr);

} // namespace kwx
