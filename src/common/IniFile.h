#pragma once

#include <QList>
#include <QString>

// Single keys of INI files (module M_GS_INI), read and written the way the
// Windows private-profile functions do, on files of single-byte (Latin-1)
// text: section and key names, the given ones and those in the file, are
// trimmed of blanks (space, tab) and match without regard to case, the first
// matching key in file order wins, values are trimmed of blanks and lose one
// pair of enclosing quotes, there are no escapes, and a write changes only
// the one line it concerns (every other byte of the file is kept). A UTF-8
// byte order mark at the start of the file (Windows editors write one) is
// not part of the first line: it is skipped when read and kept when written.
//
// Both functions answer the file name on success and "" on failure. A file
// path holding a control character is refused with an error-log line (and
// toGETIniFile's value becomes "#NULL").
namespace kwx {

// Writes key=value into the section, creating the file, the section or the
// key when missing. A missing folder or a refused write gives "" without a
// log line. A value holding CR, LF or NUL, a section name holding "]", a key
// holding "=" or starting with "[" or ";" (any of which would change other
// lines of the file) and characters that single-byte text cannot hold are
// refused with an error-log line and "".
QString toSETIniFile(const QString &section, const QString &key, const QString &value, const QString &file);

// One key of toSETIniFileKeys.
struct IniKey {
    QString section;
    QString key;
    QString value;
};

// Writes several keys in one write of the file, in the given order, each as
// toSETIniFile would: the file holds either all of them or is left as it
// was. One key that would be refused refuses the whole write (with its
// error-log line).
QString toSETIniFileKeys(const QList<IniKey> &keys, const QString &file);

// Reads the key's value, cut to bufferSize - 1 characters, into `value`:
// "#NULL" when the file, the section or the key is missing (not a failure).
// A negative buffer size is logged; `value` becomes "#NULL" and the answer "".
QString toGETIniFile(const QString &section, const QString &key, QString &value, const QString &file, int bufferSize);

} // namespace kwx
