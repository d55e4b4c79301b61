#pragma once

#include <QByteArray>
#include <QString>

// The password digest (module M_Encryption).
namespace kwx {

// The stored form of every password: the MD5 (upper-case hex) of the reversed
// upper-case hex MD5 of the password, 32 upper-case hex characters, no salt.
// "abc" gives 4391F262418E226EBE3B898ADAA7AA10. A QString is digested one
// byte per character (Latin-1), a QByteArray (a dongle's password from the
// wire) as it is, so both forms of one password give one digest.
// Raises KwxError(6, "Overflow") of C_MD5 to the caller, notably for a
// character above U+00FF: a caller that stores the digest must trap it, log
// it and store nothing.
QString toEncryptStr(const QString &text);
QString toEncryptStr(const QByteArray &bytes);
inline QString toEncryptStr(const char *text) { return toEncryptStr(QString::fromUtf8(text)); }

} // namespace kwx
