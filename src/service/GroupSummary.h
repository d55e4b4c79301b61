#pragma once

namespace kwx {

class U_Database;
struct T_FanUnit;

// The fault summary of a fan unit and of its group: FanStatus "1" for a fan
// that failed or is disconnected, TStatus "1" for a temperature alarm or
// rising alert.
//
// A group sums up the units the service monitors and nothing else: a unit
// counts only while it is identified and answering (FanUnitStatus "1",
// SearchStatus "0") and out of maintenance (MaintenanceStatus "0"). An empty
// slot, a unit not yet identified (never confirmed "-", not answered since
// the start "#", or its search not complete), a lost unit ("0") and a unit
// in maintenance count for nothing, whatever their fans and sensor last
// showed. A group without a monitored unit shows "0" and "0", as at start.
//
// The group's summary is stored again whenever the set of its monitored
// units or one of their summaries may have changed: at every status reply,
// when a unit is lost, removed or put into or out of maintenance, and when
// the group disconnects or stops. (A login marks every stored unit as
// searching; the status replies it asks for store the summary.)
struct FaultSummary {
    bool fan = false;
    bool temperature = false;
};

bool isMonitoredUnit(const T_FanUnit &unit);

// Unit (g, u) by its fan and sensor records in memory: a fan whose
// FanConnection is not "-" or "1" or whose FanStatus is not "-" or "0"; a
// TempReadingStatus that is not "-" or "0".
FaultSummary unitFaultsOfRecords(int g, int u);

// Group g over its monitored units, each by its stored FanStatus and
// TStatus; unit `replying` (when 0..15) by `fresh` instead, since its own
// summary is saved after the group's.
FaultSummary groupFaults(int g, int replying = -1, FaultSummary fresh = {});

// FanStatus and TStatus of group g by the change pattern: written only when
// they change, the record restored when the save fails. Raises what the
// save raises.
void storeGroupSummary(U_Database &database, int g, FaultSummary faults);

// storeGroupSummary with groupFaults(g).
void storeGroupSummary(U_Database &database, int g);

} // namespace kwx
