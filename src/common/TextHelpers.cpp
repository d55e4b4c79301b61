/*
 * Converts short texts: trimming, the stored form of backslashes, two-digit numbers and levels,
 * and random digit texts. The backslash functions and the level functions each form a pair that
 * writes and reads the same form.
 */
#include "common/TextHelpers.h"

#include "common/KwxError.h"
#include "platform/Random.h"

namespace kwx {

QString trimBlanks(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    // A text of blanks alone moves first up to last, so the second loop does not run and the
    // result is empty.
    while (first < last && text.at(first) == QLatin1Char(' '))
        ++first;
    while (last > first && text.at(last - 1) == QLatin1Char(' '))
        --last;
    return text.mid(first, last - first);
}

QString toStoredBackslashes(const QString &text)
{
    QString stored = text;
    return stored.replace(QLatin1Char('\\'), QLatin1String("#SL"));
}

QString fromStoredBackslashes(const QString &text)
{
    QString plain = text;
    return plain.replace(QLatin1String("#SL"), QLatin1String("\\"), Qt::CaseSensitive);
}

QString twoDigits(int number)
{
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

QString levelText(int index)
{
    return twoDigits(index + 1);
}

int levelIndex(const QString &level)
{
    bool ok = false;
    const int number = level.toInt(&ok, 10);
    if (!ok)
        raiseError(kErrorTypeMismatch);
    // "04" gives 3 and "00" gives -1, so the caller has to check the range.
    return number - 1;
}

QString randomNumbersText(int count)
{
    QString text;
    for (int drawn = 0; drawn < count; ++drawn)
        text += QString::number(platform::randomBetween(0, 100));
    return text;
}

} // namespace kwx
