#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace kwx {

// MD5 as RFC 1321 defines it, handed out as 32 upper-case hex characters
// (the state words A, B, C, D, each as its bytes lowest first).
//
// Byte form of texts: a QString is digested one byte per character, the
// character's Latin-1 code (the single-byte mapping of every device text), so
// a password typed as text and the same password reported by a dongle as
// bytes (the QByteArray overloads) give the same digest. A character above
// U+00FF has no byte and throws KwxError(6, "Overflow").
//
// The byte count is a signed 32-bit number: more than 268,435,455 bytes
// (2^28 - 1, the most whose bit length fits it) in one digest throws
// KwxError(6, "Overflow"). No other error is trapped or raised, except in
// DigestFileToHexStr, which answers "" for any failure.
class C_MD5 {
public:
    C_MD5();

    // The state words as signed decimal numbers (B reads negative after MD5Init).
    QString RegisterA() const;
    QString RegisterB() const;
    QString RegisterC() const;
    QString RegisterD() const;

    // MD5Init, MD5Update with all bytes, MD5Final, GetValues.
    QString DigestStrToHexStr(const QString &sourceString);
    QString DigestStrToHexStr(const QByteArray &sourceBytes);
    // A literal in the source (UTF-8), digested as the text it spells.
    QString DigestStrToHexStr(const char *sourceString) { return DigestStrToHexStr(QString::fromUtf8(sourceString)); }

    // The digest of every byte of the file; "" when it cannot be opened or
    // read. A path holding a control character also gives "", with an
    // error-log line.
    QString DigestFileToHexStr(const QString &inFile);

    // The current state words as a digest text.
    QString GetValues() const;

    void MD5Init();
    // Pads with 0x80, zeros to 56 mod 64 and the 64-bit bit length, and
    // transforms the last block(s).
    void MD5Final();
    // Adds the first `inputLen` bytes of `inputBuffer`. Throws KwxError(5) for
    // a negative length or one beyond the buffer, KwxError(6) past the limit.
    void MD5Update(int inputLen, const QByteArray &inputBuffer);

    // `value` rotated left by `bits` modulo 32; a negative count rotates nothing.
    static std::int32_t LongLeftRotate(std::int32_t value, std::int32_t bits);

    static constexpr std::int32_t kMaximumBytes = 268435455;

private:
    void update(const unsigned char *bytes, qsizetype length);
    void transform(const unsigned char *block);

    std::array<std::uint32_t, 4> state_{};
    std::int32_t byteCount_ = 0;
    std::array<unsigned char, 64> buffer_{};
};

} // namespace kwx
