#pragma once

#include "common/SystemLimits.h"
#include "common/RecordArray.h"
#include "common/RecordTimes.h"

#include <QString>

#include <span>

namespace kwx {

// One fan (tb_Fan, 9 columns) with three run-time fields.
// Index of g_Fan is (group, unit, FanLevel - 1).
struct T_Fan {
    QString FanID;
    QString FanUnitID;
    QString FanLevel;
    QString FanConnection;
    QString FanStatus;
    QString FanONOFF;
    QString FanSpeed;
    QString LogInterval;
    QString LastLogTime;      // run time
    QString LastDateModified;
    QString FanIndex;         // run time: 0-based position "0" to "8" used in commands
    QString LastMailTime;     // run time
};

struct T_FanPending {
    QString FanONOFF;
};


extern RecordArray<T_Fan, kGroupCount, kFanUnitsPerGroup, kFansPerUnit> g_Fan;
extern RecordArray<T_FanPending, kGroupCount, kFanUnitsPerGroup, kFansPerUnit> g_FanPending;
extern T_Fan g_FanRollback;

// g_Fan(g, u, f) to its reset values (texts "-", LogInterval "600",
// LastLogTime now, LastMailTime now minus one day) and g_FanPending(g, u, f) "-".
// The overloads without `times` read the clock once per call.
void toResetFan(int g, int u, int f);
void toResetFan(int g, int u, int f, const ResetTimes &times);
// toResetFan for f = 0 .. 8 in that order.
void toResetFans(int g, int u);
void toResetFans(int g, int u, const ResetTimes &times);
// g_FanPending(g, u, f) "-" for f = 0 .. 8.
void toResetFanPending(int g, int u);

std::span<const RecordColumn<T_Fan>> fanColumns();

} // namespace kwx
