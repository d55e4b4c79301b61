#include "common/DateTimeText.h"

#include "platform/Clock.h"

#include <QRegularExpression>

namespace kwx {
namespace {

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString fourDigits(int value)
{
    return QStringLiteral("%1").arg(value, 4, 10, QLatin1Char('0'));
}

QString datePart(const QDate &date, const QString &separator)
{
    return fourDigits(date.year()) + separator + twoDigits(date.month()) + separator + twoDigits(date.day());
}

QString timePart(const QTime &time, const QString &separator)
{
    return twoDigits(time.hour()) + separator + twoDigits(time.minute()) + separator + twoDigits(time.second());
}

} // namespace

QString toFormatDateTime(const QDateTime &moment, int mode)
{
    switch (mode) {
    case 0:
        return datePart(moment.date(), QStringLiteral("/")) + QLatin1Char(' ') + timePart(moment.time(), QStringLiteral(":"));
    case 1:
        return datePart(moment.date(), QStringLiteral("/"));
    case 2:
        return timePart(moment.time(), QStringLiteral(":"));
    default:
        return QString();
    }
}

QString nowDateTimeText() { return toFormatDateTime(platform::clock().now(), 0); }
QString nowDateText() { return toFormatDateTime(platform::clock().now(), 1); }
QString nowTimeText() { return toFormatDateTime(platform::clock().now(), 2); }

QString compactStamp(const QDateTime &moment)
{
    return datePart(moment.date(), QString()) + timePart(moment.time(), QString());
}

QString dayStamp(const QDateTime &moment)
{
    return datePart(moment.date(), QString());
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
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::LocalTime);
}

qint64 secondsBetween(const QString &from, const QString &to, bool *ok)
{
    const QDateTime start = parseDateTimeText(from);
    const QDateTime end = parseDateTimeText(to);
    const bool valid = start.isValid() && end.isValid();
    if (ok)
        *ok = valid;
    return valid ? start.secsTo(end) : 0;
}

} // namespace kwx
