#pragma once

#include "common/SystemLimits.h"
#include "common/RecordArray.h"
#include "common/RecordTimes.h"

#include <QString>

#include <array>
#include <span>

namespace kwx {

// One fan unit (tb_FanUnit, 22 columns) with six run-time fields that are
// never loaded or saved. Index of g_FanUnit is (GroupLevel - 1, FanUnitLevel - 1).
struct T_FanUnit {
    QString FanUnitID;
    QString GroupID;
    QString FanUnitLevel;
    QString Name;
    QString Location;
    QString ManufacturingCode;
    QString Model;
    QString RealTimeClock;
    QString CFM;
    QString FanUnitLayout;
    QString TempUnit;
    QString TotalNumberOfFan;
    QString EventPointer;
    QString LogInterval;
    QString LastLogTime;      // run time
    QString FanUnitStatus;
    QString SearchStatus;
    QString RTCStatus;
    QString FanStatus;
    QString TStatus;
    QString MaintenanceStatus;
    QString ChangedStatus;
    QString LastDateModified;
    QString FanMask;          // run time: character k + 1 is fan index k, "1" present
    bool NoResponse = false;  // run time: a command to the unit went unanswered
    QString FirstMissTime;    // run time: start of the timing of missed answers, "-" none
    QString LastMailTime;     // run time
    // Run time: element i is 1 once reply kind i has arrived since the reset,
    // for "<25>", "<22>", "<24>", "<28>", "<29>", "<2A>" in this order.
    std::array<qint32, 6> DataReceived{};
};

// The value a user request waits to see confirmed, "-" when none.
struct T_FanUnitPending {
    QString Name;
    QString Location;
    QString CFM;
    QString Spare;
};

extern RecordArray<T_FanUnit, kGroupCount, kFanUnitsPerGroup> g_FanUnit;
extern RecordArray<T_FanUnitPending, kGroupCount, kFanUnitsPerGroup> g_FanUnitPending;
extern T_FanUnit g_FanUnitRollback;

// g_FanUnit(g, u) to its reset values (texts "-", LogInterval "600",
// LastLogTime now, MaintenanceStatus "0", NoResponse false, LastMailTime now
// minus one day, DataReceived all 0) and its pending record "-".
// Raises KwxError 9 for an index out of range before touching anything.
// The overload without `times` reads the clock once per call.
void toResetFanUnit(int g, int u);
void toResetFanUnit(int g, int u, const ResetTimes &times);
// The four fields of g_FanUnitPending(g, u) "-".
void toResetFanUnitPending(int g, int u);

std::span<const RecordColumn<T_FanUnit>> fanUnitColumns();

} // namespace kwx
