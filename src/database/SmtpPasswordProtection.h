#pragma once

#include <QByteArray>
#include <QString>

namespace kwx {

// The stored form of the SMTP login password: AES-256-GCM under the
// installation's 32-byte key, written as kProtectedPrefix followed by the
// base64 of nonce (12 bytes), ciphertext and tag (16 bytes). A password of
// 16 characters gives at most 108 characters, within tb_SMTPServer.UserPw.
inline const QString kProtectedPrefix = QStringLiteral("ENC:");
inline constexpr int kSmtpPasswordKeySize = 32;

// Throws KwxError when the key is not 32 bytes or the cipher fails.
QString protectSmtpPassword(const QString &plain, const QByteArray &key);
// A stored value without the prefix (the default "-", an older plain value)
// comes back unchanged. Throws KwxError for a protected value that does not
// open under `key` (wrong key, damaged text); the message holds no secret.
QString unprotectSmtpPassword(const QString &stored, const QByteArray &key);
bool isProtectedSmtpPassword(const QString &stored);

// 32 fresh random bytes (OpenSSL RAND_bytes). Throws KwxError on failure.
QByteArray newSmtpPasswordKey();

} // namespace kwx
