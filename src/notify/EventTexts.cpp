/*
 * Keeps the wording of device events (codes starting "eCx") and system events (codes starting
 * "eSx") as two constant tables and hands each out as a read-only span. A row ties a code to a
 * heading and a text pattern with placeholders such as {L}, {F}, {G}, {N}, {V} or {W}. No lookup
 * or substitution happens here, so whoever reads a span has to do both. A pattern with {W} also
 * points to a word table, which maps a raw value to the word to show; rows without {W} carry a
 * null pointer there, and a new row has to keep that pairing.
 */
#include "notify/EventTexts.h"

namespace kwx {
namespace {

using Indexes = DeviceEventIndexes;

// The values are text, not numbers, so they are matched as strings. For eCx0103 the value "2" goes
// with "high", which gives "Change unit CFM to high - Fan unit level {L}".
constexpr ValueWord kCfmWords[] = {{"1", "normal"}, {"2", "high"}, {"3", "max."}};
// The event row stores this table's address in a constexpr array, so the table must have static
// storage; a local table would not compile there.
constexpr WordTable kCfmWordTable{kCfmWords, ""};

// Only "1" has a row. The opposite wording is the second field of the table below, not a row for
// another value.
constexpr ValueWord kAutoCfmWords[] = {{"1", "Enable auto CFM control"}};
// Both phrases are whole clauses because the eCx0203 pattern begins with {W}: the value "1" gives
// "Enable auto CFM control - Fan unit level {L}".
constexpr WordTable kAutoCfmWordTable{kAutoCfmWords, "Disable auto CFM control"};

// "Celsius " keeps its trailing blank.
constexpr ValueWord kTempUnitWords[] = {{"0", "Celsius "}, {"1", "Fahrenheit"}};
// In eSx0403 {W} ends the pattern, so for the value "0" the blank after "Celsius" becomes the last
// character of the whole text.
constexpr WordTable kTempUnitWordTable{kTempUnitWords, ""};

// Headings used by several rows are named once, so an edit here changes each of those rows
// together. Headings of the connection events are written out in their rows.
constexpr char kUnitConfiguration[] = "Fan unit configuration";
// Shared by the switch events eCx0104 and eCx0105 and by the failure and normal events eCx0601 and
// eCx0602, the four device rows whose pattern contains {F}.
constexpr char kFanConfiguration[] = "Individual fan configuration";
// Also covers the temperature alarm, normal and rising alert events eCx0503 to eCx0505, while
// losing or regaining a sensor (eCx0501, eCx0502) has its own heading.
constexpr char kSensorConfiguration[] = "Temp. sensor configuration";

// The first three codes are compared before any fan index is checked.
constexpr DeviceEventText kDeviceEvents[] = {
    {"eCx0101", false, Indexes::GroupUnit, kUnitConfiguration, "Change unit rack - Fan unit level {L}", nullptr},
    {"eCx0102", false, Indexes::GroupUnit, kUnitConfiguration, "Change unit position - Fan unit level {L}", nullptr},
    {"eCx0103", false, Indexes::GroupUnit, kUnitConfiguration, "Change unit CFM to {W} - Fan unit level {L}", &kCfmWordTable},
    {"eCx0104", true, Indexes::GroupUnitFan, kFanConfiguration, "Switch Fan OFF - Fan unit level {L} - Fan {F}", nullptr},
    {"eCx0105", true, Indexes::GroupUnitFan, kFanConfiguration, "Switch Fan ON - Fan unit level {L} - Fan {F}", nullptr},
    {"eCx0106", false, Indexes::GroupUnitFan, kUnitConfiguration, "Set unit to maintenance - Fan unit level {L}", nullptr},
    {"eCx0107", false, Indexes::GroupUnitFan, kUnitConfiguration, "Remove unit from maintenance - Fan unit level {L}", nullptr},
    {"eCx0108", false, Indexes::GroupUnitFan, kUnitConfiguration, "Disable monitoring - Fan unit level {L}", nullptr},
    {"eCx0201", false, Indexes::GroupUnitFan, kSensorConfiguration, "Deactivate Temp. Sensor - Fan unit level {L}", nullptr},
    {"eCx0202", false, Indexes::GroupUnitFan, kSensorConfiguration, "Activate Temp. Sensor - Fan unit level {L}", nullptr},
    {"eCx0203", false, Indexes::GroupUnitFan, kSensorConfiguration, "{W} - Fan unit level {L}", &kAutoCfmWordTable},
    {"eCx0204", false, Indexes::GroupUnitFan, kSensorConfiguration, "Change Temp. location - Fan unit level {L}", nullptr},
    {"eCx0205", false, Indexes::GroupUnitFan, kSensorConfiguration, "Change Temp. alarm - Fan unit level {L}", nullptr},
    {"eCx0206", false, Indexes::GroupUnitFan, kSensorConfiguration, "Change Temp. rising alert - Fan unit level {L}", nullptr},
    {"eCx0301", false, Indexes::GroupUnitFan, "Master IP connection", "Master IP disconnection", nullptr},
    {"eCx0302", false, Indexes::GroupUnitFan, "Master IP connection", "Master IP reconnection", nullptr},
    {"eCx0401", false, Indexes::GroupUnitFan, "Fan unit connection", "Fan unit disconnection - Fan unit level {L}", nullptr},
    {"eCx0402", false, Indexes::GroupUnitFan, "Fan unit connection", "Fan unit reconnection - Fan unit level {L}", nullptr},
    {"eCx0501", false, Indexes::GroupUnitFan, "Temp. sensor connection", "Temp. sensor disconnection - Fan unit level {L}", nullptr},
    {"eCx0502", false, Indexes::GroupUnitFan, "Temp. sensor connection", "Temp. sensor reconnection - Fan unit level {L}", nullptr},
    {"eCx0503", false, Indexes::GroupUnitFan, kSensorConfiguration, "Temp. alarm - Fan unit level {L}", nullptr},
    {"eCx0504", false, Indexes::GroupUnitFan, kSensorConfiguration, "Temp. normal - Fan unit level {L}", nullptr},
    {"eCx0505", false, Indexes::GroupUnitFan, kSensorConfiguration, "Temp. rising alert - Fan unit level {L}", nullptr},
    {"eCx0601", false, Indexes::GroupUnitFan, kFanConfiguration, "Fan failure - Fan unit level {L} - Fan {F}", nullptr},
    {"eCx0602", false, Indexes::GroupUnitFan, kFanConfiguration, "Fan normal - Fan unit level {L} - Fan {F}", nullptr},
    {"eCx9999", false, Indexes::GroupUnitFan, "Error", "Fan unit error - Fan unit level {L}", nullptr},
};

// System rows have no index kind and no flag, unlike device rows. {G} occurs only in the Setup
// rows. {N} occurs only together with {V}, for operators and mail recipients; administrator rows
// have {V} alone, so their text shows no number.
constexpr SystemEventText kSystemEvents[] = {
    {"eSx0101", "Setup", "Deactivate Master IP group {G}", nullptr},
    {"eSx0102", "Setup", "Activate Master IP group {G}", nullptr},
    {"eSx0103", "Setup", "Change Master IP group {G} IP address or password - IP address", nullptr},
    {"eSx0104", "Setup", "Change Master IP group {G} IP address or password - Password", nullptr},
    {"eSx0105", "Setup", "Disable Master IP group {G} command password", nullptr},
    {"eSx0106", "Setup", "Enable Master IP group {G} command password", nullptr},
    {"eSx0107", "Setup", "Change Master IP group {G} command password", nullptr},
    {"eSx0201", "User", "Delete administrator - Administrator - {V}", nullptr},
    {"eSx0202", "User", "Add administrator - Administrator - {V}", nullptr},
    {"eSx0203", "User", "Change user login password - Administrator - {V}", nullptr},
    {"eSx0204", "User", "Delete operator - Operator {N} - {V}", nullptr},
    {"eSx0205", "User", "Add operator - Operator {N} - {V}", nullptr},
    {"eSx0206", "User", "Change user login password - Operator {N} - {V}", nullptr},
    {"eSx0301", "Alarm", "Disable alarm", nullptr},
    {"eSx0302", "Alarm", "Enable alarm", nullptr},
    {"eSx0303", "Alarm", "Change alarm email server setting - SMTP server", nullptr},
    {"eSx0304", "Alarm", "Change alarm email server setting - SMTP port", nullptr},
    {"eSx0305", "Alarm", "Change alarm email server setting - POP3 server", nullptr},
    {"eSx0306", "Alarm", "Change alarm email server setting - POP3 port", nullptr},
    {"eSx0307", "Alarm", "Change alarm email server setting - User email", nullptr},
    {"eSx0308", "Alarm", "Change alarm email server setting - User name", nullptr},
    {"eSx0309", "Alarm", "Change alarm email server setting - User password", nullptr},
    {"eSx0310", "Alarm", "Change alarm email server setting - Interval", nullptr},
    {"eSx0311", "Alarm", "Delete alarm mail recipient - Alarm mail recipient {N} - {V}", nullptr},
    {"eSx0312", "Alarm", "Add alarm mail recipient - Alarm mail recipient {N} - {V}", nullptr},
    {"eSx0313", "Alarm", "Change alarm email server setting - SMTP authentication", nullptr},
    {"eSx0314", "Alarm", "Change alarm email server setting - SMTP Secure", nullptr},
    {"eSx0401", "General", "Change refresh mode time rate", nullptr},
    {"eSx0402", "General", "Change scan mode time rate", nullptr},
    {"eSx0403", "General", "Change temperature unit - {W}", &kTempUnitWordTable},
    {"eSx0501", "Backup", "Disable daily backup", nullptr},
    {"eSx0502", "Backup", "Enable daily backup", nullptr},
    {"eSx0503", "Backup", "Change backup path", nullptr},
};

} // namespace

// The span refers to the table itself and copies nothing. The table is a compile-time constant
// with static storage, so the span stays valid for the whole run and can be fetched even during
// static initialization.
std::span<const DeviceEventText> deviceEventTexts()
{
    // The length comes from the array type, so an added row is included without a count to update.
    return kDeviceEvents;
}

// Same lifetime as the device span, but a different row type, so code that handles both kinds of
// event needs a separate path for each.
std::span<const SystemEventText> systemEventTexts()
{
    return kSystemEvents;
}

} // namespace kwx
