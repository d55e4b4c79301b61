/*
 * Compares the MD5 class and the password digest built on it with published digests and with
 * OpenSSL as an independent reference. A digest is made either in one call or by MD5Init, any
 * number of MD5Update calls and MD5Final, after which GetValues gives the hex text. Random inputs
 * come from generators with fixed seeds, so a failure can be repeated. Texts are digested as one
 * byte per character, and a character that does not fit must raise overflow number 6 rather than
 * be replaced.
 */
#include "common/C_MD5.h"
#include "common/Encryption.h"
#include "common/KwxError.h"

#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace kwx {
namespace {

// EVP_Digest hashes in one call and sets length to 16 for MD5, which gives 32 hex digits. They are
// made upper case because the class under test writes them so.
QString opensslMd5(const QByteArray &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, &length, EVP_md5(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), length).toHex().toUpper());
}

// The generator is passed by reference so that successive calls continue one sequence instead of
// repeating the same bytes.
QByteArray randomBytes(std::mt19937 &generator, qsizetype length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    // The distribution draws int values because the standard does not define it for char types;
    // each value is then narrowed to one byte.
    std::uniform_int_distribution<int> byte(0, 255);
    for (char &value : bytes)
        value = static_cast<char>(byte(generator));
    return bytes;
}

TEST(C_MD5, MatchesTheRfcTestSuite)
{
    const struct {
        const char *text;
        const char *digest;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    // One object serves all cases, so each digest has to start from fresh registers and a zero
    // count.
    C_MD5 md5;
    for (const auto &c : cases)
        EXPECT_EQ(md5.DigestStrToHexStr(c.text), c.digest) << c.text;
}

TEST(C_MD5, EqualsOpenSslForEveryLengthUpTo300)
{
    std::mt19937 generator(1321);
    C_MD5 md5;
    // MD5 works in blocks of 64 bytes and adds at least 9 bytes of padding and length. Lengths 55
    // and 56 therefore differ in the number of blocks, and the loop passes that point and the
    // block edge several times.
    for (qsizetype length = 0; length <= 300; ++length) {
        const QByteArray bytes = randomBytes(generator, length);
        ASSERT_EQ(md5.DigestStrToHexStr(bytes), opensslMd5(bytes)) << "length " << length;
    }
}

TEST(C_MD5, EqualsOpenSslForLargeInputsFedInPieces)
{
    std::mt19937 generator(42);
    // Lengths one past a multiple of 64 leave a single byte for the last block, as 65537 = 1024 *
    // 64 + 1 does.
    for (const qsizetype length : {qsizetype(4096), qsizetype(65537), qsizetype(1 << 20), qsizetype(3000001)}) {
        const QByteArray bytes = randomBytes(generator, length);
        C_MD5 whole;
        EXPECT_EQ(whole.DigestStrToHexStr(bytes), opensslMd5(bytes)) << length;

        // The same bytes in pieces of random sizes, some not multiples of 64.
        C_MD5 pieces;
        pieces.MD5Init();
        // Zero is included, so empty updates occur between others and must leave the state
        // unchanged.
        std::uniform_int_distribution<int> pieceLength(0, 200);
        for (qsizetype at = 0; at < length;) {
            const QByteArray piece = bytes.mid(at, pieceLength(generator));
            pieces.MD5Update(static_cast<int>(piece.size()), piece);
            // The position moves by the size really taken, because mid() returns fewer bytes at
            // the end of the data.
            at += piece.size();
        }
        pieces.MD5Final();
        EXPECT_EQ(pieces.GetValues(), opensslMd5(bytes)) << length;
    }
}

TEST(C_MD5, UpdateTakesOnlyTheFirstInputLenBytes)
{
    C_MD5 md5;
    md5.MD5Init();
    // Only abc is counted, so the result must be the published digest of abc.
    md5.MD5Update(3, "abcdef");
    md5.MD5Final();
    EXPECT_EQ(md5.GetValues(), "900150983CD24FB0D6963F7D28E17F72");
    // A length beyond the six given bytes, or a negative one, throws instead of being cut to fit.
    EXPECT_THROW(md5.MD5Update(7, "abcdef"), KwxError);
    EXPECT_THROW(md5.MD5Update(-1, "abcdef"), KwxError);
}

TEST(C_MD5, TextsAreDigestedOneBytePerCharacter)
{
    C_MD5 md5;
    const struct {
        QString text;
        const char *digest; // MD5 of the Latin-1 bytes of the text
    } cases[] = {
        {QStringLiteral("Caf") + QChar(0xE9), "355C5442233EB033103EB7E1255A17DB"},
        {QStringLiteral("p") + QChar(0xE9), "3AF1B319ADC0E682B5B1F4A4CDEF40EF"},
        {QString(QChar(0xFF)) + QChar(0xE9) + QChar(0xA0) + QStringLiteral(" x"), "81429F357B356476351D22A99D5A67C0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(md5.DigestStrToHexStr(c.text), c.digest) << c.text.toStdString();
        // The text and its Latin-1 bytes must give the same digest. In UTF-8 the character U+00E9
        // would be two bytes and the digest another one.
        EXPECT_EQ(md5.DigestStrToHexStr(c.text.toLatin1()), c.digest) << c.text.toStdString();
    }
    EXPECT_EQ(md5.DigestStrToHexStr(QByteArray("Caf\xE9")), opensslMd5("Caf\xE9"));
    // No 32767-character limit on texts.
    const QString longText(40000, QLatin1Char('x'));
    EXPECT_EQ(md5.DigestStrToHexStr(longText), opensslMd5(longText.toLatin1()));
}

TEST(C_MD5, ACharacterBeyondOneByteIsAnOverflow)
{
    // U+1F600 is held as two surrogate code units, and both are far above 0xFF.
    const QString texts[] = {
        QString(QChar(0x100)),                                // the first character past Latin-1
        QStringLiteral("pass") + QChar(0x20AC),               // euro sign
        QStringLiteral("a") + QString::fromUcs4(U"\U0001F600"), // outside the basic plane
    };
    for (const QString &text : texts) {
        C_MD5 md5;
        try {
            md5.DigestStrToHexStr(text);
            // ADD_FAILURE lets the loop go on to the other texts, where FAIL would leave the test.
            ADD_FAILURE() << "no overflow for " << text.toStdString();
        } catch (const KwxError &error) {
            EXPECT_EQ(error.number(), 6);
            EXPECT_EQ(error.description(), "Overflow");
        }
    }
}

TEST(C_MD5, RegistersReadAsSignedDecimalNumbers)
{
    C_MD5 md5;
    md5.MD5Init();
    // The start values are read as signed 32-bit numbers: 0xEFCDAB89 is 4023233417, and less
    // 4294967296 that is -271733879.
    EXPECT_EQ(md5.RegisterA(), "1732584193");  // 0x67452301
    EXPECT_EQ(md5.RegisterB(), "-271733879");  // 0xEFCDAB89
    EXPECT_EQ(md5.RegisterC(), "-1732584194"); // 0x98BADCFE
    EXPECT_EQ(md5.RegisterD(), "271733878");   // 0x10325476
    // The hex text takes each register from its lowest byte up, so 0x67452301 begins the text as
    // 01234567.
    EXPECT_EQ(md5.GetValues(), "0123456789ABCDEFFEDCBA9876543210");
}

TEST(C_MD5, LongLeftRotate)
{
    EXPECT_EQ(C_MD5::LongLeftRotate(1, 1), 2);
    // The top bit must come back at the bottom: 0x80000001 shifted by one gives 2, and the carried
    // bit makes it 3.
    EXPECT_EQ(C_MD5::LongLeftRotate(static_cast<std::int32_t>(0x80000001u), 1), 3);
    EXPECT_EQ(C_MD5::LongLeftRotate(0x12345678, 32), 0x12345678);
    // Counts above 32 wrap round, so 36 acts as 4 and the leading digit 1 moves to the end. A
    // negative count leaves the value as it is.
    EXPECT_EQ(C_MD5::LongLeftRotate(0x12345678, 36), 0x23456781);
    EXPECT_EQ(C_MD5::LongLeftRotate(0x12345678, -4), 0x12345678);
}

TEST(C_MD5, MoreBytesThanTheCountHoldsOverflow)
{
    C_MD5 md5;
    md5.MD5Init();
    // The same buffer is fed again and again, so nearly 256 MiB are counted while only one is held
    // in memory.
    const QByteArray mebibyte(1 << 20, 'x');
    for (int index = 0; index < 255; ++index)
        md5.MD5Update(static_cast<int>(mebibyte.size()), mebibyte);
    // The limit works out at 2^28 - 1 bytes. One more would make 2^31 bits, just past the largest
    // signed 32-bit number. This update fills the count exactly and must still be accepted.
    const int room = C_MD5::kMaximumBytes - 255 * (1 << 20); // 2^20 - 1 bytes are left
    md5.MD5Update(room, mebibyte);
    try {
        md5.MD5Update(1, mebibyte);
        FAIL() << "no overflow";
    } catch (const KwxError &error) {
        EXPECT_EQ(error.number(), 6);
        EXPECT_EQ(error.description(), "Overflow");
    }
}

TEST(C_MD5, DigestsFiles)
{
    QTemporaryDir folder;
    std::mt19937 generator(7);
    C_MD5 md5;
    // The lengths lie around the block size of 64 and its double; the file of length 0 must give
    // the digest of empty input.
    for (const qsizetype length : {0, 1, 63, 64, 65, 128, 1000}) {
        const QByteArray bytes = randomBytes(generator, length);
        QFile file(folder.filePath(QString::number(length)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing writes out buffered bytes, without which the digest could read a shorter file.
        file.close();
        EXPECT_EQ(md5.DigestFileToHexStr(file.fileName()), opensslMd5(bytes)) << length;
    }
    // An unreadable path gives an empty text, which stays distinct from the 32 digits of an empty
    // file.
    EXPECT_EQ(md5.DigestFileToHexStr(folder.filePath("missing")), "");
    EXPECT_EQ(md5.DigestFileToHexStr(folder.path()), ""); // a folder cannot be read
}

TEST(Encryption, PasswordDigestIsTheDigestOfTheReversedDigest)
{
    // The construction is MD5 as upper-case hex, those 32 characters reversed, then MD5 over them
    // as text. The reversal acts on hex digits and not on the bytes of the digest.
    EXPECT_EQ(toEncryptStr("abc"), "4391F262418E226EBE3B898ADAA7AA10");
    EXPECT_EQ(toEncryptStr(QByteArray("abc")), "4391F262418E226EBE3B898ADAA7AA10");
    // The empty password is digested like any other.
    QString reversedEmpty = "D41D8CD98F00B204E9800998ECF8427E";
    std::reverse(reversedEmpty.begin(), reversedEmpty.end());
    EXPECT_EQ(toEncryptStr(""), opensslMd5(reversedEmpty.toLatin1()));
    // Random passwords against the same construction over OpenSSL.
    std::mt19937 generator(99);
    // The round number is also the password length, so lengths 0 to 49 are covered, the empty one
    // included.
    for (int round = 0; round < 50; ++round) {
        const QByteArray password = randomBytes(generator, round);
        QString first = opensslMd5(password);
        std::reverse(first.begin(), first.end());
        const QString expected = opensslMd5(first.toLatin1());
        EXPECT_EQ(toEncryptStr(password), expected) << round;
        EXPECT_EQ(expected, expected.toUpper());
    }
}

TEST(Encryption, NonAsciiPasswordsAreDigestedOverTheirSingleBytes)
{
    // The first text is a null QString and must give the same digest as an empty password.
    const struct {
        QString text;
        const char *digest;
    } cases[] = {
        {QString(), "87885C96B2413559189667FAB11D4A1B"},
        {QStringLiteral("p") + QChar(0xE9), "C1E04605676E502E6D11107E874B52FF"},
        {QStringLiteral("Caf") + QChar(0xE9), "60A443E240F56B463C6EE6ADA8F49C79"},
        {QString(QChar(0xFF)) + QChar(0xE9) + QChar(0xA0) + QStringLiteral(" x"), "0D8321A7D121EB447DDDEAD5F8785079"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(toEncryptStr(c.text), c.digest) << c.text.toStdString();
        // The same password reported by a dongle as its bytes.
        EXPECT_EQ(toEncryptStr(c.text.toLatin1()), c.digest) << c.text.toStdString();
    }
}

TEST(Encryption, APasswordBeyondOneBytePerCharacterRaisesTheOverflow)
{
    try {
        // The overflow raised by the text digest must pass through toEncryptStr unchanged, so that
        // a caller does not receive a digest of altered characters.
        toEncryptStr(QStringLiteral("pass") + QChar(0x20AC));
        FAIL() << "no overflow";
    } catch (const KwxError &error) {
        EXPECT_EQ(error.number(), 6);
        EXPECT_EQ(error.description(), "Overflow");
    }
}

} // namespace
} // namespace kwx
