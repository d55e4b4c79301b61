/*
 * Decides whether a text may serve as a setting and repairs folder texts. The number tests share
 * wholeNumber, the login tests share one check of length and characters, and the flag tests
 * compare exact texts, so a change in a shared helper reaches all tests built on it.
 * isTempThreshold also rewrites its arguments, but only once all three have passed. The two folder
 * functions ask for the state of the disk last, when the text itself is in order.
 */
#include "common/Validators.h"

#include "common/HexNotation.h"

#include "common/FileControl.h"
#include "common/TextHelpers.h"
#include "platform/Ipv4Address.h"

#include <QStringList>

#include <limits>
#include <optional>

namespace kwx {

namespace {

// Every range asked for lies within a signed 32-bit integer.
constexpr qint64 kBeyondAnyRange = qint64(1) << 40;

// An optional sign and decimal digits within [low, high].
std::optional<qint64> wholeNumber(const QString &text, qint64 low, qint64 high)
{
    qsizetype position = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'))) {
        negative = text.front() == QLatin1Char('-');
        position = 1;
    }
    // Catches the empty text as well as a sign with no digits after it.
    if (position == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; position < text.size(); ++position) {
        const QChar character = text.at(position);
        // Compares with ASCII digits, so the digits of other scripts are refused.
        if (character < QLatin1Char('0') || character > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (character.unicode() - '0');
        // Tested after each digit, so value stays below about 1.1e13 and cannot overflow a qint64
        // however long the text is. Leading zeros do not count against it.
        if (value > kBeyondAnyRange)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // The value is compared, not the spelling: "+0080" passes isPort as 80.
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

bool isWholeNumberIn(const QString &text, qint64 low, qint64 high)
{
    return wholeNumber(text, low, high).has_value();
}

std::optional<qint16> shortNumber(const QString &text)
{
    // The limits of qint16 are the range asked for, so the cast below loses nothing.
    const auto value = wholeNumber(text, std::numeric_limits<qint16>::min(), std::numeric_limits<qint16>::max());
    if (!value)
        return std::nullopt;
    return static_cast<qint16>(*value);
}

bool isOneOf(const QString &text, std::initializer_list<const char *> literals)
{
    for (const char *literal : literals) {
        if (text == QLatin1String(literal))
            return true;
    }
    return false;
}

bool isLoginCharacter(QChar character)
{
    const char16_t code = character.unicode();
    return code >= 0x20 && code <= 0x7E && !isReservedCharacter(character);
}

bool isLoginTextOfLength(const QString &text, qsizetype shortest, qsizetype longest)
{
    // Counts UTF-16 units, which equals the number of characters for a text that passes, as the
    // loop below admits ASCII alone.
    if (text.size() < shortest || text.size() > longest)
        return false;
    for (QChar character : text) {
        if (!isLoginCharacter(character))
            return false;
    }
    return true;
}

bool isMailCharacter(QChar character)
{
    const char16_t code = character.unicode();
    return (code >= u'A' && code <= u'Z') || (code >= u'a' && code <= u'z') || (code >= u'0' && code <= u'9')
        || code == u'_' || code == u'-' || code == u'.';
}

// Characters a folder text may not hold: "/" is the separator, the rest are
// refused by the web interface's folder rules or hide parent references.
bool isForbiddenFolderCharacter(QChar character)
{
    if (character.category() == QChar::Other_Control)
        return true;
    switch (character.unicode()) {
    case u'\\':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
    case u'.':
        return true;
    default:
        return false;
    }
}

QString zeroFilled(qint16 number, int width)
{
    // 250 with width 4 becomes "00000250" and then "0250". The width must have room for all
    // digits, since right cuts at the front: width 2 would give "50".
    return (QStringLiteral("00000") + QString::number(number)).right(width);
}

} // namespace

bool isCFMLevel(const QString &text) { return isOneOf(text, {"1", "2", "3"}); }
bool isFanSwitch(const QString &text) { return isOneOf(text, {"0", "1"}); }
bool isSensorSwitch(const QString &text) { return isOneOf(text, {"0", "1"}); }
bool isEnableFlag(const QString &text) { return isOneOf(text, {"0", "1"}); }
bool isTempUnit(const QString &text) { return isOneOf(text, {"0", "1"}); }

bool isIPAddress(const QString &text)
{
    return platform::parseDottedIPv4(text).has_value();
}

bool isRefreshRate(const QString &text) { return isWholeNumberIn(text, 10, 60); }
bool isScanRate(const QString &text) { return isWholeNumberIn(text, 5, 60); }
bool isPort(const QString &text) { return isWholeNumberIn(text, 0, 65535); }
bool isMailInterval(const QString &text) { return isWholeNumberIn(text, 600, 3600); }

bool isEmail(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('@'));
    // No "@" gives one part and two of them give three, so both are refused here.
    if (parts.size() != 2)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.startsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char('.')))
            return false;
        for (QChar character : part) {
            if (!isMailCharacter(character))
                return false;
        }
    }
    const QString &domain = parts.at(1);
    const qsizetype lastDot = domain.lastIndexOf(QLatin1Char('.'));
    if (lastDot < 0)
        return false;
    // For the domain "example.info" the size is 12 and the last dot is at 7, which leaves a label
    // of 4.
    const qsizetype lastLabel = domain.size() - lastDot - 1;
    if (lastLabel < 2 || lastLabel > 63)
        return false;
    return !text.contains(QLatin1String(".."));
}

bool isLoginText(const QString &text) { return isLoginTextOfLength(text, 4, 16); }
bool isDBPassword(const QString &text) { return isLoginTextOfLength(text, 8, 16); }
bool isSMTPUserName(const QString &text) { return isLoginTextOfLength(text, 4, 256); }
bool isSMTPPassword(const QString &text) { return isLoginTextOfLength(text, 0, 16); }

bool isTempThreshold(int width, const QString &maximum, QString &first, QString &second, QString &third)
{
    // QString::right answers the whole string for a negative width, so such a width is refused
    // before anything is padded.
    if (width < 0)
        return false;
    const auto alarm = shortNumber(first);
    const auto highest = shortNumber(maximum);
    if (!alarm || !highest || *alarm < 1 || *alarm > *highest)
        return false;
    const auto alert = shortNumber(second);
    if (!alert || (*alert != 0 && (*alert < 1 || *alert >= *alarm)))
        return false;
    const auto low = shortNumber(third);
    // The third threshold stays below the nearest one in use: with alarm 350 and alert 300 it may
    // reach 299, with alert 0 it may reach 349.
    const qint16 ceiling = *alert != 0 ? *alert : *alarm;
    if (!low || (*low != 0 && (*low < 1 || *low >= ceiling)))
        return false;
    // Rewriting waits until the last test has passed, so a refusal leaves the caller's three texts
    // as they were.
    first = zeroFilled(*alarm, width);
    second = zeroFilled(*alert, width);
    third = zeroFilled(*low, width);
    return true;
}

bool isBackupPath(const QString &text)
{
    // Only this copy is trimmed; the caller's text keeps its blanks and must be trimmed again
    // before use.
    const QString path = trimBlanks(text);
    if (!path.startsWith(QLatin1Char('/')) || !path.endsWith(QLatin1Char('/')))
        return false;
    if (path.contains(QLatin1String("//")))
        return false;
    // The stored form of the folder writes "\" as "#SL" and reads every "#SL"
    // back as "\": a folder holding "#SL" would not survive its own storage.
    if (fromStoredBackslashes(toStoredBackslashes(path)) != path)
        return false;
    for (QChar character : path) {
        if (isForbiddenFolderCharacter(character))
            return false;
    }
    return isDiskReady(path);
}

QString toFixPath(const QString &text)
{
    const QString trimmed = trimBlanks(text);
    QString path;
    path.reserve(trimmed.size() + 1);
    for (QChar character : trimmed) {
        if (!isForbiddenFolderCharacter(character))
            path.append(character);
    }
    // Runs after the forbidden characters are dropped, because dropping them can create a new
    // "//": "/a/../b" becomes "/a//b" and then "/a/b". One pass may leave a pair, as "///" first
    // becomes "//", hence the loop.
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    // An empty text becomes "/" here.
    if (!path.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    // "backup" has become "backup/" by now; it is relative and so is replaced by "/".
    if (!path.startsWith(QLatin1Char('/')) || !isDiskReady(path))
        return QStringLiteral("/");
    return path;
}

} // namespace kwx
