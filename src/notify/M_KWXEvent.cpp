/*
 * Builds the text records of device and system events by looking a code up in the event tables and
 * expanding the description pattern of the matching row. The lookups end in one shared record
 * builder, so a code without a row still gives a well-formed record that keeps its result and
 * remark. Device codes are resolved in two passes, because a fan code can only be matched after
 * the fan's own level has been read from the shared records. A separate routine clears pending
 * values in those records and falls back to resetting the whole unit on an error.
 */
#include "notify/M_KWXEvent.h"

#include "common/KwxError.h"
#include "common/Records.h"
#include "notify/EventTexts.h"
#include "common/TextHelpers.h"

namespace kwx {
namespace {

QString eventRecord(const QString &event, QString description, const QString &user, const QString &result,
                    const QString &remark)
{
    // With user "bob" the description "Fan on" becomes "[ bob ] : Fan on"; the prefix is added
    // even when the description is empty.
    if (!user.isEmpty())
        description.prepend(QStringLiteral("[ ") + user + QStringLiteral(" ] : "));
    return event + kRecordSeparator + description + kRecordSeparator + result + kRecordSeparator + remark;
}

// Finds a row that needs only group and unit. It runs before the fan index is checked, so these
// codes work whatever f holds; null sends the caller on to the fan rows.
const DeviceEventText *unitOnlyDeviceEvent(const QString &code)
{
    for (const DeviceEventText &row : deviceEventTexts()) {
        if (row.indexes == DeviceEventIndexes::GroupUnit && code == QLatin1String(row.code))
            return &row;
    }
    return nullptr;
}

QString twoDigitNumber(int index)
{
    // Padding first and cutting from the right gives two characters: 7 becomes "007" and then
    // "07", while 123 becomes "00123" and then "23".
    return (QStringLiteral("00") + QString::number(index)).right(2);
}

} // namespace

QString toGENDeviceEvent(const QString &code, const QString &user, const QString &result, const QString &remark,
                         int g, int u, int f, int s, const QString &value)
{
    Q_UNUSED(s);
    // Answered before any index check, so a search command may carry indexes that point at no
    // record.
    if (code == QLatin1String(kSearchEventCode))
        return eventRecord(QString(), QString(), user, result, remark);

    const DeviceEventText *match = unitOnlyDeviceEvent(code);
    if (match) {
        checkIndex(g, kGroupCount);
        checkIndex(u, kFanUnitsPerGroup);
    } else {
        // A code that no table row knows also comes this way, so it needs all three indexes in
        // range before it can end as an empty event.
        checkIndex(g, kGroupCount);
        checkIndex(u, kFanUnitsPerGroup);
        checkIndex(f, kFansPerUnit);
        const QString fanLevel = g_Fan(g, u, f).FanLevel;
        for (const DeviceEventText &row : deviceEventTexts()) {
            if (row.indexes == DeviceEventIndexes::GroupUnit)
                continue;
            // The level is part of the comparison: with FanLevel "03" the row "eCx0104" matches
            // only "eCx010403", not the bare code or another fan's level.
            const QString rowCode = row.takesFanLevel ? QLatin1String(row.code) + fanLevel : QLatin1String(row.code);
            if (code == rowCode) {
                match = &row;
                break;
            }
        }
    }
    if (!match)
        return eventRecord(QString(), QString(), user, result, remark);

    // Records are read while the pattern is expanded. The fan placeholder relies on f having been
    // checked, so it belongs only in rows that are not GroupUnit.
    const QString description = expandTemplate(match->description, [&](char field) -> QString {
        switch (field) {
        case 'L':
            return g_FanUnit(g, u).FanUnitLevel;
        case 'F':
            return g_Fan(g, u, f).FanLevel;
        case 'W':
            return match->words ? match->words->wordFor(value) : QString();
        default:
            return QString();
        }
    });
    return eventRecord(QString::fromLatin1(match->event), description, user, result, remark);
}

void toDELPendingRequest(const QString &code, int g, int u, int f)
{
    try {
        // The three unit codes return before the checks below, so f plays no part in them.
        if (code == QLatin1String("eCx0101")) {
            g_FanUnitPending(g, u).Name = QStringLiteral("-");
            return;
        }
        if (code == QLatin1String("eCx0102")) {
            g_FanUnitPending(g, u).Location = QStringLiteral("-");
            return;
        }
        if (code == QLatin1String("eCx0103")) {
            g_FanUnitPending(g, u).CFM = QStringLiteral("-");
            return;
        }
        checkIndex(g, kGroupCount);
        checkIndex(u, kFanUnitsPerGroup);
        checkIndex(f, kFansPerUnit);
        const QString fanLevel = g_Fan(g, u, f).FanLevel;
        // Both switching codes share one pending field, and each must carry the level of this very
        // fan; another level clears nothing.
        if (code == QStringLiteral("eCx0104") + fanLevel || code == QStringLiteral("eCx0105") + fanLevel) {
            g_FanPending(g, u, f).FanONOFF = QStringLiteral("-");
        } else if (code == QLatin1String("eCx0201") || code == QLatin1String("eCx0202")) {
            g_SensorPending(g, u, f).SensorControl = QStringLiteral("-");
        } else if (code == QLatin1String("eCx0203")) {
            g_SensorPending(g, u, f).CFMControl = QStringLiteral("-");
        } else if (code == QLatin1String("eCx0204")) {
            g_SensorPending(g, u, f).Location = QStringLiteral("-");
        } else if (code == QLatin1String("eCx0205")) {
            g_SensorPending(g, u, f).TempAlarm = QStringLiteral("-");
        }
    } catch (const KwxError &) {
        // Without valid indexes the single field cannot be told, so the unit's pending records are
        // reset together. These calls stand outside the try block, so their own errors reach the
        // caller.
        toResetFanUnitPending(g, u);
        toResetFanPending(g, u);
        toResetSensorPending(g, u);
    }
}

QString toGENSystemEvent(const QString &code, const QString &user, const QString &result, const QString &remark,
                         int index, const QString &value)
{
    for (const SystemEventText &row : systemEventTexts()) {
        if (code != QLatin1String(row.code))
            continue;
        // The group record is read only for {G}; {N} formats the same index as plain text and
        // needs no record, so a recipient number is not held to the group range.
        const QString description = expandTemplate(row.description, [&](char field) -> QString {
            switch (field) {
            case 'G':
                return g_IPDGroup(index).GroupLevel;
            case 'N':
                return twoDigitNumber(index);
            case 'V':
                return value;
            case 'W':
                return row.words ? row.words->wordFor(value) : QString();
            default:
                return QString();
            }
        });
        return eventRecord(QString::fromLatin1(row.event), description, user, result, remark);
    }
    return eventRecord(QString(), QString(), user, result, remark);
}

} // namespace kwx
