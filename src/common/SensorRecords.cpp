/*
 * Holds the sensor records with their pending values and puts them back to reset values. The reset
 * calls end in the toResetSensor() overload that takes times, so a caller resetting many units can
 * pass one clock reading to all; toResetSensorPending() alone leaves the sensor record untouched.
 */
#include "common/SensorRecords.h"

#include "common/RecordTimes.h"

namespace kwx {

// The last index is 0 for every unit: (2, 3, 0) is element 2 * 16 + 3 = 35 of 480.
RecordArray<T_Sensor, kGroupCount, kFanUnitsPerGroup, 1> g_Sensor;
RecordArray<T_SensorPending, kGroupCount, kFanUnitsPerGroup, 1> g_SensorPending;
T_Sensor g_SensorRollback;

namespace {
constexpr RecordColumn<T_Sensor> kColumns[] = {
    {"SensorID", &T_Sensor::SensorID},
    {"FanUnitID", &T_Sensor::FanUnitID},
    {"SensorLevel", &T_Sensor::SensorLevel},
    {"SensorControl", &T_Sensor::SensorControl},
    {"CFMControl", &T_Sensor::CFMControl},
    {"Location", &T_Sensor::Location},
    {"TempReading", &T_Sensor::TempReading},
    {"TempAlarm", &T_Sensor::TempAlarm},
    {"TempAlert", &T_Sensor::TempAlert},
    {"TempLow", &T_Sensor::TempLow},
    {"SensorStatus", &T_Sensor::SensorStatus},
    {"TempReadingStatus", &T_Sensor::TempReadingStatus},
    {"LastDateModified", &T_Sensor::LastDateModified},
};

T_SensorPending emptyPending()
{
    const QString empty = QStringLiteral("-");
    return T_SensorPending{empty, empty, empty, empty, empty, empty};
}
} // namespace

void toResetSensor(int g, int u, int s, const ResetTimes &times)
{
    // Both references are taken before the first write, so a bad index raises with nothing
    // changed.
    T_Sensor &sensor = g_Sensor(g, u, s);
    T_SensorPending &pending = g_SensorPending(g, u, s);
    const QString empty = QStringLiteral("-");
    // Walking the column table resets a newly added column as well. The two mail times have no
    // column and are set separately below.
    for (const auto &column : kColumns)
        sensor.*column.field = empty;
    sensor.LastConnMailTime = times.dayAgo;
    sensor.LastTempMailTime = times.dayAgo;
    pending = emptyPending();
}

void toResetSensor(int g, int u, int s)
{
    g_Sensor(g, u, s); // checked before the clock is read
    toResetSensor(g, u, s, resetTimesNow());
}

void toResetSensors(int g, int u, const ResetTimes &times)
{
    toResetSensor(g, u, 0, times);
}

void toResetSensors(int g, int u)
{
    toResetSensor(g, u, 0);
}

void toResetSensorPending(int g, int u)
{
    g_SensorPending(g, u, 0) = emptyPending();
}

std::span<const RecordColumn<T_Sensor>> sensorColumns()
{
    return kColumns;
}

} // namespace kwx
