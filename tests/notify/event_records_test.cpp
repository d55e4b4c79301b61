// Device and system event records: exact texts of every code, the user
// prefix, index errors and the clearing of pending values.
#include "common/KwxError.h"
#include "common/Records.h"
#include "notify/M_KWXEvent.h"

#include <gtest/gtest.h>

namespace kwx {
namespace {

// Separates the four fields of an event record: event, description, result and remark.
const QChar kRS(30);

QStringList fields(const QString &record)
{
    // The split keeps empty parts, so a record with an empty event or description still gives four
    // fields.
    return record.split(kRS);
}

QString joined(const QString &event, const QString &description)
{
    // Result and remark are fixed at "1" and "-", so a test that compares with this text has to
    // pass these two values to the function under test.
    return event + kRS + description + kRS + QStringLiteral("1") + kRS + QStringLiteral("-");
}

// Gives the global records of unit 4 in group 2 known level texts, because the descriptions are
// built from these and not from the indexes.
class DeviceEventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        toResetFanUnit(2, 4);
        toResetFans(2, 4);
        toResetSensors(2, 4);
        g_FanUnit(2, 4).FanUnitLevel = QStringLiteral("05");
        // Fan index 2 has level "03". The fan codes carry a level in their last two digits, so
        // eCx010403 refers to this fan and eCx010402 does not match it.
        g_Fan(2, 4, 2).FanLevel = QStringLiteral("03");
    }
};

// One code with the value passed along and the two texts expected. The value changes the text for
// eCx0103, where it picks the airflow step, and for eCx0203, where it switches the automatic
// control.
struct DeviceCase {
    const char *code;
    const char *value;
    const char *event;
    const char *description;
};

TEST_F(DeviceEventTest, EveryCodeGivesItsExactTexts)
{
    // Some rows fix less obvious results. Value 4 is no known airflow step, so its name stays
    // empty and two spaces are left before the dash. For eCx0203 only "1" enables, while "0" and
    // an empty value both disable. Sensor texts name the unit but no sensor. eCx9999 has a text of
    // its own, unlike the unknown codes at the end.
    const DeviceCase cases[] = {
        {"eCx0101", "", "Fan unit configuration", "Change unit rack - Fan unit level 05"},
        {"eCx0102", "", "Fan unit configuration", "Change unit position - Fan unit level 05"},
        {"eCx0103", "1", "Fan unit configuration", "Change unit CFM to normal - Fan unit level 05"},
        {"eCx0103", "2", "Fan unit configuration", "Change unit CFM to high - Fan unit level 05"},
        {"eCx0103", "3", "Fan unit configuration", "Change unit CFM to max. - Fan unit level 05"},
        {"eCx0103", "4", "Fan unit configuration", "Change unit CFM to  - Fan unit level 05"},
        {"eCx010403", "", "Individual fan configuration", "Switch Fan OFF - Fan unit level 05 - Fan 03"},
        {"eCx010503", "", "Individual fan configuration", "Switch Fan ON - Fan unit level 05 - Fan 03"},
        {"eCx0106", "", "Fan unit configuration", "Set unit to maintenance - Fan unit level 05"},
        {"eCx0107", "", "Fan unit configuration", "Remove unit from maintenance - Fan unit level 05"},
        {"eCx0108", "", "Fan unit configuration", "Disable monitoring - Fan unit level 05"},
        {"eCx0201", "", "Temp. sensor configuration", "Deactivate Temp. Sensor - Fan unit level 05"},
        {"eCx0202", "", "Temp. sensor configuration", "Activate Temp. Sensor - Fan unit level 05"},
        {"eCx0203", "1", "Temp. sensor configuration", "Enable auto CFM control - Fan unit level 05"},
        {"eCx0203", "0", "Temp. sensor configuration", "Disable auto CFM control - Fan unit level 05"},
        {"eCx0203", "", "Temp. sensor configuration", "Disable auto CFM control - Fan unit level 05"},
        {"eCx0204", "", "Temp. sensor configuration", "Change Temp. location - Fan unit level 05"},
        {"eCx0205", "", "Temp. sensor configuration", "Change Temp. alarm - Fan unit level 05"},
        {"eCx0206", "", "Temp. sensor configuration", "Change Temp. rising alert - Fan unit level 05"},
        {"eCx0301", "", "Master IP connection", "Master IP disconnection"},
        {"eCx0302", "", "Master IP connection", "Master IP reconnection"},
        {"eCx0401", "", "Fan unit connection", "Fan unit disconnection - Fan unit level 05"},
        {"eCx0402", "", "Fan unit connection", "Fan unit reconnection - Fan unit level 05"},
        {"eCx0501", "", "Temp. sensor connection", "Temp. sensor disconnection - Fan unit level 05"},
        {"eCx0502", "", "Temp. sensor connection", "Temp. sensor reconnection - Fan unit level 05"},
        {"eCx0503", "", "Temp. sensor configuration", "Temp. alarm - Fan unit level 05"},
        {"eCx0504", "", "Temp. sensor configuration", "Temp. normal - Fan unit level 05"},
        {"eCx0505", "", "Temp. sensor configuration", "Temp. rising alert - Fan unit level 05"},
        {"eCx0601", "", "Individual fan configuration", "Fan failure - Fan unit level 05 - Fan 03"},
        {"eCx0602", "", "Individual fan configuration", "Fan normal - Fan unit level 05 - Fan 03"},
        {"eCx9999", "", "Error", "Fan unit error - Fan unit level 05"},
        // Unknown codes, the search tag and a fan code without its level.
        {"eCx0001", "", "", ""},
        {"eCx0104", "", "", ""},
        {"eCx010402", "", "", ""},
        {"eCx0999", "", "", ""},
    };
    for (const DeviceCase &c : cases) {
        // The value belongs in the trace because codes such as eCx0103 appear in several rows. The
        // std::string is needed as two C strings cannot be joined with a plus sign.
        SCOPED_TRACE(std::string(c.code) + " value " + c.value);
        // All rows use fan index 2, so a code ending in the level "03" finds its fan, and no row
        // fails for an index out of range.
        const QString record = toGENDeviceEvent(QString::fromLatin1(c.code), QStringLiteral("-"), QStringLiteral("1"),
                                                QStringLiteral("-"), 2, 4, 2, 0, QString::fromLatin1(c.value));
        // The user "-" is treated like a name and gives the prefix "[ - ] : ". An unknown code
        // keeps this prefix, so its description field is not empty even though its event and text
        // are.
        EXPECT_EQ(record, joined(QString::fromLatin1(c.event), QStringLiteral("[ - ] : ") + QString::fromLatin1(c.description)));
    }
}

TEST_F(DeviceEventTest, UserPrefixAndPassThroughFields)
{
    // Any non-empty user goes between the brackets, here "[ admin ] : ", and the rest of the
    // description is the same as without one.
    EXPECT_EQ(toGENDeviceEvent(QStringLiteral("eCx0401"), QStringLiteral("admin"), QStringLiteral("1"), QStringLiteral("-"),
                               2, 4, 0, 0, QString()),
              joined(QStringLiteral("Fan unit connection"), QStringLiteral("[ admin ] : Fan unit disconnection - Fan unit level 05")));
    // An empty user gives no bracket; result and remark are copied as given.
    const QStringList parts = fields(toGENDeviceEvent(QStringLiteral("eCx0301"), QString(), QStringLiteral("R"),
                                                      QStringLiteral("remark"), 2, 4, 0, 0, QString()));
    // The size is asserted first because the lines below read parts by index, which is not valid
    // in a shorter list.
    ASSERT_EQ(parts.size(), 4);
    // Without a user the colon goes as well, so the description starts directly with its text.
    EXPECT_EQ(parts[1], QStringLiteral("Master IP disconnection"));
    EXPECT_EQ(parts[2], QStringLiteral("R"));
    EXPECT_EQ(parts[3], QStringLiteral("remark"));
}

TEST_F(DeviceEventTest, IndexErrorsReachTheCaller)
{
    // The calls differ in code and indexes alone, so whether one of them raises depends on nothing
    // else.
    const QString one = QStringLiteral("1"), dash = QStringLiteral("-");
    // The first three codes check group and unit only.
    EXPECT_NO_THROW(toGENDeviceEvent(QStringLiteral("eCx0101"), dash, one, dash, 2, 4, 9, 0, QString()));
    // The group index is too high here. The next line has a valid group and a unit index of 16, so
    // each of the two checks is seen to work by itself.
    EXPECT_THROW(toGENDeviceEvent(QStringLiteral("eCx0101"), dash, one, dash, 30, 0, 0, 0, QString()), KwxError);
    EXPECT_THROW(toGENDeviceEvent(QStringLiteral("eCx0102"), dash, one, dash, 0, 16, 0, 0, QString()), KwxError);
    // Every later code checks the fan index too, even when it names no fan.
    EXPECT_THROW(toGENDeviceEvent(QStringLiteral("eCx0301"), dash, one, dash, 2, 4, 9, 0, QString()), KwxError);
    // A negative index is refused like one that is too high.
    EXPECT_THROW(toGENDeviceEvent(QStringLiteral("eCx0401"), dash, one, dash, -1, 4, 0, 0, QString()), KwxError);
    // The fan index is checked before the code is recognized: an unknown code, which would
    // otherwise give empty texts, still raises for fan 9.
    EXPECT_THROW(toGENDeviceEvent(QStringLiteral("eCx0999"), dash, one, dash, 2, 4, 9, 0, QString()), KwxError);
    // The search tag reads no record at all.
    EXPECT_NO_THROW(toGENDeviceEvent(QStringLiteral("eCx0001"), dash, one, dash, 99, 99, 99, 0, QString()));
    // EXPECT_THROW cannot look inside the error, so it is caught by hand to read its number. FAIL
    // leaves the test when the call returns normally, so a missing error does not pass unnoticed.
    try {
        toGENDeviceEvent(QStringLiteral("eCx0401"), dash, one, dash, 2, 16, 0, 0, QString());
        FAIL() << "no error";
    } catch (const KwxError &error) {
        // An index error carries the number 9, which callers can use to tell it from other errors.
        EXPECT_EQ(error.number(), 9);
    }
}

// Fills the pending fields of one unit with marks and reads them back as a row of characters, so
// one comparison shows both what was cleared and what was left alone.
class PendingTest : public DeviceEventTest {
protected:
    void SetUp() override
    {
        // The base resets the unit, its fans and its sensors before the marks are set.
        DeviceEventTest::SetUp();
        auto &unit = g_FanUnitPending(2, 4);
        // The marks only need to differ from "-", the text of a field with nothing pending.
        unit.Name = unit.Location = unit.CFM = QStringLiteral("x");
        // Every fan gets a mark, so clearing the wrong one can be seen.
        for (int f = 0; f < 9; ++f)
            g_FanPending(2, 4, f).FanONOFF = QStringLiteral("1");
        // The unit has a single sensor, at index 0.
        auto &sensor = g_SensorPending(2, 4, 0);
        sensor.SensorControl = sensor.CFMControl = sensor.Location = sensor.TempAlarm = sensor.TempAlert = QStringLiteral("v");
    }

    // One character per pending field, "-" when cleared: unit Name, Location,
    // CFM, fan 2 FanONOFF, fan 0 FanONOFF, sensor SensorControl, CFMControl,
    // Location, TempAlarm, TempAlert.
    static QString state()
    {
        const auto &unit = g_FanUnitPending(2, 4);
        const auto &sensor = g_SensorPending(2, 4, 0);
        // The order here is the order of the characters in the expected texts. Fan 2 comes before
        // fan 0: the first is the fan that the calls name, the second a witness that must stay
        // unchanged when just one fan is cleared.
        const QString values[] = {unit.Name, unit.Location, unit.CFM, g_FanPending(2, 4, 2).FanONOFF,
                                  g_FanPending(2, 4, 0).FanONOFF, sensor.SensorControl, sensor.CFMControl,
                                  sensor.Location, sensor.TempAlarm, sensor.TempAlert};
        QString out;
        // A field counts as cleared only when it is exactly "-"; an empty text would show as "*".
        // With nothing but the airflow value cleared, the result is "**-*******".
        for (const QString &value : values)
            out += value == QLatin1String("-") ? QLatin1Char('-') : QLatin1Char('*');
        return out;
    }
};

TEST_F(PendingTest, EachCodeClearsItsOneValue)
{
    // The index f stands for the fan in fan codes and for the sensor in sensor codes, which is why
    // the latter pass 0. eCx010403 with f = 2 clears the fourth character and leaves the fifth,
    // fan 0. With f = 9, eCx0101 still clears just the name, whereas eCx0301 fails its index check
    // and loses all ten values.
    struct Case {
        const char *code;
        int f;
        const char *after;
    } const cases[] = {
        {"eCx0101", 2, "-*********"},
        {"eCx0102", 2, "*-********"},
        {"eCx0103", 2, "**-*******"},
        {"eCx010403", 2, "***-******"},
        {"eCx010503", 2, "***-******"},
        {"eCx0201", 0, "*****-****"},
        {"eCx0202", 0, "*****-****"},
        {"eCx0203", 0, "******-***"},
        {"eCx0204", 0, "*******-**"},
        {"eCx0205", 0, "********-*"},
        // Codes without a device command, or a fan code without its level.
        {"eCx0206", 0, "**********"},
        {"eCx0106", 0, "**********"},
        {"eCx0104", 2, "**********"},
        // A sensor code with f = 1 is out of range: the whole unit is forgotten.
        {"eCx0205", 1, "----------"},
        // The first three need no fan index.
        {"eCx0101", 9, "-*********"},
        {"eCx0301", 9, "----------"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.code) + " f=" + std::to_string(c.f));
        // The marks are set again for each row, since a value cleared by an earlier row would
        // otherwise still read "-" and hide what this code does.
        SetUp();
        toDELPendingRequest(QString::fromLatin1(c.code), 2, 4, c.f);
        EXPECT_EQ(state(), QString::fromLatin1(c.after));
    }
}

TEST_F(PendingTest, GroupOutOfRangeRaisesFromTheReset)
{
    // An index error normally ends in a reset of the whole unit. With group 30 that reset has no
    // valid target either, so its own error reaches the caller.
    EXPECT_THROW(toDELPendingRequest(QStringLiteral("eCx0101"), 30, 0, 0), KwxError);
    // The marks of unit 4 in group 2 are still there, so the failed call did not fall back on
    // another unit.
    EXPECT_EQ(state(), QStringLiteral("**********"));
}

// System events concern settings and not devices, so the level of one group is the only device
// data they need.
class SystemEventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        toResetIPDGroup(2);
        // Group index 2 appears in the texts as "03", the stored level and not the index.
        g_IPDGroup(2).GroupLevel = QStringLiteral("03");
    }
};

TEST_F(SystemEventTest, EveryCodeGivesItsExactTexts)
{
    // The index has a different meaning for each kind of code. For group codes it selects the
    // record whose level is printed. For operators and mail recipients it is printed itself with
    // two digits, so 4 gives "04" and 123 keeps its last two digits, "23". The other codes ignore
    // it, as the alarm row with index 30 shows. The value is a name, an address or, for eSx0403,
    // the temperature unit.
    struct Case {
        const char *code;
        int index;
        const char *value;
        const char *event;
        const char *description;
    } const cases[] = {
        {"eSx0101", 2, "", "Setup", "Deactivate Master IP group 03"},
        {"eSx0102", 2, "", "Setup", "Activate Master IP group 03"},
        {"eSx0103", 2, "", "Setup", "Change Master IP group 03 IP address or password - IP address"},
        {"eSx0104", 2, "", "Setup", "Change Master IP group 03 IP address or password - Password"},
        {"eSx0105", 2, "", "Setup", "Disable Master IP group 03 command password"},
        {"eSx0106", 2, "", "Setup", "Enable Master IP group 03 command password"},
        {"eSx0107", 2, "", "Setup", "Change Master IP group 03 command password"},
        {"eSx0201", 0, "root", "User", "Delete administrator - Administrator - root"},
        {"eSx0201", 0, "", "User", "Delete administrator - Administrator - "},
        {"eSx0202", 0, "root", "User", "Add administrator - Administrator - root"},
        {"eSx0203", 0, "root", "User", "Change user login password - Administrator - root"},
        {"eSx0204", 4, "op4", "User", "Delete operator - Operator 04 - op4"},
        {"eSx0205", 3, "op3", "User", "Add operator - Operator 03 - op3"},
        {"eSx0206", 123, "op", "User", "Change user login password - Operator 23 - op"},
        {"eSx0301", 30, "", "Alarm", "Disable alarm"},
        {"eSx0302", 0, "", "Alarm", "Enable alarm"},
        {"eSx0303", 0, "", "Alarm", "Change alarm email server setting - SMTP server"},
        {"eSx0304", 0, "", "Alarm", "Change alarm email server setting - SMTP port"},
        {"eSx0305", 0, "", "Alarm", "Change alarm email server setting - POP3 server"},
        {"eSx0306", 0, "", "Alarm", "Change alarm email server setting - POP3 port"},
        {"eSx0307", 0, "", "Alarm", "Change alarm email server setting - User email"},
        {"eSx0308", 0, "", "Alarm", "Change alarm email server setting - User name"},
        {"eSx0309", 0, "", "Alarm", "Change alarm email server setting - User password"},
        {"eSx0310", 0, "", "Alarm", "Change alarm email server setting - Interval"},
        {"eSx0311", 5, "a@b.cd", "Alarm", "Delete alarm mail recipient - Alarm mail recipient 05 - a@b.cd"},
        {"eSx0312", 1, "a@b.cd", "Alarm", "Add alarm mail recipient - Alarm mail recipient 01 - a@b.cd"},
        {"eSx0313", 0, "", "Alarm", "Change alarm email server setting - SMTP authentication"},
        {"eSx0314", 0, "", "Alarm", "Change alarm email server setting - SMTP Secure"},
        {"eSx0401", 0, "", "General", "Change refresh mode time rate"},
        {"eSx0402", 0, "", "General", "Change scan mode time rate"},
        {"eSx0403", 0, "0", "General", "Change temperature unit - Celsius "},
        {"eSx0403", 0, "1", "General", "Change temperature unit - Fahrenheit"},
        {"eSx0403", 0, "2", "General", "Change temperature unit - "},
        {"eSx0501", 0, "", "Backup", "Disable daily backup"},
        {"eSx0502", 0, "", "Backup", "Enable daily backup"},
        {"eSx0503", 0, "", "Backup", "Change backup path"},
        {"eSx9999", 0, "", "", ""},
        // A value holding a placeholder is inserted as it is.
        {"eSx0205", 1, "{G}", "User", "Add operator - Operator 01 - {G}"},
    };
    // Each row is complete in itself: the calls build text from the group level and their
    // arguments, so nothing has to be reset in between.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.code) + " index " + std::to_string(c.index));
        // The user, result and remark are the same for all rows. The value is passed as plain
        // text, so "{G}" has to come out unchanged and must not be replaced by a group level.
        const QString record = toGENSystemEvent(QString::fromLatin1(c.code), QStringLiteral("admin1"), QStringLiteral("1"),
                                                QStringLiteral("-"), c.index, QString::fromLatin1(c.value));
        // The comparison covers the whole record, including the space after "Celsius " and the
        // open dash left when the value is empty or unknown.
        EXPECT_EQ(record, joined(QString::fromLatin1(c.event), QStringLiteral("[ admin1 ] : ") + QString::fromLatin1(c.description)));
    }
}

// The same index of 30 is used twice to show the difference: a group code has to find the group
// record and raises, while an alarm code does not look at the index and succeeds.
TEST_F(SystemEventTest, GroupCodesNeedAGroupIndex)
{
    EXPECT_THROW(toGENSystemEvent(QStringLiteral("eSx0101"), QString(), QStringLiteral("1"), QStringLiteral("-"), 30, QString()),
                 KwxError);
    // The user is empty here, so the description has no bracket, just as with device events.
    EXPECT_EQ(toGENSystemEvent(QStringLiteral("eSx0302"), QString(), QStringLiteral("1"), QStringLiteral("-"), 30, QString()),
              joined(QStringLiteral("Alarm"), QStringLiteral("Enable alarm")));
}

} // namespace
} // namespace kwx
