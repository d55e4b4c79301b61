#pragma once

#include <QList>
#include <QString>

namespace kwx {

// What a reply or a silence means for the device events and alarm mails of
// a unit, its fans and its sensor, decided from the states before and after
// and nothing else. The reply handling carries the actions out in order; the
// throttle of the mail component decides which offered mail is queued.

struct AlarmAction {
    enum class Kind {
        Event,         // device event `code` (user "-", result "1", remark "-")
        Mail,          // alarm mail `code` offered to the mail queue
        ReArmTempMail  // the sensor's LastTempMailTime one day back
    };
    Kind kind;
    QString code;

    bool operator==(const AlarmAction &) const = default;
};
using AlarmActions = QList<AlarmAction>;

// ---- unit ---------------------------------------------------------------------

// The completed search of a unit whose FanUnitStatus was `before`: a
// reconnection only for a lost unit ("0") out of maintenance.
AlarmActions unitSearchCompleted(const QString &before, bool maintenanceOff);

// A further failure of a unit whose timing ran out: the event only on the
// change from "#" or "1", the mail at every failure (both out of maintenance).
AlarmActions unitLost(const QString &fanUnitStatus, bool maintenanceOff);

// ---- fans ---------------------------------------------------------------------

enum class FanEventKind { None, Failure, Recovery };

// The kind that a change of FanConnection from `before` to `after` makes;
// None when they are equal or for a first known connection.
FanEventKind fanConnectionChange(const QString &before, const QString &after);

// The kind that a change of FanStatus from `before` to `after` makes while
// the fan's connection is `connection`; a disconnected fan's state makes none.
FanEventKind fanStateChange(const QString &before, const QString &after, const QString &connection);

// The actions of one fan at one reply: the event of `kind` (whatever the
// maintenance), the recovery mail, and the fault mail at every reply while
// the fan fails or is disconnected.
AlarmActions fanAlarms(FanEventKind kind, const QString &fanStatus, const QString &fanConnection, bool maintenanceOff);

// ---- sensor -------------------------------------------------------------------

// The sensor status a reply gives: "-" for a sensor switched off, else "1"
// with a reading and "0" without one ("----").
QString sensorStatusOf(const QString &sensorControl, const QString &reading);

// The change of SensorStatus from `before` to `after` of a switched-on
// sensor, and the lost-sensor mail that lasts while it has no reading.
AlarmActions sensorStatusAlarms(const QString &before, const QString &after, const QString &sensorControl,
                                bool maintenanceOff);

// "1" with the alarm bit set, "2" when the reading has reached the rising
// alert, else "0". `reading` and `alert` are compared as whole numbers only
// when neither is "-" nor "----" (reading) nor "0000" (alert); a text that is
// no whole number then raises KwxError 13.
QString temperatureStateOf(bool alarmBit, const QString &reading, const QString &alert);

// The change of TempReadingStatus from `before` to `after`, for a sensor
// that is on and reading, and the mail that lasts while the state is "1"
// or "2".
AlarmActions temperatureAlarms(const QString &before, const QString &after, const QString &sensorControl,
                               const QString &sensorStatus, bool maintenanceOff);

} // namespace kwx
