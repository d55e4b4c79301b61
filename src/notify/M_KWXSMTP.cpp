/*
 * Decides whether an alarm or recovery mail is due and builds its record. The decision and the
 * storing of the last-mail time are two steps: an alarm record is remembered together with the
 * item it belongs to, and the time reaches that item only when the same record text is handed back
 * as queued. A recovery skips this and writes the time at once. One pending entry is shared by all
 * items, so an alarm record has to be committed before the next one is asked for.
 */
#include "notify/M_KWXSMTP.h"

#include "common/DateTimeText.h"
#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "common/Records.h"
#include "notify/MailComposer.h"
#include "notify/MailTexts.h"
#include "common/TextHelpers.h"
#include "notify/TextTemplate.h"
#include "platform/Clock.h"

#include <cmath>

namespace kwx {
namespace {

// The last-mail time that the latest alarm record holds back once queued.
struct PendingMailTime {
    // The full record text serves as the key that commitAlarmMailTime compares; empty means that
    // nothing is pending.
    QString record;
    MailItem item = MailItem::Group;
    int g = 0, u = 0, f = 0, s = 0;
    QString time;
};

PendingMailTime &pendingMailTime()
{
    static PendingMailTime pending;
    return pending;
}

// The unsafe slots logged last, so that a setting asked for at every status
// reply is logged once.
QString &loggedUnsafeSlots()
{
    static QString logged;
    return logged;
}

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
    // Returns a reference into the shared records, so an assignment to the result changes the item
    // itself.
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
    // Reached only when the text is no plain integer: "2.5" gives 3, as halves go away from zero.
    // The bound keeps the value where a double still holds each whole number exactly.
    const double fraction = trimmed.toDouble(&ok);
    if (ok && std::isfinite(fraction) && std::fabs(fraction) < 9.0e15)
        return std::llround(fraction);
    raiseError(kErrorTypeMismatch);
}

} // namespace

QString toGETMailRecipients()
{
    QStringList addresses;
    QStringList unsafeSlots;
    QString unsafeKey;
    for (int slot = 0; slot < kRecipientCount; ++slot) {
        const QString &address = g_SMTPRecipient(slot).EmailAddress;
        if (address.isEmpty())
            continue;
        if (isSafeMailAddress(address)) {
            addresses << address;
            continue;
        }
        unsafeSlots << QString::number(slot + 1);
        // The key holds slot and address, so another unsafe address in the same slot is logged
        // again. The NUL ends each entry, as in "1:a b" followed by NUL.
        unsafeKey += QString::number(slot) + QLatin1Char(':') + address + QChar(0);
    }
    if (unsafeKey != loggedUnsafeSlots()) {
        // Stored even when the key is empty: once the slots are corrected, a later return of the
        // same bad address is logged anew.
        loggedUnsafeSlots() = unsafeKey;
        if (!unsafeSlots.isEmpty())
            logError(QStringLiteral("toGETMailRecipients"), kErrorInvalidCall,
                     QStringLiteral("The alarm mail leaves out the recipient address of slot %1: it holds a blank, a "
                                    "control character, a character outside printable ASCII, \"<\" or \">\"")
                         .arg(unsafeSlots.join(QStringLiteral(", "))));
    }
    return addresses.join(kUnitSeparator);
}

void commitAlarmMailTime(const QString &record)
{
    PendingMailTime &pending = pendingMailTime();
    if (record.isEmpty() || record != pending.record)
        return;
    // Must come before the reset below, which wipes the indexes and the time. The reset also makes
    // a second commit of the same record do nothing.
    lastMailTime(pending.item, pending.g, pending.u, pending.f, pending.s) = pending.time;
    pending = PendingMailTime();
}

QString toGENAlarmMail(const QString &code, int g, int u, int f, int s)
{
    // Dropped on each call, also when no mail results, so an older record can no longer be
    // committed afterwards.
    pendingMailTime() = PendingMailTime();
    if (g_SMTPServer.Enable != QLatin1String("1"))
        return QString();
    // One moment serves for the comparison, the record and the stored time, so the three cannot
    // differ.
    const QDateTime moment = platform::clock().now();
    const QString now = toFormatDateTime(moment, 0);
    const QString recipients = toGETMailRecipients();
    if (recipients.isEmpty())
        return QString();
    const AlarmMailText *row = findAlarmMail(code);
    if (!row)
        return QString();

    // Resolved before the title and any change, so an index out of range raises while the records
    // are still untouched.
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
            raiseError(kErrorTypeMismatch);
        // The limit itself still holds the mail back: with an Interval of 600, 600 seconds give no
        // mail and 601 give one.
        if (elapsed <= interval)
            return QString();
    } else {
        // An alarm right after this recovery finds about 86400 seconds elapsed, which is more than
        // an Interval of, say, 3600.
        itemTime = toFormatDateTime(moment.addDays(-1), 0);
    }

    const QString none;
    const QString record = QStringList{now, recipients, none, none, title, title, none}.join(kRecordSeparator);
    if (row->kind == MailKind::Alarm)
        pendingMailTime() = PendingMailTime{record, row->item, g, u, f, s, now};
    return record;
}

} // namespace kwx
