#pragma once

#include "common/SystemLimits.h"
#include "common/RecordArray.h"
#include "common/RecordTimes.h"

#include <QString>

#include <span>

namespace kwx {

// The temperature sensor of one fan unit (tb_Sensor, 13 columns) with two
// run-time fields. Temperatures are four digits in tenths of a degree
// Celsius, "----" for no reading. Index of g_Sensor is (group, unit, 0).
struct T_Sensor {
    QString SensorID;
    QString FanUnitID;
    QString SensorLevel;
    QString SensorControl;
    QString CFMControl;
    QString Location;
    QString TempReading;
    QString TempAlarm;
    QString TempAlert;
    QString TempLow;
    QString SensorStatus;
    QString TempReadingStatus;
    QString LastDateModified;
    QString LastConnMailTime; // run time
    QString LastTempMailTime; // run time
};

struct T_SensorPending {
    QString SensorControl;
    QString CFMControl;
    QString Location;
    QString TempAlarm;
    QString TempAlert;
    QString Spare;
};

extern RecordArray<T_Sensor, kGroupCount, kFanUnitsPerGroup, 1> g_Sensor;
extern RecordArray<T_SensorPending, kGroupCount, kFanUnitsPerGroup, 1> g_SensorPending;
extern T_Sensor g_SensorRollback;

// g_Sensor(g, u, s) to its reset values (texts "-", both mail times now
// minus one day) and the six fields of g_SensorPending(g, u, s) "-".
// The overloads without `times` read the clock once per call.
void toResetSensor(int g, int u, int s);
void toResetSensor(int g, int u, int s, const ResetTimes &times);
// toResetSensor(g, u, 0): a unit has exactly one sensor.
void toResetSensors(int g, int u);
void toResetSensors(int g, int u, const ResetTimes &times);
// The six fields of g_SensorPending(g, u, 0) "-".
void toResetSensorPending(int g, int u);

std::span<const RecordColumn<T_Sensor>> sensorColumns();

} // namespace kwx
