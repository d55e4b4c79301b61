/*
 * Checks the functions that turn stored record values and report cells into the words and numbers
 * a report shows. The status functions go through their tests in a fixed order and the first match
 * wins, so several rows satisfy more than one test to pin that order down. Values are compared as
 * exact text, without trimming or conversion to numbers.
 */
#include "common/KwxError.h"
#include "common/ReportCells.h"

#include <gtest/gtest.h>

namespace kwx {
namespace {

// A cell has the form ="value": two characters in front and one behind are dropped. The
// temperature takes a point after the first three characters, so 0253 becomes 025.3, and 12, which
// has no fourth character, becomes "12.". The placeholders "----" and "-" both give "-".
TEST(ReportCells, LogValueAndTemperatureComeOutOfTheirCells)
{
    const struct {
        const char *cell;
        const char *value;
        const char *temperature;
    } cases[] = {
        {"=\"0253\"", "0253", "025.3"},
        {"=\"1200\"", "1200", "120.0"},
        {"=\"----\"", "----", "-"},
        {"=\"-\"", "-", "-"},
        {"=\"12\"", "12", "12."},
        {"=\"\"", "", "."},
        {"=\"a,b\"", "a,b", "a,b."},
    };
    for (const auto &entry : cases) {
        EXPECT_EQ(toGETLogValue(entry.cell), entry.value) << entry.cell;
        EXPECT_EQ(toGETLogTemp(entry.cell), entry.temperature) << entry.cell;
    }
}

// The wrapping alone takes three characters, so the shortest cell accepted is an empty value in
// quotes.
TEST(ReportCells, ACellShorterThanThreeCharactersRaisesToTheReportWriter)
{
    for (const char *cell : {"", "=", "=\""}) {
        EXPECT_THROW(toGETLogValue(cell), KwxError) << cell;
        EXPECT_THROW(toGETLogTemp(cell), KwxError) << cell;
    }
}

// Maintenance comes first, then searching. A fan failure counts only while the unit status is "1",
// and a unit status of "0" means disconnected. Anything else, including the placeholders "#" and
// "-", reads as connected.
TEST(ReportCells, FanUnitStatusTakesTheFirstTestThatHolds)
{
    // FanUnitStatus, SearchStatus, FanStatus, MaintenanceStatus
    const struct {
        const char *unit, *search, *fan, *maintenance, *text;
    } cases[] = {
        {"1", "1", "1", "1", "Maintenance"},
        {"0", "1", "1", "0", "Searhcing"},
        {"1", "0", "1", "0", "Failure"},
        {"#", "0", "1", "0", "Connected"},
        {"-", "0", "1", "-", "Connected"},
        {"0", "0", "1", "0", "Disconnected"},
        {"1", "0", "0", "0", "Connected"},
        {"1", " 1", "0", "01", "Connected"},
    };
    for (const auto &entry : cases)
        EXPECT_EQ(toGETFanUnitStatusText(entry.unit, entry.search, entry.fan, entry.maintenance), entry.text)
            << entry.unit << entry.search << entry.fan << entry.maintenance;
}

// A connection of "0" is a failure even when the fan's own status is good. Being switched off is
// tested before the fan status, so a faulty fan that is off reads "OFF". Speeds other than 1 to 3
// also end in "OFF".
TEST(ReportCells, FanStatusTakesTheFirstTestThatHolds)
{
    // FanConnection, FanStatus, FanONOFF, FanSpeed
    const struct {
        const char *connection, *status, *onOff, *speed, *text;
    } cases[] = {
        {"0", "0", "1", "1", "Failure"},
        {"1", "1", "0", "1", "OFF"},
        {"1", "1", "1", "1", "Failure"},
        {"1", "0", "1", "1", "Normal"},
        {"1", "0", "1", "2", "High"},
        {"1", "0", "1", "3", "Max."},
        {"#", "0", "1", "0", "OFF"},
        {"-", "-", "-", "-", "OFF"},
    };
    for (const auto &entry : cases)
        EXPECT_EQ(toGETFanStatusText(entry.connection, entry.status, entry.onOff, entry.speed), entry.text)
            << entry.connection << entry.status << entry.onOff << entry.speed;
}

// A sensor that is switched off hides its other states, and a lost connection hides an alarm. Both
// "1" and "2" as the reading status raise the alarm.
TEST(ReportCells, SensorCfmAndEnableTexts)
{
    // SensorControl, SensorStatus, TempReadingStatus
    const struct {
        const char *control, *status, *reading, *text;
    } sensors[] = {
        {"0", "0", "1", "Deactivate"},
        {"1", "0", "1", "Disconnected"},
        {"1", "1", "0", "Connected"},
        {"-", "#", "1", "Alarm"},
        {"-", "#", "2", "Alarm"},
        {"-", "#", "0", "Connected"},
    };
    for (const auto &entry : sensors)
        EXPECT_EQ(toGETSensorStatusText(entry.control, entry.status, entry.reading), entry.text)
            << entry.control << entry.status << entry.reading;

    const struct {
        const char *value, *text;
    } levels[] = {{"1", "Normal"}, {"2", "High"}, {"3", "Max."}, {"0", "-"}, {"-", "-"}, {"", "-"}};
    for (const auto &entry : levels)
        EXPECT_EQ(toGETCFMText(entry.value), entry.text) << entry.value;

    EXPECT_EQ(toGETEnableText("1"), "Enable");
    // Everything except the exact text "1" reads as disabled, the placeholder and the empty text
    // included.
    for (const char *other : {"0", "-", "", " 1"})
        EXPECT_EQ(toGETEnableText(other), "Disable") << other;
}

} // namespace
} // namespace kwx
