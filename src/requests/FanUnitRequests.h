#pragma once

#include "requests/RequestContext.h"

#include <QStringList>

namespace kwx {

// Requests on one fan unit or its fans: P1 group level, P2 unit level, then
// the values. FDT01 to FDT07 queue a device command whose confirmation (a
// later reply) changes the records; until then the asked value is held as
// the pending value, which refuses a second request of the same kind.
// FDT08 and FDT09 change the service's own state at once.

void toChangeUnitRack(RequestContext &context, const QStringList &parameters);        // FDT01: P3 rack text
void toChangeUnitPosition(RequestContext &context, const QStringList &parameters);    // FDT02: P3 position text
void toChangeUnitCFM(RequestContext &context, const QStringList &parameters);         // FDT03: P3 "1".."3"
void toSwitchAllFanOFF(RequestContext &context, const QStringList &parameters);       // FDT04: P3 "0"
void toSwitchAllFanON(RequestContext &context, const QStringList &parameters);        // FDT05: P3 "1"
void toSwitchFanOFF(RequestContext &context, const QStringList &parameters);          // FDT06: P3 fan level, P4 "0"
void toSwitchFanON(RequestContext &context, const QStringList &parameters);           // FDT07: P3 fan level, P4 "1"
void toChangeUnitMaintenance(RequestContext &context, const QStringList &parameters); // FDT08: P3 "1" or "0"
void toDisableUnitMonitoring(RequestContext &context, const QStringList &parameters); // FDT09

} // namespace kwx
