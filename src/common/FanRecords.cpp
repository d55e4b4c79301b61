/*
 * Keeps the fan records with their pending values and puts them back to reset values. The
 * overloads without times check the index, read the clock once and hand over to the overloads that
 * do the work, so the fans of one call share the same times. The column table drives both the
 * reset loop and fanColumns().
 */
#include "common/FanRecords.h"

#include "common/RecordTimes.h"

namespace kwx {

RecordArray<T_Fan, kGroupCount, kFanUnitsPerGroup, kFansPerUnit> g_Fan;
RecordArray<T_FanPending, kGroupCount, kFanUnitsPerGroup, kFansPerUnit> g_FanPending;
T_Fan g_FanRollback;

namespace {
// LastLogTime, FanIndex and LastMailTime have no entry here, so the reset loop misses them and
// toResetFan sets them one by one.
constexpr RecordColumn<T_Fan> kColumns[] = {
    {"FanID", &T_Fan::FanID},
    {"FanUnitID", &T_Fan::FanUnitID},
    {"FanLevel", &T_Fan::FanLevel},
    {"FanConnection", &T_Fan::FanConnection},
    {"FanStatus", &T_Fan::FanStatus},
    {"FanONOFF", &T_Fan::FanONOFF},
    {"FanSpeed", &T_Fan::FanSpeed},
    {"LogInterval", &T_Fan::LogInterval},
    {"LastDateModified", &T_Fan::LastDateModified},
};
} // namespace

void toResetFan(int g, int u, int f, const ResetTimes &times)
{
    T_Fan &fan = g_Fan(g, u, f);
    T_FanPending &pending = g_FanPending(g, u, f);
    const QString empty = QStringLiteral("-");
    for (const auto &column : kColumns)
        fan.*column.field = empty;
    // Has to come after the loop, which has just set this column to "-".
    fan.LogInterval = QStringLiteral("600");
    fan.LastLogTime = times.now;
    fan.FanIndex = empty;
    fan.LastMailTime = times.dayAgo;
    pending.FanONOFF = empty;
}

void toResetFan(int g, int u, int f)
{
    g_Fan(g, u, f); // checked before the clock is read
    toResetFan(g, u, f, resetTimesNow());
}

void toResetFans(int g, int u, const ResetTimes &times)
{
    for (int f = 0; f < kFansPerUnit; ++f)
        toResetFan(g, u, f, times);
}

void toResetFans(int g, int u)
{
    // Fan 0 stands for the whole unit here: the access checks g and u before the clock is read.
    g_Fan(g, u, 0);
    toResetFans(g, u, resetTimesNow());
}

void toResetFanPending(int g, int u)
{
    for (int f = 0; f < kFansPerUnit; ++f)
        g_FanPending(g, u, f).FanONOFF = QStringLiteral("-");
}

std::span<const RecordColumn<T_Fan>> fanColumns()
{
    return kColumns;
}

} // namespace kwx
