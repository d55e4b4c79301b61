/*
 * Cuts the fields of a device reply into the texts kept in records. The readers hand a field to a
 * hex notation conversion for characters, decimal, hex or binary digits, then pick pieces by
 * 1-based position; the MAC reader cuts the tokens itself. No state is kept here, so calls may
 * come in any order.
 */
#include "common/ReplyFields.h"

#include "common/HexNotation.h"

#include <QStringList>

#include <algorithm>

namespace kwx {

namespace {

constexpr int kTokenLength = 4;

// Characters from 1-based `position`, as many as there are up to `count`.
QString piece(const QString &text, qsizetype position, qsizetype count)
{
    // mid() gives a shorter or empty text past the end, so a short field needs no length test.
    return text.mid(position - 1, count);
}

QString mapLowPair(const QString &pair)
{
    if (pair == u"00")
        return QStringLiteral("0");
    if (pair == u"01")
        return QStringLiteral("1");
    if (pair == u"10")
        return QStringLiteral("2");
    if (pair == u"11")
        return QStringLiteral("3");
    return pair;
}

} // namespace

QString toConvertCmdStr2Text(const QString &cmdStr, int n)
{
    // left() would return the whole text for a negative n.
    if (n < 0)
        return QStringLiteral("-");
    return toConvertCmdStr2ANY(kCmdToCharacter, cmdStr, kFilterBoth).left(n);
}

QString toConvertCmdStr2IP(const QString &cmdStr)
{
    QStringList numbers;
    for (int token = 0; token < 4; ++token)
        numbers.append(toConvertCmdStr2ANY(kCmdToDecimal, cmdStr.mid(token * kTokenLength, kTokenLength), kFilterNone));
    return numbers.join(u'.');
}

QString toConvertCmdStr2MAC(const QString &cmdStr)
{
    QStringList digits;
    // The digits are the second and third characters of each four-character token: token 1 is read
    // from position 6.
    for (int token = 0; token < 6; ++token)
        digits.append(piece(cmdStr, token * kTokenLength + 2, 2));
    return digits.join(u':');
}

QString toConvertCmdStr2Dec(const QString &cmdStr)
{
    return QString::number(toConvertHex2Dec(toConvertCmdStr2ANY(kCmdToHex, cmdStr, kFilterNone)));
}

QString toConvertCmdStr2DateTime(const QString &cmdStr)
{
    const QString digits = toConvertCmdStr2ANY(kCmdToCharacter, cmdStr, kFilterBoth);
    // The separators stay when digits are missing: an empty text gives "// ::".
    return piece(digits, 1, 4) + u'/' + piece(digits, 5, 2) + u'/' + piece(digits, 7, 2) + u' ' + piece(digits, 9, 2)
           + u':' + piece(digits, 11, 2) + u':' + piece(digits, 13, 2);
}

QString toGETCmdStrBits(const QString &cmdStr, int start, int length)
{
    if (start < 1 || length < 0)
        return QString();
    return piece(toConvertHex2Bin(toConvertCmdStr2ANY(kCmdToHex, cmdStr, kFilterNone)), start, length);
}

QString toGETCmdStrLevel(const QString &cmdStr)
{
    // Digits 5 and 6 from the left are bits 3 and 2: "00001000" gives "10", thus "2".
    const QString pair = piece(toConvertCmdStr2ANY(kCmdToBinary, cmdStr, kFilterNone), 5, 2);
    // mapLowPair() would shorten "00" to "0", so that pair bypasses it.
    return pair == u"00" ? pair : mapLowPair(pair);
}

QString toGETCmdStrBit(const QString &cmdStr, int k)
{
    if (k < 0)
        return QStringLiteral("0");
    QString bits = toConvertCmdStr2ANY(kCmdToBinary, cmdStr, kFilterNone);
    // Reversed, bit k stands at position k + 1: for k = 2, "00000100" becomes "00100000" and the
    // third digit is "1".
    std::reverse(bits.begin(), bits.end());
    return piece(bits, static_cast<qsizetype>(k) + 1, 1);
}

QString toGETFanBits(const QString &cmdStr, int k, int selector)
{
    if (k > 19)
        return QStringLiteral("0");
    const QString bits = toConvertCmdStr2ANY(kCmdToBinary, cmdStr, kFilterNone);
    // Counted from the start as if the field had its 80 digits.
    const qsizetype position = 77 - 4 * static_cast<qsizetype>(k);
    // k = 0 starts at digit 77 and k = 19 at digit 1. A group "0110" has the status pair "01" and
    // the speed pair "10".
    const QString group = position >= 1 ? piece(bits, position, 4) : QString();
    if (selector != 0)
        return mapLowPair(group.right(2));
    const QString highPair = group.left(2);
    if (highPair == u"00")
        return QStringLiteral("0");
    if (highPair == u"01" || highPair == u"10" || highPair == u"11")
        return QStringLiteral("1");
    return highPair;
}

QString toConvert2Flag(const QString &text)
{
    // An empty text gives "1" too.
    return text == u"0" ? QStringLiteral("0") : QStringLiteral("1");
}

} // namespace kwx
