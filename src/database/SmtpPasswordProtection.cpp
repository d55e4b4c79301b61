/*
 * Turns the SMTP login password into its stored text and back with OpenSSL's AES-256-GCM.
 * Protecting encrypts the UTF-8 bytes under a fresh nonce and packs nonce, ciphertext and tag into
 * one base64 text; unprotecting cuts the same layout apart and hands out the text only after the
 * tag has matched. Both directions share the sizes and the associated data, so a change to either
 * makes values already stored unreadable.
 */
#include "database/SmtpPasswordProtection.h"

#include "common/KwxError.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace kwx {
namespace {

constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// Binds a ciphertext to its one use: it does not open as anything else.
const QByteArray kAssociatedData = QByteArrayLiteral("kwx02 tb_SMTPServer.UserPw v1");

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

[[noreturn]] void fail(const char *what)
{
    raiseError(kErrorInvalidCall, QStringLiteral("SMTP password protection: %1").arg(QLatin1String(what)));
}

void requireKey(const QByteArray &key)
{
    // OpenSSL takes the key as a bare pointer and reads 32 bytes for AES-256, so a shorter array
    // would be read past its end.
    if (key.size() != kSmtpPasswordKeySize)
        fail("the installation key is missing or not 32 bytes");
}

auto bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

} // namespace

QByteArray newSmtpPasswordKey()
{
    QByteArray key(kSmtpPasswordKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), key.size()) != 1)
        fail("no random bytes");
    return key;
}

bool isProtectedSmtpPassword(const QString &stored)
{
    // Looks at the prefix alone: damaged text behind it still counts as protected and fails later,
    // in unprotectSmtpPassword.
    return stored.startsWith(kProtectedPrefix);
}

QString protectSmtpPassword(const QString &plain, const QByteArray &key)
{
    requireKey(key);
    const QByteArray text = plain.toUtf8();
    // GCM must not use a nonce twice under one key, so each call draws a new one; protecting the
    // same password twice gives different texts.
    QByteArray nonce(kNonceSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), nonce.size()) != 1)
        fail("no random bytes");

    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray cipher(text.size() + kTagSize, '\0');
    auto *out = reinterpret_cast<unsigned char *>(cipher.data());
    int length = 0;
    int total = 0;
    // The nonce length is set before the nonce is given, and the associated data goes in, without
    // an output buffer, before the text.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(kAssociatedData), kAssociatedData.size()) != 1
        || EVP_EncryptUpdate(context.get(), out, &length, bytes(text), text.size()) != 1)
        fail("encryption failed");
    total = length;
    // Writes no further bytes in GCM but completes the tag, which can be fetched only afterwards.
    if (EVP_EncryptFinal_ex(context.get(), out + total, &length) != 1)
        fail("encryption failed");
    total += length;
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + total) != 1)
        fail("encryption failed");
    cipher.resize(total + kTagSize);
    // A password of 16 ASCII characters gives 12 + 16 + 16 = 44 bytes, so 60 base64 characters and
    // 64 with the prefix.
    return kProtectedPrefix + QString::fromLatin1((nonce + cipher).toBase64());
}

QString unprotectSmtpPassword(const QString &stored, const QByteArray &key)
{
    // Comes before the key check, so a plain value can be read without a key.
    if (!isProtectedSmtpPassword(stored))
        return stored;
    requireKey(key);
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kProtectedPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // The minimum of 28 bytes is a nonce and a tag around an empty password.
    if (!decoded || decoded.decoded.size() < kNonceSize + kTagSize)
        fail("the stored password is damaged");
    const QByteArray &data = decoded.decoded;
    const QByteArray nonce = data.left(kNonceSize);
    const QByteArray cipher = data.mid(kNonceSize, data.size() - kNonceSize - kTagSize);
    QByteArray tag = data.right(kTagSize);

    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray plain(cipher.size() + 16, '\0');
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    int length = 0;
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(kAssociatedData), kAssociatedData.size()) != 1
        || EVP_DecryptUpdate(context.get(), out, &length, bytes(cipher), cipher.size()) != 1)
        fail("the stored password does not open");
    int total = length;
    // The final call compares the tag: a wrong key or a changed nonce, ciphertext or associated
    // data fails here. Until then the decrypted bytes are unverified and must not be used.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(), out + total, &length) != 1)
        fail("the stored password does not open under the installation key");
    total += length;
    plain.resize(total);
    return QString::fromUtf8(plain);
}

} // namespace kwx
