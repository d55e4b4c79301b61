/*
 * Works out the fault flags of a fan unit and of its group from the records in memory, and saves
 * the pair of a group. A unit's flags come from its fans and sensor, a group's from those of its
 * monitored units joined by "or".
 */
#include "service/GroupSummary.h"

#include "common/Records.h"
#include "database/U_Database.h"

namespace kwx {

namespace {

bool is(const QString &text, const char *value) { return text == QLatin1String(value); }

// Whatever is not listed as good is a fault, an empty text included.
bool hasFanFault(const T_Fan &fan)
{
    return !(is(fan.FanConnection, "-") || is(fan.FanConnection, "1")) || !(is(fan.FanStatus, "-") || is(fan.FanStatus, "0"));
}

QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

} // namespace

bool isMonitoredUnit(const T_FanUnit &unit)
{
    return !is(unit.FanUnitID, "-") && is(unit.FanUnitStatus, "1") && is(unit.SearchStatus, "0")
           && is(unit.MaintenanceStatus, "0");
}

FaultSummary unitFaultsOfRecords(int g, int u)
{
    FaultSummary faults;
    // Stops at the first faulty fan.
    for (int f = 0; f < kFansPerUnit && !faults.fan; ++f)
        faults.fan = hasFanFault(g_Fan(g, u, f));
    // Sensor 0 alone decides the temperature flag.
    const QString &state = g_Sensor(g, u, 0).TempReadingStatus;
    faults.temperature = !(is(state, "-") || is(state, "0"));
    return faults;
}

FaultSummary groupFaults(int g, int replying, FaultSummary fresh)
{
    FaultSummary faults;
    for (int u = 0; u < kFanUnitsPerGroup; ++u) {
        const T_FanUnit &unit = g_FanUnit(g, u);
        if (!isMonitoredUnit(unit))
            continue;
        // With the default of -1 no unit matches, and each monitored one counts by its stored
        // flags.
        const FaultSummary own = u == replying ? fresh : FaultSummary{is(unit.FanStatus, "1"), is(unit.TStatus, "1")};
        faults.fan = faults.fan || own.fan;
        faults.temperature = faults.temperature || own.temperature;
    }
    return faults;
}

void storeGroupSummary(U_Database &database, int g, FaultSummary faults)
{
    RecordChange<T_IPDGroup> change(g_IPDGroup(g), g_IPDGroupRollback, ipdGroupColumns());
    change.set(&T_IPDGroup::FanStatus, flag(faults.fan));
    change.set(&T_IPDGroup::TStatus, flag(faults.temperature));
    change.save([&](const ChangeList &changes) { return database.toSETIPDGroup(g, changes); });
}

void storeGroupSummary(U_Database &database, int g)
{
    storeGroupSummary(database, g, groupFaults(g));
}

} // namespace kwx
