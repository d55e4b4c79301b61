/*
 * Computes MD5 digests piece by piece: input bytes fill 64-byte blocks, and each full block is
 * folded into four 32-bit state words. A digest needs MD5Init, any number of MD5Update calls,
 * MD5Final and then GetValues, in that order; the string and file digest methods run the whole
 * sequence themselves. They work on the object's own state, byte count and buffer, so running one
 * replaces a digest in progress on the same object.
 */
#include "common/C_MD5.h"

#include "common/FilePath.h"
#include "common/KwxError.h"

#include <QFile>

#include <cstring>

namespace kwx {

namespace {

constexpr std::array<std::uint32_t, 4> kInitialState = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

// T[i] = floor(2^32 * abs(sin(i + 1))), RFC 1321 section 3.4.
constexpr std::uint32_t kSine[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

constexpr int kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

std::uint32_t rotateLeft(std::uint32_t value, int bits)
{
    // A count of 0 is returned early because the right shift would then be by 32, which is
    // undefined for a 32-bit value.
    bits &= 31;
    return bits == 0 ? value : (value << bits) | (value >> (32 - bits));
}

QString signedDecimal(std::uint32_t word)
{
    // The cast reads the top bit as a sign: 0xEFCDAB89 comes out as -271733879.
    return QString::number(static_cast<std::int32_t>(word));
}

[[noreturn]] void raiseOverflow()
{
    raiseError(kErrorOverflow);
}

} // namespace

C_MD5::C_MD5()
{
    MD5Init();
}

QString C_MD5::RegisterA() const { return signedDecimal(state_[0]); }
QString C_MD5::RegisterB() const { return signedDecimal(state_[1]); }
QString C_MD5::RegisterC() const { return signedDecimal(state_[2]); }
QString C_MD5::RegisterD() const { return signedDecimal(state_[3]); }

QString C_MD5::DigestStrToHexStr(const QString &sourceString)
{
    // Checked here: toLatin1 would silently turn the character into "?".
    for (const QChar character : sourceString)
        if (character.unicode() > 0xFF)
            raiseOverflow();
    return DigestStrToHexStr(sourceString.toLatin1());
}

QString C_MD5::DigestStrToHexStr(const QByteArray &sourceBytes)
{
    // Checked on the full-width size, before the cast to int below could cut it short and before
    // MD5Init resets the state.
    if (sourceBytes.size() > kMaximumBytes)
        raiseOverflow();
    MD5Init();
    MD5Update(static_cast<int>(sourceBytes.size()), sourceBytes);
    MD5Final();
    return GetValues();
}

QString C_MD5::DigestFileToHexStr(const QString &inFile)
{
    if (!isUsablePath(QStringLiteral("DigestFileToHexStr"), {inFile}))
        return QString();
    QFile file(inFile);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    try {
        MD5Init();
        QByteArray block;
        while (!(block = file.read(64)).isEmpty())
            MD5Update(static_cast<int>(block.size()), block);
        // An empty block means either end of file or a failed read; without this check a partly
        // read file would yield a plausible but wrong digest.
        if (file.error() != QFileDevice::NoError)
            return QString();
        MD5Final();
        return GetValues();
    } catch (const KwxError &) {
        return QString();
    }
}

QString C_MD5::GetValues() const
{
    QByteArray bytes;
    bytes.reserve(16);
    // Lowest byte first, whatever the host's byte order: the word 0x67452301 is written as
    // 01234567.
    for (const std::uint32_t word : state_)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.append(static_cast<char>((word >> shift) & 0xFF));
    return QString::fromLatin1(bytes.toHex().toUpper());
}

void C_MD5::MD5Init()
{
    state_ = kInitialState;
    byteCount_ = 0;
    buffer_.fill(0);
}

void C_MD5::MD5Final()
{
    // The bit length as it stood before the padding, 8 bytes lowest first.
    const std::uint64_t bitLength = static_cast<std::uint64_t>(byteCount_) * 8;
    unsigned char length[8];
    for (int index = 0; index < 8; ++index)
        length[index] = static_cast<unsigned char>(bitLength >> (8 * index));

    const int waiting = byteCount_ % 64;
    // Pads to 56 mod 64, leaving 8 bytes for the length. With 3 bytes waiting, 53 + 8 complete one
    // block; with 60 waiting, 60 + 8 run into a second one. The result is 1 to 64, so the 0x80
    // byte is present even when 56 bytes wait, and the array is large enough.
    const int paddingLength = waiting < 56 ? 56 - waiting : 120 - waiting;
    unsigned char padding[64] = {0x80};
    // The padding is not counted against the limit: it is not input.
    const std::int32_t countBefore = byteCount_;
    // update() needs the count only modulo 64 to find its place in the buffer, so the reduced
    // count puts the padding right behind the waiting input.
    byteCount_ = countBefore % 64;
    update(padding, paddingLength);
    update(length, 8);
    byteCount_ = countBefore;
}

void C_MD5::MD5Update(int inputLen, const QByteArray &inputBuffer)
{
    if (inputLen < 0 || inputLen > inputBuffer.size())
        raiseError(kErrorInvalidCall);
    // Written as a subtraction because the sum could overflow a signed 32-bit int. With 268435450
    // bytes counted, 5 more are accepted and 6 raise, before any of them is absorbed.
    if (inputLen > kMaximumBytes - byteCount_)
        raiseOverflow();
    update(reinterpret_cast<const unsigned char *>(inputBuffer.constData()), inputLen);
}

std::int32_t C_MD5::LongLeftRotate(std::int32_t value, std::int32_t bits)
{
    if (bits < 0)
        return value;
    return static_cast<std::int32_t>(rotateLeft(static_cast<std::uint32_t>(value), bits % 32));
}

// REQUIRES: byteCount_ + length fits the signed 32-bit count.
void C_MD5::update(const unsigned char *bytes, qsizetype length)
{
    // Must be read before the count grows. With 70 bytes counted and 130 arriving, 6 are waiting:
    // 58 complete that block, 64 are transformed straight from the input and 8 stay in the buffer,
    // matching 200 % 64.
    qsizetype waiting = byteCount_ % 64;
    byteCount_ += static_cast<std::int32_t>(length);
    qsizetype taken = 0;
    if (waiting > 0) {
        const qsizetype fill = std::min<qsizetype>(64 - waiting, length);
        std::memcpy(buffer_.data() + waiting, bytes, static_cast<size_t>(fill));
        taken = fill;
        if (waiting + fill < 64)
            return;
        transform(buffer_.data());
    }
    for (; taken + 64 <= length; taken += 64)
        transform(bytes + taken);
    if (taken < length)
        std::memcpy(buffer_.data(), bytes + taken, static_cast<size_t>(length - taken));
}

void C_MD5::transform(const unsigned char *block)
{
    std::uint32_t words[16];
    for (int index = 0; index < 16; ++index)
        words[index] = static_cast<std::uint32_t>(block[4 * index]) | static_cast<std::uint32_t>(block[4 * index + 1]) << 8
                       | static_cast<std::uint32_t>(block[4 * index + 2]) << 16
                       | static_cast<std::uint32_t>(block[4 * index + 3]) << 24;

    std::uint32_t a = state_[0];
    std::uint32_t b = state_[1];
    std::uint32_t c = state_[2];
    std::uint32_t d = state_[3];
    for (int step = 0; step < 64; ++step) {
        std::uint32_t mixed;
        int wordIndex;
        // Each group of 16 steps has its own mixing function and visits all 16 words once in its
        // own order: step 16 takes word 1, step 17 word 6, step 32 word 5, step 49 word 7.
        switch (step / 16) {
        case 0:
            mixed = (b & c) | (~b & d);
            wordIndex = step;
            break;
        case 1:
            mixed = (b & d) | (c & ~d);
            wordIndex = (5 * step + 1) % 16;
            break;
        case 2:
            mixed = b ^ c ^ d;
            wordIndex = (3 * step + 5) % 16;
            break;
        default:
            mixed = c ^ (b | ~d);
            wordIndex = (7 * step) % 16;
            break;
        }
        const std::uint32_t rotated = b + rotateLeft(a + mixed + kSine[step] + words[wordIndex], kShift[step]);
        // The order matters: each variable is copied before it is overwritten.
        a = d;
        d = c;
        c = b;
        b = rotated;
    }
    // Added to the old state, not assigned, so that each block's result depends on all blocks
    // before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

} // namespace kwx
