/*
 * Turns moments into fixed-layout date and time texts and reads the separated layouts back. The
 * formatting functions all end in one helper that takes the wanted parts and separators, while the
 * variants without a moment first ask the program clock for the current time. Parsing picks one of
 * three patterns by the shape of the text, and the seconds difference is built on two such parses.
 */
#include "common/DateTimeText.h"

#include "platform/Clock.h"

#include <QRegularExpression>

namespace kwx {
namespace {

// Writes `value` (0 .. 10^digits - 1) with leading zeros.
QChar *putDigits(QChar *out, int value, int digits)
{
    // Fills from the right, as the remainder by 10 yields the last digit first: 7 in two digits
    // becomes "07". The returned pointer is just past the field, ready for the next part.
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = QChar(u'0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString fourDigits(int value)
{
    return QStringLiteral("%1").arg(value, 4, 10, QLatin1Char('0'));
}

// The date and time parts with their separators (0: none). Texts are made
// thousands of times a second (record resets, log rows), so the usual case
// (a valid moment in the years 0 .. 9999) is written into one buffer; any
// other moment gets Qt's zero-padded numbers ("-001", "-1").
QString dateTimeText(const QDateTime &moment, bool withDate, bool withTime, char16_t dateSeparator,
                     char16_t middle, char16_t timeSeparator)
{
    const QDate date = moment.date();
    const QTime time = moment.time();
    const bool plain = date.isValid() && time.isValid() && date.year() >= 0 && date.year() <= 9999;
    if (!plain) {
        // A separator of 0 has to become an empty string here, or a NUL character would end up in
        // the text.
        const QString dateGap = dateSeparator ? QString(QChar(dateSeparator)) : QString();
        const QString timeGap = timeSeparator ? QString(QChar(timeSeparator)) : QString();
        QString text;
        if (withDate)
            text += fourDigits(date.year()) + dateGap + twoDigits(date.month()) + dateGap + twoDigits(date.day());
        if (withDate && withTime && middle)
            text += QChar(middle);
        if (withTime)
            text += twoDigits(time.hour()) + timeGap + twoDigits(time.minute()) + timeGap + twoDigits(time.second());
        return text;
    }

    // The longest text, date and time with all separators, takes 19 characters; the length is
    // passed on explicitly, so no terminator is written.
    QChar buffer[20];
    QChar *out = buffer;
    if (withDate) {
        out = putDigits(out, date.year(), 4);
        if (dateSeparator)
            *out++ = QChar(dateSeparator);
        out = putDigits(out, date.month(), 2);
        if (dateSeparator)
            *out++ = QChar(dateSeparator);
        out = putDigits(out, date.day(), 2);
    }
    if (withDate && withTime && middle)
        *out++ = QChar(middle);
    if (withTime) {
        out = putDigits(out, time.hour(), 2);
        if (timeSeparator)
            *out++ = QChar(timeSeparator);
        out = putDigits(out, time.minute(), 2);
        if (timeSeparator)
            *out++ = QChar(timeSeparator);
        out = putDigits(out, time.second(), 2);
    }
    return QString(buffer, out - buffer);
}

} // namespace

QString toFormatDateTime(const QDateTime &moment, int mode)
{
    switch (mode) {
    case 0:
        return dateTimeText(moment, true, true, u'/', u' ', u':');
    case 1:
        return dateTimeText(moment, true, false, u'/', 0, 0);
    case 2:
        return dateTimeText(moment, false, true, 0, 0, u':');
    default:
        return QString();
    }
}

// Each of these calls reads the clock anew, so a date and a time fetched separately can fall on
// either side of midnight; take both from one call when they must belong together.
QString nowDateTimeText() { return toFormatDateTime(platform::clock().now(), 0); }
QString nowDateText() { return toFormatDateTime(platform::clock().now(), 1); }
QString nowTimeText() { return toFormatDateTime(platform::clock().now(), 2); }

QString compactStamp(const QDateTime &moment)
{
    return dateTimeText(moment, true, true, 0, 0, 0);
}

QString dayStamp(const QDateTime &moment)
{
    return dateTimeText(moment, true, false, 0, 0, 0);
}

QString compactStamp() { return compactStamp(platform::clock().now()); }
QString dayStamp() { return dayStamp(platform::clock().now()); }

QDateTime parseDateTimeText(const QString &text)
{
    static const QRegularExpression full(QStringLiteral("^(\\d{4})/(\\d{2})/(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})$"));
    static const QRegularExpression dateOnly(QStringLiteral("^(\\d{4})/(\\d{2})/(\\d{2})$"));
    static const QRegularExpression timeOnly(QStringLiteral("^(\\d{2}):(\\d{2}):(\\d{2})$"));
    auto number = [](const QRegularExpressionMatch &match, int group) { return match.captured(group).toInt(); };

    QDate date;
    // Midnight, kept when the text holds only a date.
    QTime time(0, 0, 0);
    if (const auto match = full.match(text); match.hasMatch()) {
        date = QDate(number(match, 1), number(match, 2), number(match, 3));
        time = QTime(number(match, 4), number(match, 5), number(match, 6));
    } else if (const auto match = dateOnly.match(text); match.hasMatch()) {
        date = QDate(number(match, 1), number(match, 2), number(match, 3));
    } else if (const auto match = timeOnly.match(text); match.hasMatch()) {
        date = platform::clock().now().date();
        time = QTime(number(match, 1), number(match, 2), number(match, 3));
    } else {
        return QDateTime();
    }
    // The patterns check only digits and separators: "2023/02/30" or "25:00:00" matches and is
    // rejected here.
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::LocalTime);
}

qint64 secondsBetween(const QString &from, const QString &to, bool *ok)
{
    // Texts with only a time both get today's date, so a span over midnight comes out negative:
    // "23:59:50" to "00:00:10" gives -86380 on a 24-hour day, not 20. Full date and time texts
    // avoid this.
    const QDateTime start = parseDateTimeText(from);
    const QDateTime end = parseDateTimeText(to);
    const bool valid = start.isValid() && end.isValid();
    if (ok)
        *ok = valid;
    return valid ? start.secsTo(end) : 0;
}

} // namespace kwx
