#pragma once

#include <span>

namespace kwx {

// The item whose last-mail time throttles an alarm-mail code.
enum class MailItem {
    Group,              // LastMailTime of g_IPDGroup(g)
    FanUnit,            // LastMailTime of g_FanUnit(g, u)
    SensorConnection,   // LastConnMailTime of g_Sensor(g, u, s)
    SensorTemperature,  // LastTempMailTime of g_Sensor(g, u, s), shared by alarm and rising alert
    Fan,                // LastMailTime of g_Fan(g, u, f)
};

// An alarm is mailed only when more than the interval passed since the
// item's last mail; a recovery is always mailed and re-arms the item.
enum class MailKind { Alarm, Recovery };

// Title patterns take {G} GroupLevel, {L} FanUnitLevel, {S} SensorLevel and
// {F} FanLevel (see expandTemplate). Doubled blanks are the system's own.
struct AlarmMailText {
    const char *code;
    MailKind kind;
    MailItem item;
    const char *title;
};

std::span<const AlarmMailText> alarmMailTexts();

} // namespace kwx
