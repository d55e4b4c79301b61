/*
 * Walks all groups, units and fans at a tick and writes the log rows that are due. isLogged
 * decides whether a unit takes part, and isDue compares a record's stamp with the tick through the
 * shared TickSeconds. The tick time is fixed at the start, so a long round judges its last record
 * by the same moment as its first, although new stamps take the current time.
 */
#include "service/LogTimer.h"

#include "common/DateTimeText.h"
#include "common/KwxError.h"
#include "common/Records.h"
#include "context/YieldDepth.h"
#include "database/U_Database.h"
#include "platform/Clock.h"

#include <QCoreApplication>

namespace kwx {

LogTimer::LogTimer(U_Database &database, YieldDepth &yields) : database_(database), yields_(yields) {}

// A unit with SearchStatus "1" is passed over even when it is identified and its group is
// connected.
bool LogTimer::isLogged(int groupIndex, int unitIndex)
{
    const T_FanUnit &unit = g_FanUnit(groupIndex, unitIndex);
    return g_IPDGroup(groupIndex).ConnStatus == QLatin1String("1") && unit.FanUnitID != QLatin1String("-") &&
           unit.SearchStatus != QLatin1String("1");
}

LogTimer::TickSeconds::TickSeconds(const QString &tickTime) : tick_(parseDateTimeText(tickTime)) {}

qint64 LogTimer::TickSeconds::since(const QString &lastLogTime)
{
    // The tick never changes during the life of this object, so a stored difference stays right.
    // Unreadable stamps raise before the insert and are not remembered.
    if (const auto known = seconds_.constFind(lastLogTime); known != seconds_.cend())
        return *known;
    const QDateTime start = parseDateTimeText(lastLogTime);
    if (!start.isValid() || !tick_.isValid())
        raiseError(kErrorTypeMismatch, QStringLiteral("LastLogTime"));
    const qint64 seconds = start.secsTo(tick_);
    seconds_.insert(lastLogTime, seconds);
    return seconds;
}

// The comparison is strict: with LogInterval "60", a record is not due after 60 seconds but is
// after 61.
bool LogTimer::isDue(const QString &lastLogTime, const QString &logInterval, TickSeconds &seconds)
{
    bool intervalOk = false;
    const qint64 interval = logInterval.trimmed().toLongLong(&intervalOk);
    if (!intervalOk)
        raiseError(kErrorTypeMismatch, QStringLiteral("LogInterval"));
    // Negative when the clock was set back: not due until it has caught up.
    return seconds.since(lastLogTime) > interval;
}

void LogTimer::yieldToEvents()
{
    // The scope lasts exactly as long as processEvents, so handlers run from here see the raised
    // yield depth.
    YieldScope yielding(yields_);
    QCoreApplication::processEvents();
}

void LogTimer::tmr_Log_Timer()
{
    // Whole seconds, as the stamps hold them.
    TickSeconds seconds(toFormatDateTime(platform::clock().now(), 0));
    for (int g = 0; g < kGroupCount; ++g) {
        for (int u = 0; u < kFanUnitsPerGroup; ++u) {
            if (!isLogged(g, u))
                continue;
            T_FanUnit &unit = g_FanUnit(g, u);
            if (isDue(unit.LastLogTime, unit.LogInterval, seconds)) {
                unit.LastLogTime = nowDateTimeText();
                database_.toCreateFanUnitLog(g, u);
                yieldToEvents();
            }
            for (int f = 0; f < kFansPerUnit; ++f) {
                // The records may have changed during the last yield.
                if (!isLogged(g, u))
                    break;
                // Looked up again for each slot, after the isLogged check. An empty slot is
                // skipped without ending the loop, so fans behind it still get their rows.
                T_Fan &fan = g_Fan(g, u, f);
                if (fan.FanID == QLatin1String("-") || !isDue(fan.LastLogTime, fan.LogInterval, seconds))
                    continue;
                fan.LastLogTime = nowDateTimeText();
                database_.toCreateFanLog(g, u, f);
                yieldToEvents();
            }
        }
    }
}

} // namespace kwx
