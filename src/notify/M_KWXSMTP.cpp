#include "notify/M_KWXSMTP.h"

#include "common/DateTimeText.h"
#include "common/KwxError.h"
#include "common/Records.h"
#include "notify/MailTexts.h"
#include "common/TextHelpers.h"
#include "notify/TextTemplate.h"
#include "platform/Clock.h"

#include <cmath>

namespace kwx {
namespace {

const AlarmMailText *findAlarmMail(const QString &code)
{
    for (const AlarmMailText &row : alarmMailTexts()) {
        if (code == QLatin1String(row.code))
            return &row;
    }
    return nullptr;
}

// The last-mail time of the row's item; every index the item uses is checked.
QString &lastMailTime(MailItem item, int g, int u, int f, int s)
{
    switch (item) {
    case MailItem::Group:
        return g_IPDGroup(g).LastMailTime;
    case MailItem::FanUnit:
        return g_FanUnit(g, u).LastMailTime;
    case MailItem::SensorConnection:
        return g_Sensor(g, u, s).LastConnMailTime;
    case MailItem::SensorTemperature:
        return g_Sensor(g, u, s).LastTempMailTime;
    case MailItem::Fan:
        break;
    }
    return g_Fan(g, u, f).LastMailTime;
}

// A decimal text read as a whole number; a fraction goes to the nearest one.
qint64 wholeNumber(const QString &text)
{
    bool ok = false;
    const QString trimmed = text.trimmed();
    const qint64 number = trimmed.toLongLong(&ok);
    if (ok)
        return number;
    const double fraction = trimmed.toDouble(&ok);
    if (ok && std::isfinite(fraction) && std::fabs(fraction) < 9.0e15)
        return std::llround(fraction);
    throw KwxError(kErrorTypeMismatch, QStringLiteral("Type mismatch"));
}

} // namespace

QString toGETMailRecipients()
{
    QStringList addresses;
    for (int slot = 0; slot < kRecipientCount; ++slot) {
        const QString &address = g_SMTPRecipient(slot).EmailAddress;
        if (!address.isEmpty())
            addresses << address;
    }
    return addresses.join(kUnitSeparator);
}

QString toGENAlarmMail(const QString &code, int g, int u, int f, int s)
{
    if (g_SMTPServer.Enable != QLatin1String("1"))
        return QString();
    const QDateTime moment = platform::clock().now();
    const QString now = toFormatDateTime(moment, 0);
    const QString recipients = toGETMailRecipients();
    if (recipients.isEmpty())
        return QString();
    const AlarmMailText *row = findAlarmMail(code);
    if (!row)
        return QString();

    QString &itemTime = lastMailTime(row->item, g, u, f, s);
    const QString title = expandTemplate(row->title, [&](char field) -> QString {
        switch (field) {
        case 'G':
            return g_IPDGroup(g).GroupLevel;
        case 'L':
            return g_FanUnit(g, u).FanUnitLevel;
        case 'S':
            return g_Sensor(g, u, s).SensorLevel;
        case 'F':
            return g_Fan(g, u, f).FanLevel;
        default:
            return QString();
        }
    });

    if (row->kind == MailKind::Alarm) {
        const qint64 interval = wholeNumber(g_SMTPServer.Interval);
        bool readable = false;
        const qint64 elapsed = secondsBetween(itemTime, now, &readable);
        if (!readable)
            throw KwxError(kErrorTypeMismatch, QStringLiteral("Type mismatch"));
        if (elapsed <= interval)
            return QString();
        itemTime = now;
    } else {
        itemTime = toFormatDateTime(moment.addDays(-1), 0);
    }

    const QString none;
    return QStringList{now, recipients, none, none, title, title, none}.join(kRecordSeparator);
}

} // namespace kwx
