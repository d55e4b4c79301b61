// The device table loaders: rows land in the slot of their own level column,
// slots without a row keep what they held, and a bad row stops the load with
// one error-log line.
#include "database/DeviceTablesFixture.h"

namespace kwx {
namespace {

using test::DeviceTablesTest;

using DeviceLoaderTest = DeviceTablesTest;

TEST_F(DeviceLoaderTest, LoadsEveryGroupIntoItsSlotAndLeavesRunTimeFieldsAlone)
{
    // Group "07" belongs in slot 6, since levels count from 1 and slots from 0. Giving one row its
    // own values shows that columns reach the slot of their own row.
    pg.exec(QStringLiteral("UPDATE \"tb_IPDGroup\" SET \"IPAddress\"='127.0.0.9', \"Enable\"='1' WHERE \"GroupID\"='07'"));
    // LastMailTime lives in memory only, so the marker must survive a load that overwrites the
    // column fields of the same record.
    g_IPDGroup(6).LastMailTime = QStringLiteral("marker");

    database.toGETIPDGroup();

    for (int g = 0; g < kGroupCount; ++g) {
        EXPECT_EQ(g_IPDGroup(g).GroupID, levelText(g));
        EXPECT_EQ(g_IPDGroup(g).GroupLevel, levelText(g));
        EXPECT_EQ(g_IPDGroup(g).ConnStatus, QStringLiteral("0"));
    }
    EXPECT_EQ(g_IPDGroup(6).IPAddress, QStringLiteral("127.0.0.9"));
    EXPECT_EQ(g_IPDGroup(6).Enable, QStringLiteral("1"));
    EXPECT_EQ(g_IPDGroup(6).LastMailTime, QStringLiteral("marker"));
    // The stamp arrives as text of 19 characters, the length of "2015/01/30 09:00:00".
    EXPECT_EQ(g_IPDGroup(6).LastDateModified.size(), 19);
    EXPECT_TRUE(errorLines().isEmpty());
}

TEST_F(DeviceLoaderTest, OneGroupFormSelectsOnTheRecordsGroupIdAndPlacesByTheRowsLevel)
{
    // Slot 5 holds "-": no row matches, nothing is loaded, nothing logged.
    database.toGETIPDGroup(5);
    for (int g = 0; g < kGroupCount; ++g)
        EXPECT_EQ(g_IPDGroup(g).GroupID, QStringLiteral("-"));

    // Slot 5 names group "08": the row goes to slot 7, slot 5 is unchanged.
    g_IPDGroup(5).GroupID = QStringLiteral("08");
    // The index passed in picks the record whose GroupID is the key; the level of the row found
    // picks the destination. Here index 5 supplies "08" and level "08" gives slot 7.
    database.toGETIPDGroup(5);
    EXPECT_EQ(g_IPDGroup(7).GroupLevel, QStringLiteral("08"));
    EXPECT_EQ(g_IPDGroup(5).GroupLevel, QStringLiteral("-"));
    EXPECT_EQ(g_IPDGroup(6).GroupLevel, QStringLiteral("-"));
    EXPECT_TRUE(errorLines().isEmpty());
}

TEST_F(DeviceLoaderTest, GroupLevelZeroComesFirstAndStopsTheLoad)
{
    // The row copies group "01" under the id and level "00". As text "00" sorts before "01", so
    // the load meets it ahead of the thirty good rows and stops with every slot still at "-".
    pg.exec(QStringLiteral("INSERT INTO \"tb_IPDGroup\" SELECT '00','00',\"CmdPwControl\",\"CmdPw\",\"Enable\","
                           "\"IPAddress\",\"DevicePw\",\"ConnStatus\",\"SearchStatus\",\"PwStatus\",\"FanStatus\","
                           "\"TStatus\",\"MaintenanceStatus\",\"LastDateModified\" FROM \"tb_IPDGroup\" "
                           "WHERE \"GroupID\"='01'"));
    database.toGETIPDGroup();
    for (int g = 0; g < kGroupCount; ++g)
        EXPECT_EQ(g_IPDGroup(g).GroupID, QStringLiteral("-"));
    const QStringList lines = errorLines();
    // ASSERT ends the test here when the log is empty, so lines[0] is not read from an empty list.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toGETIPDGroup, 9, "))) << lines[0].toStdString();
}

TEST_F(DeviceLoaderTest, ThirtyFirstGroupRowIsBeyondTheLimit)
{
    // Level "31" would need slot 30, one past the last. The row sorts after "30" and the load ends
    // at thirty rows, so it is not examined and, unlike level "00", leaves no log line.
    pg.exec(QStringLiteral("INSERT INTO \"tb_IPDGroup\" SELECT '31','31',\"CmdPwControl\",\"CmdPw\",\"Enable\","
                           "\"IPAddress\",\"DevicePw\",\"ConnStatus\",\"SearchStatus\",\"PwStatus\",\"FanStatus\","
                           "\"TStatus\",\"MaintenanceStatus\",\"LastDateModified\" FROM \"tb_IPDGroup\" "
                           "WHERE \"GroupID\"='01'"));
    database.toGETIPDGroup();
    EXPECT_EQ(g_IPDGroup(29).GroupID, QStringLiteral("30"));
    EXPECT_TRUE(errorLines().isEmpty());
}

// Unit rows of group "02" and what the load leaves in the slots.
struct UnitLoadCase {
    // Also becomes the suffix of the test name, so it must be unique in the suite and use
    // characters that GoogleTest accepts in names.
    const char *name;
    QStringList levels;              // FanUnitLevel texts of the rows
    QList<int> loadedSlots;          // slots that hold a unit afterwards
    // Only the start of the line is compared, which is the loader's name and the error code; the
    // text after them is left open.
    const char *logStart;            // "" for no error-log line
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UnitLoadCase. It makes a failing case print its name.
void PrintTo(const UnitLoadCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnitLoadTest : public DeviceTablesTest, public ::testing::WithParamInterface<UnitLoadCase> {};

TEST_P(UnitLoadTest, PlacesRowsByLevelAndStopsAtTheFirstBadOne)
{
    const UnitLoadCase &c = GetParam();
    for (const QString &level : c.levels)
        insertUnit(QStringLiteral("02"), level, QStringLiteral("unit ") + level);
    // The unit loader takes its key from this record. With "-" left in the slot no inserted row
    // would match, and the cases that expect units would fail.
    g_IPDGroup(1).GroupID = QStringLiteral("02");

    database.toGETFanUnit(1);

    // All sixteen slots are checked, so a row placed in a wrong slot fails twice: once where it is
    // missing and once where it does not belong.
    for (int u = 0; u < kFanUnitsPerGroup; ++u) {
        SCOPED_TRACE(u);
        if (c.loadedSlots.contains(u)) {
            EXPECT_EQ(g_FanUnit(1, u).GroupID, QStringLiteral("02"));
            EXPECT_TRUE(g_FanUnit(1, u).Name.startsWith(QStringLiteral("unit ")));
        } else {
            EXPECT_EQ(g_FanUnit(1, u).FanUnitID, QStringLiteral("-"));
        }
    }
    const QStringList lines = errorLines();
    if (QLatin1String(c.logStart).isEmpty()) {
        EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
    } else {
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(QLatin1String(c.logStart))) << lines[0].toStdString();
    }
}

// Level n goes to slot n - 1, so "03", "01" and "16" fill 2, 0 and 15. Level "17" would be slot 16
// and gives code 9, while text that is no number gives code 13; rows placed before the bad one
// stay. "5" is read as a number, so it fills slot 4 without a leading zero.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnitLoadTest,
    ::testing::Values(UnitLoadCase{"OrderedLevels", {"03", "01", "16"}, {0, 2, 15}, ""},
                      UnitLoadCase{"NoRows", {}, {}, ""},
                      UnitLoadCase{"LevelSeventeenAfterLowerOnes", {"01", "02", "17"}, {0, 1}, "toGETFanUnit, 9, "},
                      UnitLoadCase{"LevelNotZeroFilled", {"5", "01"}, {0, 4}, ""},
                      UnitLoadCase{"LevelNotANumber", {"01", "x2"}, {0}, "toGETFanUnit, 13, "}),
    [](const ::testing::TestParamInfo<UnitLoadCase> &info) { return std::string(info.param.name); });

TEST_F(DeviceLoaderTest, SlotsWithoutARowKeepWhatTheyHeld)
{
    // The only row of group "03" has level "02", so slot 1 is loaded and slot 0 is the one without
    // a row.
    insertUnit(QStringLiteral("03"), QStringLiteral("02"));
    g_IPDGroup(2).GroupID = QStringLiteral("03");
    g_FanUnit(2, 0).Name = QStringLiteral("kept");
    // These two fields are not filled from the table, so they must survive even in the slot that
    // does receive a row.
    g_FanUnit(2, 1).LastLogTime = QStringLiteral("run time");
    g_FanUnit(2, 1).FanMask = QStringLiteral("111000000");

    database.toGETFanUnit(2);

    EXPECT_EQ(g_FanUnit(2, 0).Name, QStringLiteral("kept"));
    EXPECT_EQ(g_FanUnit(2, 1).FanUnitID, QStringLiteral("0302"));
    EXPECT_EQ(g_FanUnit(2, 1).LastLogTime, QStringLiteral("run time"));
    EXPECT_EQ(g_FanUnit(2, 1).FanMask, QStringLiteral("111000000"));
}

TEST_F(DeviceLoaderTest, FansAndSensorOfAUnitComeByTheUnitsIdFromMemory)
{
    // Unit rows go in first, because the database refuses a fan whose unit does not exist.
    insertUnit(QStringLiteral("04"), QStringLiteral("03"));
    insertUnit(QStringLiteral("04"), QStringLiteral("04"));
    for (const char *level : {"01", "02", "09"})
        insertFan(QStringLiteral("0403"), QLatin1String(level), QStringLiteral("2"));
    // Level "03" is the one missing from unit "0403". A load that ignored the unit id would put
    // this fan into g_Fan(3, 2, 2), which is expected to stay at "-".
    insertFan(QStringLiteral("0404"), QStringLiteral("03"), QStringLiteral("3"));
    insertSensor(QStringLiteral("0403"), QStringLiteral("01"), QStringLiteral("0251"));
    // Only this id is set in memory; the fan and sensor loaders both take their key from it.
    g_FanUnit(3, 2).FanUnitID = QStringLiteral("0403");
    g_Fan(3, 2, 0).FanIndex = QStringLiteral("0");

    database.toGETFan(3, 2);
    database.toGETSensor(3, 2);

    EXPECT_EQ(g_Fan(3, 2, 0).FanID, QStringLiteral("040301"));
    EXPECT_EQ(g_Fan(3, 2, 0).FanIndex, QStringLiteral("0"));
    EXPECT_EQ(g_Fan(3, 2, 1).FanSpeed, QStringLiteral("2"));
    EXPECT_EQ(g_Fan(3, 2, 2).FanID, QStringLiteral("-"));
    EXPECT_EQ(g_Fan(3, 2, 8).FanLevel, QStringLiteral("09"));
    EXPECT_EQ(g_Sensor(3, 2, 0).TempReading, QStringLiteral("0251"));
    EXPECT_EQ(g_Sensor(3, 2, 0).Location, QStringLiteral("Loc"));
    // The other unit's fan stays in the table only.
    EXPECT_EQ(g_Fan(3, 3, 2).FanID, QStringLiteral("-"));
    EXPECT_TRUE(errorLines().isEmpty());
}

TEST_F(DeviceLoaderTest, SensorLoadReadsOnlyTheLowestLevelWhichMustBeOne)
{
    insertUnit(QStringLiteral("05"), QStringLiteral("01"));
    insertUnit(QStringLiteral("05"), QStringLiteral("02"));
    // Unit "0501" has no level "01" sensor. Its lowest level, "02", would need slot 1, but a unit
    // has the single sensor slot 0, hence code 9.
    insertSensor(QStringLiteral("0501"), QStringLiteral("02"), QStringLiteral("0999"));
    insertSensor(QStringLiteral("0502"), QStringLiteral("01"), QStringLiteral("0111"));
    insertSensor(QStringLiteral("0502"), QStringLiteral("02"), QStringLiteral("0222"));
    g_FanUnit(4, 0).FanUnitID = QStringLiteral("0501");
    g_FanUnit(4, 1).FanUnitID = QStringLiteral("0502");

    database.toGETSensor(4, 0);
    EXPECT_EQ(g_Sensor(4, 0, 0).SensorID, QStringLiteral("-"));
    QStringList lines = errorLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toGETSensor, 9, "))) << lines[0].toStdString();

    database.toGETSensor(4, 1);
    EXPECT_EQ(g_Sensor(4, 1, 0).TempReading, QStringLiteral("0111"));
    // Still the one line from the first load: the level "02" row of unit "0502" is not reached, so
    // it cannot raise the same error.
    EXPECT_EQ(errorLines().size(), 1);
}

TEST_F(DeviceLoaderTest, DongleRowLoadsIntoItsGroupsSlot)
{
    pg.exec(QStringLiteral("INSERT INTO \"tb_IPDongle\" VALUES ('06','06','Dongle 6','D1GEST','Hall','1',"
                           "'127.0.0.6','255.0.0.0','127.0.0.1','4000','SN6','00:11:22:33:44:55','1.2',"
                           "'2015/01/30 09:00:00')"));
    // The key comes from the group record, not from the dongle record, which is still empty at
    // this point.
    g_IPDGroup(5).GroupID = QStringLiteral("06");
    database.toGETIPDongle(5);
    EXPECT_EQ(g_IPDongle(5).Name, QStringLiteral("Dongle 6"));
    EXPECT_EQ(g_IPDongle(5).MACAddress, QStringLiteral("00:11:22:33:44:55"));
    EXPECT_EQ(g_IPDongle(5).LastDateModified, QStringLiteral("2015/01/30 09:00:00"));
    EXPECT_TRUE(errorLines().isEmpty());
}

TEST_F(DeviceLoaderTest, IndexesOutOfRangeLogAndRunNoStatement)
{
    // Each call goes just outside a range: units run from 0 to 15 and groups from 0 to 29. The log
    // lines are then expected in the order of the calls.
    database.toGETFan(3, 16);
    database.toGETIPDongle(30);
    database.toGETFanUnit(-1);
    database.toGETSensor(30, 0);
    database.toGETIPDGroup(30);
    const QStringList lines = errorLines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toGETFan, 9, ")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("toGETIPDongle, 9, ")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("toGETFanUnit, 9, ")));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("toGETSensor, 9, ")));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("toGETIPDGroup, 9, ")));
}

TEST_F(DeviceLoaderTest, MissingTableIsLoggedUnderTheLoadersName)
{
    pg.exec(QStringLiteral("ALTER TABLE \"tb_Sensor\" RENAME TO \"tb_SensorAway\""));
    g_FanUnit(0, 0).FanUnitID = QStringLiteral("0101");
    database.toGETSensor(0, 0);
    // The name is put back before the assertions, because a failing ASSERT leaves the test at once
    // and the table would stay renamed.
    pg.exec(QStringLiteral("ALTER TABLE \"tb_SensorAway\" RENAME TO \"tb_Sensor\""));
    const QStringList lines = errorLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toGETSensor, "))) << lines[0].toStdString();
    EXPECT_EQ(g_Sensor(0, 0, 0).SensorID, QStringLiteral("-"));
}

} // namespace
} // namespace kwx
