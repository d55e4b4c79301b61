/*
 * Keeps the fan unit records with their pending values and puts them back to reset values. A reset
 * fills the listed columns with "-" through the table, then overwrites the exceptions and the
 * run-time fields by name. The table is also what fanUnitColumns() hands out, so an entry added to
 * it joins the reset as well.
 */
#include "common/FanUnitRecords.h"

#include "common/RecordTimes.h"

namespace kwx {

RecordArray<T_FanUnit, kGroupCount, kFanUnitsPerGroup> g_FanUnit;
RecordArray<T_FanUnitPending, kGroupCount, kFanUnitsPerGroup> g_FanUnitPending;
T_FanUnit g_FanUnitRollback;

namespace {
// Six fields are left out on purpose because they are run time only: LastLogTime, FanMask,
// NoResponse, FirstMissTime, LastMailTime and DataReceived. A new field without an entry here
// needs its own line in toResetFanUnit, or it keeps its old value over a reset.
constexpr RecordColumn<T_FanUnit> kColumns[] = {
    {"FanUnitID", &T_FanUnit::FanUnitID},
    {"GroupID", &T_FanUnit::GroupID},
    {"FanUnitLevel", &T_FanUnit::FanUnitLevel},
    {"Name", &T_FanUnit::Name},
    {"Location", &T_FanUnit::Location},
    {"ManufacturingCode", &T_FanUnit::ManufacturingCode},
    {"Model", &T_FanUnit::Model},
    {"RealTimeClock", &T_FanUnit::RealTimeClock},
    {"CFM", &T_FanUnit::CFM},
    {"FanUnitLayout", &T_FanUnit::FanUnitLayout},
    {"TempUnit", &T_FanUnit::TempUnit},
    {"TotalNumberOfFan", &T_FanUnit::TotalNumberOfFan},
    {"EventPointer", &T_FanUnit::EventPointer},
    {"LogInterval", &T_FanUnit::LogInterval},
    {"FanUnitStatus", &T_FanUnit::FanUnitStatus},
    {"SearchStatus", &T_FanUnit::SearchStatus},
    {"RTCStatus", &T_FanUnit::RTCStatus},
    {"FanStatus", &T_FanUnit::FanStatus},
    {"TStatus", &T_FanUnit::TStatus},
    {"MaintenanceStatus", &T_FanUnit::MaintenanceStatus},
    {"ChangedStatus", &T_FanUnit::ChangedStatus},
    {"LastDateModified", &T_FanUnit::LastDateModified},
};
} // namespace

void toResetFanUnit(int g, int u, const ResetTimes &times)
{
    T_FanUnit &unit = g_FanUnit(g, u);
    T_FanUnitPending &pending = g_FanUnitPending(g, u); // both checked before any change
    const QString empty = QStringLiteral("-");
    for (const auto &column : kColumns)
        unit.*column.field = empty;
    // LogInterval here and MaintenanceStatus below are columns too, so both must be set after the
    // loop that made them "-".
    unit.LogInterval = QStringLiteral("600");
    unit.LastLogTime = times.now;
    unit.MaintenanceStatus = QStringLiteral("0");
    unit.FanMask = empty;
    unit.NoResponse = false;
    unit.FirstMissTime = empty;
    unit.LastMailTime = times.dayAgo;
    unit.DataReceived.fill(0);
    // The values go by position to Name, Location, CFM and Spare; a field added to the struct
    // without a value here would become an empty string instead of "-".
    pending = T_FanUnitPending{empty, empty, empty, empty};
}

void toResetFanUnit(int g, int u)
{
    g_FanUnit(g, u); // checked before the clock is read
    toResetFanUnit(g, u, resetTimesNow());
}

void toResetFanUnitPending(int g, int u)
{
    const QString empty = QStringLiteral("-");
    g_FanUnitPending(g, u) = T_FanUnitPending{empty, empty, empty, empty};
}

std::span<const RecordColumn<T_FanUnit>> fanUnitColumns()
{
    return kColumns;
}

} // namespace kwx
