#pragma once

#include <QChar>
#include <QString>

namespace kwx {

// Separators of the system's joined texts.
// Chr(29): between the request id, the user id and the input of a taken request.
inline constexpr QChar kGroupSeparator = QChar(29);
// Chr(30): ends each sub-request; separates the fields of command entries,
// event records and alarm-mail records.
inline constexpr QChar kRecordSeparator = QChar(30);
// Chr(31): separates the fields of a sub-request and the addresses of a
// recipient list.
inline constexpr QChar kUnitSeparator = QChar(31);

// Removes blanks (U+0020) at both ends and nothing else: tabs, line breaks
// and other white space stay.
QString trimBlanks(const QString &text);

// The stored form of a backslash is the three characters "#SL".
// toStoredBackslashes writes every "\" as "#SL"; fromStoredBackslashes turns
// every "#SL" (exact case, scanned left to right) back into "\".
QString toStoredBackslashes(const QString &text);
QString fromStoredBackslashes(const QString &text);

// Two-digit texts: twoDigits(4) is "04" (a unit index in a device command),
// levelText(3) is "04" (the level of 0-based index 3). Numbers outside 0 .. 99
// are written in full.
QString twoDigits(int number);
QString levelText(int index);

// The 0-based index of a level text ("01" gives 0). A text that is no whole
// number raises KwxError 13 "Type mismatch"; the result is not range-checked
// (the record arrays check it when it is used).
int levelIndex(const QString &level);

// `count` random whole numbers from 0 to 100, each written in decimal without
// leading zeros, joined with nothing between them ("7" "100" "42" gives
// "710042"). Keys of log, event and mail rows and process marker ids end so.
QString randomNumbersText(int count = 3);

} // namespace kwx
