/*
 * Turns a unit's status reply into its stored unit, fan and sensor records and carries out the
 * events and mails that the changes call for. toSETFanUnitStatus wraps statusReply and reports an
 * exception as a failed parse. statusReply saves the unit first, then runs fanStates if the unit's
 * search is over, then sensorStates, and stores the fault flags of group and unit last. The order
 * matters: fans and sensor build their ids from the unit's id, and the fault summary works on the
 * records they leave. An unreadable field ends the whole parse at that point.
 */
#include "service/ReplyHandling.h"

#include "common/DateTimeText.h"
#include "common/KwxError.h"
#include "common/Records.h"
#include "common/ReplyFields.h"
#include "common/TextHelpers.h"
#include "context/ServiceContext.h"
#include "database/U_Database.h"
#include "service/AlarmDecisions.h"
#include "service/GroupSummary.h"
#include "service/ReplyHandlingDetail.h"

#include <algorithm>
#include <exception>

namespace kwx {

using namespace replies;

namespace {

// Fields of the status reply (bytes in brackets).
constexpr int kUnitIndexField = 2;         // [3-4]
constexpr int kClockField = 5;             // [7-20] YYYYMMDDHHMMSS
constexpr int kReadingField = 7;           // [23-26]
constexpr int kThresholdField = 9;         // [30-33]
constexpr int kControlField = 13;          // [39] bit 1: automatic CFM
constexpr int kStateField = 14;            // [40] bit 7 alarm, bit 4 sensor on, bits 3-2 CFM
constexpr int kConnectionField = 16;       // [42-44] bit k: fan position k connected
constexpr int kFanStateField = 17;         // [45-54] one nibble per fan position
constexpr int kManufacturingField = 19;    // [58-65]

const QString kDash = QStringLiteral("-");

bool is(const QString &text, const char *value) { return text == QLatin1String(value); }

// The CFM level of bits 3-2 of byte 40. The bits 00 name no level; they are
// kept as "0", which fits the one-character column.
QString cfmLevelOf(const QString &stateByte)
{
    // A level "1" to "3" is returned as it is. Other text of two characters, such as "00", becomes
    // "0", and text of a different length raises an error.
    const QString level = toGETCmdStrLevel(stateByte);
    if (is(level, "1") || is(level, "2") || is(level, "3"))
        return level;
    if (level.size() != 2)
        raiseError(kErrorTypeMismatch, QStringLiteral("CFM bits ") + level);
    return QStringLiteral("0");
}

// A bit reader's result must be one binary digit.
QString bitOf(const QString &bit)
{
    if (!is(bit, "0") && !is(bit, "1"))
        raiseError(kErrorTypeMismatch, QStringLiteral("bit ") + bit);
    return bit;
}

QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

} // namespace

void ReplyHandling::toSETFanUnitStatus(int g, QStringList &fields, const QString &M_UserID,
                                       const QString &M_EventNumber, QString &M_Special, bool &success)
{
    success = true;
    try {
        statusReply(g, fields, M_UserID, M_EventNumber, M_Special);
    } catch (const std::exception &) {
        success = false;
    }
}

void ReplyHandling::statusReply(int g, QStringList &fields, const QString &M_UserID, const QString &M_EventNumber,
                                QString &M_Special)
{
    U_Database &database = context_.database();
    const int u = unitIndexOfField(fields);
    T_FanUnit &unit = g_FanUnit(g, u);
    // Taken before a replacement can clear the slot, so the search decision below uses the value
    // the slot had when the reply came in. fanStates and sensorStates read the record again.
    const bool maintenanceOff = is(unit.MaintenanceStatus, "0");
    // This is the highest field the parser uses, so a reply cut short raises here, before a record
    // is touched or a replaced unit's rows are deleted.
    const QString code = toConvertCmdStr2Text(field(fields, kManufacturingField), 10);

    bool unitWasNew = is(unit.FanUnitID, "-");
    bool replaced = false;
    if (!unitWasNew && code != unit.ManufacturingCode) {
        // Another unit in the slot: the old unit's fans and sensor go, and
        // the slot starts its search again from "-" (from "0" when lost).
        const QString kept = is(unit.FanUnitStatus, "0") ? QStringLiteral("0") : kDash;
        database.toDELSensor(g, u);
        database.toDELFan(g, u);
        context_.toClearFanUnitSlot(g, u);
        unit.FanUnitStatus = kept;
        // Set before the other fields are parsed, so the caller sees the replacement even when the
        // rest of the reply fails.
        M_Special = QStringLiteral("1");
        unitWasNew = true;
        replaced = true;
    }

    {
        RecordChange<T_FanUnit> change(unit, g_FanUnitRollback, fanUnitColumns());
        if (replaced) {
            // The unit's row still holds the old unit's status.
            const QString kept = unit.FanUnitStatus;
            // The record already holds the kept status from the replacement above. Emptying it
            // makes the next set go from empty to the kept value instead of from a value to
            // itself.
            unit.FanUnitStatus.clear();
            change.set(&T_FanUnit::FanUnitStatus, kept);
        }
        unit.GroupID = g_IPDongle(g).GroupID;
        unit.FanUnitLevel = levelText(u);
        // From here on the id is no longer "-", which is how the next reply knows that the slot is
        // taken and compares manufacturing codes.
        unit.FanUnitID = unit.GroupID + unit.FanUnitLevel;
        change.set(&T_FanUnit::ManufacturingCode, code);
        change.set(&T_FanUnit::RealTimeClock, toConvertCmdStr2DateTime(field(fields, kClockField)));
        change.set(&T_FanUnit::RTCStatus, kDash);
        // The search lasts while at least one entry of DataReceived is still 0, so a single
        // outstanding entry keeps SearchStatus at "1".
        const bool searching = std::any_of(unit.DataReceived.begin(), unit.DataReceived.end(),
                                           [](qint32 received) { return received == 0; });
        change.set(&T_FanUnit::SearchStatus, flag(searching));
        if (!searching && !is(unit.FanUnitStatus, "1")) {
            // Must run before the status becomes "1", because the decision depends on the old one.
            // Later replies find "1" and skip this block, so completion is acted on once.
            carryOut(g, u, 0, unitSearchCompleted(unit.FanUnitStatus, maintenanceOff));
            change.set(&T_FanUnit::FanUnitStatus, QStringLiteral("1"));
        }
        change.set(&T_FanUnit::TempUnit, kDash);
        const QString cfm = cfmLevelOf(field(fields, kStateField));
        if (is(M_EventNumber, "eCx0103"))
            confirm(g, u, 0, g_FanUnitPending(g, u).CFM, M_EventNumber, M_UserID, cfm);
        change.set(&T_FanUnit::CFM, cfm);
        if (!searching)
            change.set(&T_FanUnit::TotalNumberOfFan, QString::number(unit.FanMask.count(QLatin1Char('1'))));
        change.set(&T_FanUnit::EventPointer, kDash);
        change.save([&](const ChangeList &changes) { return database.toSETFanUnit(g, u, changes); });
    }

    // Asks the record and not the local result: if the save above failed, the restored
    // SearchStatus decides. The fans wait for the end of the search because fanStates relies on
    // FanMask.
    if (is(unit.SearchStatus, "0"))
        fanStates(g, u, fields, M_UserID, M_EventNumber);
    sensorStates(g, u, unitWasNew, fields, M_UserID, M_EventNumber);
    // The group first, with this unit by its fresh readings, then the unit.
    const FaultSummary faults = unitFaultsOfRecords(g, u);
    storeGroupSummary(database, g, groupFaults(g, u, faults));

    // A second change of the same unit record, since the fault flags are known only after the fans
    // and the sensor have been updated.
    RecordChange<T_FanUnit> summary(unit, g_FanUnitRollback, fanUnitColumns());
    summary.set(&T_FanUnit::FanStatus, flag(faults.fan));
    summary.set(&T_FanUnit::TStatus, flag(faults.temperature));
    summary.save([&](const ChangeList &changes) { return database.toSETFanUnit(g, u, changes); });
}

void ReplyHandling::fanStates(int g, int u, const QStringList &fields, const QString &M_UserID,
                              const QString &M_EventNumber)
{
    const T_FanUnit &unit = g_FanUnit(g, u);
    const bool maintenanceOff = is(unit.MaintenanceStatus, "0");
    const QString &connections = field(fields, kConnectionField);
    const QString &states = field(fields, kFanStateField);
    int j = 0;
    // k is the position in the unit and f the running number of the fitted fans. With a mask
    // starting "1011", positions 0, 2 and 3 become fans 0, 1 and 2. The reply's bits are read by
    // k, the records are addressed by f, and FanIndex keeps k.
    for (int k = 0; k < kFansPerUnit; ++k) {
        if (unit.FanMask.mid(k, 1) != QLatin1String("1"))
            continue;
        const int f = j++;
        T_Fan &fan = g_Fan(g, u, f);
        RecordChange<T_Fan> change(fan, g_FanRollback, fanColumns());
        fan.FanUnitID = unit.FanUnitID;
        fan.FanLevel = levelText(f);
        fan.FanID = fan.FanUnitID + fan.FanLevel;
        fan.FanIndex = QString::number(k);

        FanEventKind kind = FanEventKind::None;
        const QString connection = bitOf(toGETCmdStrBit(connections, k));
        // Compares with the stored connection, so it has to come before the set below. The state
        // comparison further down then works with the new connection, and its result replaces this
        // one when both changed.
        if (const FanEventKind change = fanConnectionChange(fan.FanConnection, connection); change != FanEventKind::None)
            kind = change;
        change.set(&T_Fan::FanConnection, connection);

        const QString status = toGETFanBits(states, k, 0);
        if (const FanEventKind change = fanStateChange(fan.FanStatus, status, fan.FanConnection); change != FanEventKind::None)
            kind = change;
        change.set(&T_Fan::FanStatus, status);

        const QString speed = toGETFanBits(states, k, 1);
        if (speed.size() != 1)
            raiseError(kErrorTypeMismatch, QStringLiteral("fan speed ") + speed);
        // The event number ends with the fan's level, so only the fan the user switched is
        // confirmed, not its neighbours in the loop.
        if (M_EventNumber == QStringLiteral("eCx0104") + fan.FanLevel
            || M_EventNumber == QStringLiteral("eCx0105") + fan.FanLevel)
            confirm(g, u, f, g_FanPending(g, u, f).FanONOFF, M_EventNumber, M_UserID);
        // On or off is derived from the speed: "0" gives "0", and another digit such as "2" gives
        // "1".
        change.set(&T_Fan::FanONOFF, is(speed, "0") ? QStringLiteral("0") : QStringLiteral("1"));
        change.set(&T_Fan::FanSpeed, speed);

        carryOut(g, u, f, fanAlarms(kind, fan.FanStatus, fan.FanConnection, maintenanceOff));
        change.save([&](const ChangeList &changes) { return context_.database().toSETFan(g, u, f, changes); });
    }
}

void ReplyHandling::sensorStates(int g, int u, bool unitWasNew, const QStringList &fields, const QString &M_UserID,
                                 const QString &M_EventNumber)
{
    const T_FanUnit &unit = g_FanUnit(g, u);
    const bool maintenanceOff = is(unit.MaintenanceStatus, "0");
    T_Sensor &sensor = g_Sensor(g, u, 0);
    T_SensorPending &pending = g_SensorPending(g, u, 0);
    RecordChange<T_Sensor> change(sensor, g_SensorRollback, sensorColumns());
    sensor.FanUnitID = unit.FanUnitID;
    sensor.SensorLevel = QStringLiteral("01");
    sensor.SensorID = sensor.FanUnitID + sensor.SensorLevel;
    // A new unit starts with this alert value, which temperatureStateOf receives further down.
    if (unitWasNew)
        change.set(&T_Sensor::TempAlert, QStringLiteral("0000"));

    const QString &stateByte = field(fields, kStateField);
    // The position counts from the left starting at 1, so bit b of the byte is at 8 - b: sensor
    // bit 4 at 4, automatic CFM bit 1 at 7, alarm bit 7 at 1.
    const QString sensorControl = bitOf(toGETCmdStrBits(stateByte, 4, 1));
    if (is(M_EventNumber, "eCx0201") || is(M_EventNumber, "eCx0202"))
        confirm(g, u, 0, pending.SensorControl, M_EventNumber, M_UserID);
    change.set(&T_Sensor::SensorControl, sensorControl);

    const QString cfmControl = bitOf(toGETCmdStrBits(field(fields, kControlField), 7, 1));
    if (is(M_EventNumber, "eCx0203"))
        confirm(g, u, 0, pending.CFMControl, M_EventNumber, M_UserID, cfmControl);
    change.set(&T_Sensor::CFMControl, cfmControl);

    QString reading = toConvertCmdStr2Text(field(fields, kReadingField), 4);
    QString threshold = toConvertCmdStr2Text(field(fields, kThresholdField), 4);
    const QString status = sensorStatusOf(sensor.SensorControl, reading);
    // A sensor switched off stores "-" for both values. With the sensor on but status "0", the
    // reading is kept and only the threshold becomes "-".
    if (is(sensor.SensorControl, "0"))
        reading = threshold = kDash;
    else if (is(status, "0"))
        threshold = kDash;
    // The old status is copied before the set, because the alarm decision compares old and new.
    // The temperature state below is handled the same way.
    const QString statusBefore = sensor.SensorStatus;
    change.set(&T_Sensor::SensorStatus, status);
    carryOut(g, u, 0, sensorStatusAlarms(statusBefore, status, sensor.SensorControl, maintenanceOff));

    change.set(&T_Sensor::TempReading, reading);
    if (is(M_EventNumber, "eCx0205"))
        confirm(g, u, 0, pending.TempAlarm, M_EventNumber, M_UserID);
    change.set(&T_Sensor::TempAlarm, threshold);

    const bool alarmBit = bitOf(toGETCmdStrBits(stateByte, 1, 1)) == QLatin1String("1");
    // Uses the reading stored just above, which is "-" when the sensor is off, and not the raw
    // text of the reply.
    const QString state = temperatureStateOf(alarmBit, sensor.TempReading, sensor.TempAlert);
    const QString stateBefore = sensor.TempReadingStatus;
    change.set(&T_Sensor::TempReadingStatus, state);
    carryOut(g, u, 0, temperatureAlarms(stateBefore, state, sensor.SensorControl, sensor.SensorStatus, maintenanceOff));

    change.save([&](const ChangeList &changes) { return context_.database().toSETSensor(g, u, 0, changes); });
}

} // namespace kwx
