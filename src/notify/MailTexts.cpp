#include "notify/MailTexts.h"

namespace kwx {
namespace {

// "Temp. alarm ", "Temp. normal ", "Temp. rising alert ", "Fan failure " and
// "Fan normal " end in a blank before " - ", and "Fan unit level  " of
// "mCx0202" has two blanks: the titles carry both as they are.
constexpr AlarmMailText kAlarmMails[] = {
    {"mCx0101", MailKind::Alarm, MailItem::Group, "Master IP disconnection - Master IP group {G}"},
    {"mCx0102", MailKind::Recovery, MailItem::Group, "Master IP reconnection - Master IP group {G}"},
    {"mCx0201", MailKind::Alarm, MailItem::FanUnit,
     "Fan unit disconnection - Master IP group {G} - Fan unit level {L}"},
    {"mCx0202", MailKind::Recovery, MailItem::FanUnit,
     "Fan unit reconnection - Master IP group {G} - Fan unit level  {L}"},
    {"mCx0301", MailKind::Alarm, MailItem::SensorConnection,
     "Temp. sensor disconnection - Master IP group {G} - Fan unit level {L} - Temp. sensor {S}"},
    {"mCx0302", MailKind::Recovery, MailItem::SensorConnection,
     "Temp. sensor reconnection - Master IP group {G} - Fan unit level {L} - Temp. sensor {S}"},
    {"mCx0303", MailKind::Alarm, MailItem::SensorTemperature,
     "Temp. alarm  - Master IP group {G} - Fan unit level {L} - Temp. sensor {S}"},
    {"mCx0304", MailKind::Recovery, MailItem::SensorTemperature,
     "Temp. normal  - Master IP group {G} - Fan unit level {L} - Temp. sensor {S}"},
    {"mCx0305", MailKind::Alarm, MailItem::SensorTemperature,
     "Temp. rising alert  - Master IP group {G} - Fan unit level {L} - Temp. sensor {S}"},
    {"mCx0401", MailKind::Alarm, MailItem::Fan,
     "Fan failure  - Master IP group {G} - Fan unit level {L} - Fan {F}"},
    {"mCx0402", MailKind::Recovery, MailItem::Fan,
     "Fan normal  - Master IP group {G} - Fan unit level {L} - Fan {F}"},
};

} // namespace

std::span<const AlarmMailText> alarmMailTexts()
{
    return kAlarmMails;
}

} // namespace kwx
