/*
 * Converts between raw bytes, the four-character token form such as "<2A>", and character,
 * decimal, binary or hex texts. toConvertByte2CmdStr builds tokens, the CmdStr and CmdChr
 * functions read them at fixed steps of four, and toForceConvert2Str accepts tokens mixed with
 * plain characters. Apart from toConvertByte2CmdStr, which raises an error for empty input, faults
 * are written to the error log and answered with an empty text, "0", 0 or false, so a caller can't
 * tell a fault from a real zero by the result alone.
 */
#include "common/HexNotation.h"

#include "common/ErrorLog.h"
#include "common/PrintableText.h"
#include "common/KwxError.h"

#include <cmath>

namespace kwx {

namespace {

const QString kOutOfRange = QStringLiteral("Out Of Range : ");
const QString kOutOfRange16Bit = QStringLiteral("Out Of Range ( Min. : 0, Max. : 65535 ) : ");

constexpr int kTokenLength = 4;

bool isUpperHexDigit(QChar character)
{
    const char16_t code = character.unicode();
    return (code >= u'0' && code <= u'9') || (code >= u'A' && code <= u'F');
}

// Takes lower case as well, unlike isUpperHexDigit, so toConvertHex2Dec reads "2a" while a token
// "<2a>" is malformed. The -1 marks the end of the number for toConvertHex2Dec.
int hexDigitValue(QChar character)
{
    const char16_t code = character.unicode();
    if (code >= u'0' && code <= u'9')
        return code - u'0';
    if (code >= u'A' && code <= u'F')
        return code - u'A' + 10;
    if (code >= u'a' && code <= u'f')
        return code - u'a' + 10;
    return -1;
}

// Only the space character is trimmed, as the device texts are padded with it.
QString trimSpaces(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == u' ')
        ++first;
    while (last > first && text.at(last - 1) == u' ')
        --last;
    return text.mid(first, last - first);
}

bool isWellFormedToken(const QString &token, qsizetype at)
{
    // The length test comes first and guards the at() calls after it, so any non-negative position
    // may be passed, even near the end of the text.
    return at + kTokenLength <= token.size() && token.at(at) == u'<' && token.at(at + 3) == u'>'
           && isUpperHexDigit(token.at(at + 1)) && isUpperHexDigit(token.at(at + 2));
}

bool isDroppedByFilter(int value, int filter)
{
    // A blank (32) counts as printable and 127 does not. A filter value other than the three below
    // drops nothing.
    const bool unprintable = value < 32 || value > 126;
    const bool reserved = isReservedCharacter(QChar(value));
    switch (filter) {
    case kFilterUnprintable:
        return unprintable;
    case kFilterReserved:
        return reserved;
    case kFilterBoth:
        return unprintable || reserved;
    default:
        return false;
    }
}

// Number of tokens of a CmdStr: length / 4 rounded to the nearest whole
// number, halves to the even one (a well-formed CmdStr divides exactly).
qsizetype tokenCount(const QString &cmdStr)
{
    // Rounding decides what happens to a ragged end: 6 characters give 1.5 and so 2 tokens, the
    // second too short and logged as a fault, while 10 give 2.5 and so 2, and the last two
    // characters are ignored. Two characters give 0, which the caller treats as empty.
    return static_cast<qsizetype>(std::nearbyint(static_cast<double>(cmdStr.size()) / kTokenLength));
}

} // namespace

// Both the token filter and toConvertStr2PureStr use this set, so a change here alters what each
// of them lets through.
bool isReservedCharacter(QChar character)
{
    switch (character.unicode()) {
    case u'"':
    case u'#':
    case u'&':
    case u'\'':
    case u';':
    case u'\\':
        return true;
    default:
        return false;
    }
}

QString toConvertByte2CmdStr(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        raiseError(kErrorSubscriptOutOfRange);
    static const char digits[] = "0123456789ABCDEF";
    QString cmdStr;
    cmdStr.reserve(bytes.size() * kTokenLength);
    for (const char byte : bytes) {
        // char may be signed; without the cast a byte from 0x80 up could become a negative index
        // into the digits. The byte 0x2A gives value >> 4 = 2 and value & 0x0F = 10, hence "<2A>".
        const auto value = static_cast<unsigned char>(byte);
        cmdStr.append(u'<');
        cmdStr.append(QLatin1Char(digits[value >> 4]));
        cmdStr.append(QLatin1Char(digits[value & 0x0F]));
        cmdStr.append(u'>');
    }
    return cmdStr;
}

QString toConvertCmdChr2ANY(int type, const QString &cmdChr, int filter)
{
    // The size test makes this strict about one token exactly, since isWellFormedToken alone would
    // accept a longer text that begins with one.
    if (cmdChr.size() != kTokenLength || !isWellFormedToken(cmdChr, 0) || type < kCmdToCharacter
        || type > kCmdToDecimalList) {
        logError(QStringLiteral("toConvertCmdChr2ANY"), 0, kOutOfRange + printableText(cmdChr));
        return QString();
    }
    const QString digits = cmdChr.mid(1, 2);
    const int value = toConvertHex2Dec(digits);
    switch (type) {
    case kCmdToCharacter:
        // A dropped character and a fault both give an empty text, but only the fault is logged.
        // Blanks are not trimmed here, so "<20>" gives " ".
        return isDroppedByFilter(value, filter) ? QString() : QString(QChar(value));
    case kCmdToDecimal:
    case kCmdToDecimalList:
        return QString::number(value);
    case kCmdToBinary:
        return toConvertHex2Bin(digits);
    default:
        return digits;
    }
}

QString toConvertCmdStr2ANY(int type, const QString &cmdStr, int filter)
{
    const qsizetype count = tokenCount(cmdStr);
    if (count <= 0) {
        logErrorNumber(QStringLiteral("toConvertCmdStr2ANY"), kErrorSubscriptOutOfRange);
        return QString();
    }
    QString joined;
    joined.reserve(count * 8);
    const bool knownType = type >= kCmdToCharacter && type <= kCmdToDecimalList;
    for (qsizetype index = 0; index < count; ++index) {
        // The comma is written before the token is looked at, so a bad token leaves an empty place
        // and the later values keep their positions: a fault in the second of three gives "1,,3".
        if (type == kCmdToDecimalList && index > 0)
            joined.append(u',');
        const qsizetype at = index * kTokenLength;
        if (!knownType || !isWellFormedToken(cmdStr, at)) {
            // The token's own conversion logs the fault.
            joined.append(toConvertCmdChr2ANY(type, cmdStr.mid(at, kTokenLength), filter));
            continue;
        }
        // A well-formed token in place, as toConvertCmdChr2ANY gives it,
        // without a copy of the token: every reply field passes here.
        const QChar high = cmdStr.at(at + 1);
        const QChar low = cmdStr.at(at + 2);
        // Must stay in step with toConvertCmdChr2ANY, which does the same conversion for a single
        // token: "<2A>" is 2 * 16 + 10 = 42, written as "*", "42", "00101010" or "2A" depending on
        // the type.
        const int value = hexDigitValue(high) * 16 + hexDigitValue(low);
        switch (type) {
        case kCmdToCharacter:
            if (!isDroppedByFilter(value, filter))
                joined.append(QChar(value));
            break;
        case kCmdToDecimal:
        case kCmdToDecimalList:
            joined.append(QString::number(value));
            break;
        case kCmdToBinary:
            for (int bit = 7; bit >= 0; --bit)
                joined.append((value >> bit) & 1 ? u'1' : u'0');
            break;
        default:
            joined.append(high);
            joined.append(low);
            break;
        }
    }
    // Trimming happens once on the joined text, so blanks between characters stay and only the
    // padding at both ends goes. Decimal values outside a list are joined without a separator:
    // "<01><02>" gives "12".
    return type == kCmdToDecimalList ? joined : trimSpaces(joined);
}

QString toForceConvert2Str(const QString &frameText)
{
    if (frameText.isEmpty()) {
        logErrorNumber(QStringLiteral("toForceConvert2Str"), kErrorSubscriptOutOfRange);
        return QString();
    }
    QString characters;
    characters.reserve(frameText.size());
    qsizetype at = 0;
    while (at < frameText.size()) {
        // Only a complete token is turned into one character. Otherwise a single character is
        // copied and the search resumes at the next one, so "<<2A>" gives "<*".
        if (isWellFormedToken(frameText, at)) {
            characters.append(QChar(hexDigitValue(frameText.at(at + 1)) * 16 + hexDigitValue(frameText.at(at + 2))));
            at += kTokenLength;
        } else {
            characters.append(frameText.at(at));
            ++at;
        }
    }
    return characters;
}

QByteArray toFrameBytes(const QString &frameText)
{
    // Token values run from 0 to 255 and match the Latin-1 codes, so each token ends up as exactly
    // one byte.
    return toForceConvert2Str(frameText).toLatin1();
}

bool isHexSymbol(const QString &character)
{
    if (character.isEmpty()) {
        logErrorNumber(QStringLiteral("isHexSymbol"), kErrorInvalidCall);
        return false;
    }
    // Only the first character is judged, and lower case digits answer false.
    return isUpperHexDigit(character.at(0));
}

// Reading stops at the first character that is not a hex digit, so "1G" gives 1 and an empty text
// gives 0, neither of them logged.
int toConvertHex2Dec(const QString &text)
{
    // Up to eight significant digits form a 32-bit value (FFFFFFFF is -1);
    // more overflow. Leading zeros carry no value and do not count.
    quint64 value = 0;
    qsizetype digits = 0;
    for (const QChar character : text) {
        const int digit = hexDigitValue(character);
        if (digit < 0)
            break;
        if (value == 0 && digit == 0)
            continue;
        // Digits beyond the eighth are counted but not added, so the value can't overflow however
        // long the text is.
        if (++digits <= 8)
            value = value * 16 + static_cast<quint64>(digit);
    }
    // "FFFF" gives 65535. "10000" gives 65536, "80000000" turns negative as a 32-bit value and
    // nine digits are set to -1, so all three fail the range test below and return 0.
    const qint64 signedValue = digits > 8 ? -1 : static_cast<qint32>(static_cast<quint32>(value));
    if (signedValue < 0 || signedValue > 65535) {
        logError(QStringLiteral("toConvertHex2Dec"), 0, kOutOfRange16Bit + printableText(text));
        return 0;
    }
    return static_cast<int>(signedValue);
}

QString toConvertHex2Bin(const QString &text)
{
    if (text.isEmpty()) {
        logErrorNumber(QStringLiteral("toConvertHex2Bin"), kErrorSubscriptOutOfRange);
        return QStringLiteral("0");
    }
    // Four digits are 16 bits, the range named in the log text. Leading zeros count towards the
    // length here, so "0002A" is refused although toConvertHex2Dec reads it as 42.
    bool valid = text.size() <= 4;
    for (const QChar character : text)
        valid = valid && isUpperHexDigit(character);
    if (!valid) {
        logError(QStringLiteral("toConvertHex2Bin"), 0, kOutOfRange16Bit + printableText(text));
        return QStringLiteral("0");
    }
    QString binary;
    binary.reserve(text.size() * 4);
    for (const QChar character : text) {
        const int digit = hexDigitValue(character);
        // Each digit gives four bits, highest first, with leading zeros kept: "2A" becomes "0010"
        // and "1010". The result is always four times as long as the input.
        for (int bit = 3; bit >= 0; --bit)
            binary.append((digit >> bit) & 1 ? u'1' : u'0');
    }
    return binary;
}

QString toConvertStr2PureStr(const QString &text)
{
    if (text.isEmpty()) {
        logErrorNumber(QStringLiteral("toConvertStr2PureStr"), kErrorSubscriptOutOfRange);
        return QString();
    }
    QString pure;
    pure.reserve(text.size());
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        if (code >= 32 && code <= 126 && !isReservedCharacter(character))
            pure.append(character);
    }
    // Trimmed after the filter, because a dropped character can leave a blank at the edge: "# AB"
    // first becomes " AB" and then "AB".
    return trimSpaces(pure);
}

} // namespace kwx
