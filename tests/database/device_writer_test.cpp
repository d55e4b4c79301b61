// The device record savers and deletes: listed columns only, the whole row
// when the update finds none, whole-save failures for bad change lists, and
// deletes keyed from memory.
#include "database/DeviceTablesFixture.h"

namespace kwx {
namespace {

using test::DeviceTablesTest;

using DeviceWriterTest = DeviceTablesTest;

// The names are appended as given, without any check here, so judging them is left to the saver
// under test.
ChangeList listOf(std::initializer_list<const char *> names)
{
    ChangeList list;
    for (const char *name : names)
        list.append(QLatin1String(name));
    return list;
}

// A complete unit record in slot (0, 2) of group "01".
void fillUnitRecord()
{
    // The id "0103" is the group "01" followed by the level "03", and level "03" is slot 2. The
    // record only becomes a row once a test saves it.
    T_FanUnit &unit = g_FanUnit(0, 2);
    unit.FanUnitID = QStringLiteral("0103");
    unit.GroupID = QStringLiteral("01");
    unit.FanUnitLevel = QStringLiteral("03");
    // Both kinds of quotes are in the name on purpose: a statement built by pasting the text in
    // would break on them, while a bound value comes back unchanged.
    unit.Name = QStringLiteral("Rack 'A' \"east\"");
    unit.Location = QStringLiteral("Row 1");
    unit.ManufacturingCode = QStringLiteral("MC-01");
    unit.Model = QStringLiteral("KWX-02");
    unit.RealTimeClock = QStringLiteral("2015/01/30 09:05:07");
    // The column holds a single character, which a later test uses to provoke a refusal with "12".
    unit.CFM = QStringLiteral("2");
    unit.FanUnitLayout = QStringLiteral("3x3");
    unit.TempUnit = QStringLiteral("-");
    unit.TotalNumberOfFan = QStringLiteral("9");
    unit.EventPointer = QStringLiteral("012");
    unit.FanUnitStatus = QStringLiteral("1");
    unit.SearchStatus = QStringLiteral("1");
    unit.LastDateModified = QStringLiteral("2015/01/30 09:05:07");
}

// Gives the row in table column order, or an empty list when the unit is not stored, so isEmpty()
// doubles as the test for a missing row. Callers index by position: 3 is Name, 4 Location, 8 CFM
// and 21 LastDateModified. A column added in between would shift these numbers.
QStringList storedUnit(test::PgFixture &pg, const QString &unitId)
{
    const QList<QStringList> rows =
        pg.rows(QStringLiteral("SELECT * FROM \"tb_FanUnit\" WHERE \"FanUnitID\"=?"), {unitId});
    return rows.isEmpty() ? QStringList() : rows.first();
}

TEST_F(DeviceWriterTest, EmptyListWritesNothingAndSucceedsEvenForBadIndexes)
{
    const ChangeList empty;
    // The empty list is settled before the indexes are looked at: group 30 and unit 16 do not
    // exist, yet the call succeeds without a log line. With a column listed, such indexes fail
    // with code 9.
    EXPECT_TRUE(database.toSETFanUnit(30, 16, empty));
    EXPECT_TRUE(database.toSETIPDGroup(-1, empty));
    EXPECT_TRUE(database.toSETSensor(0, 0, 1, empty));
    fillUnitRecord();
    // Valid indexes and a complete record make no difference: with nothing listed, the missing row
    // is not inserted either.
    EXPECT_TRUE(database.toSETFanUnit(0, 2, empty));
    EXPECT_TRUE(storedUnit(pg, QStringLiteral("0103")).isEmpty());
    EXPECT_TRUE(errorLines().isEmpty());
}

TEST_F(DeviceWriterTest, MissingRowIsInsertedWholeThenUpdatedByColumn)
{
    fillUnitRecord();
    // No row "0103" exists, so the update finds nothing and the saver inserts the whole record,
    // although only Name is listed.
    ASSERT_TRUE(database.toSETFanUnit(0, 2, listOf({"Name"})));
    QStringList row = storedUnit(pg, QStringLiteral("0103"));
    // Guards the positions below, of which 21 is the last of the 22 columns.
    ASSERT_EQ(row.size(), 22);
    EXPECT_EQ(row[3], QStringLiteral("Rack 'A' \"east\""));
    EXPECT_EQ(row[5], QStringLiteral("MC-01")); // not listed, inserted all the same
    // fillUnitRecord sets neither this value nor the one at position 19; both come from defaults.
    EXPECT_EQ(row[13], QStringLiteral("600"));
    EXPECT_EQ(row[19], QStringLiteral("0"));
    EXPECT_EQ(row[21], QStringLiteral("2015/01/30 09:05:07"));

    // The row exists now: only the listed column and the stamp change, even
    // where the record holds other values.
    T_FanUnit &unit = g_FanUnit(0, 2);
    unit.Location = QStringLiteral("Row 9");
    // CFM differs from the table but is left out of the next list, so the stored "2" must stay.
    // The stamp is not listed either, yet it is written with each update.
    unit.CFM = QStringLiteral("3");
    unit.LastDateModified = QStringLiteral("2015/01/31 10:00:00");
    ASSERT_TRUE(database.toSETFanUnit(0, 2, listOf({"Location"})));
    row = storedUnit(pg, QStringLiteral("0103"));
    EXPECT_EQ(row[4], QStringLiteral("Row 9"));
    EXPECT_EQ(row[8], QStringLiteral("2"));
    EXPECT_EQ(row[21], QStringLiteral("2015/01/31 10:00:00"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT COUNT(*) FROM \"tb_FanUnit\"")), QStringLiteral("1"));

    // Values equal to the stored ones still count the row.
    EXPECT_TRUE(database.toSETFanUnit(0, 2, listOf({"Location", "CFM"})));
    // The "3" that was held back above is stored now that CFM is listed.
    EXPECT_EQ(storedUnit(pg, QStringLiteral("0103"))[8], QStringLiteral("3"));
    EXPECT_TRUE(errorLines().isEmpty());
}

// Change lists that fail the whole save before any statement.
struct BadListCase {
    const char *name;
    QStringList columns;
    // Start of the expected log line: the saver's name and the error code.
    const char *logStart;
};

void PrintTo(const BadListCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadChangeListTest : public DeviceTablesTest, public ::testing::WithParamInterface<BadListCase> {};

TEST_P(BadChangeListTest, FailsTheWholeSaveAndChangesNoRow)
{
    fillUnitRecord();
    // Stores the row first, so the bad save has something it could damage.
    ASSERT_TRUE(database.toSETFanUnit(0, 2, listOf({"Name"})));
    const QStringList before = storedUnit(pg, QStringLiteral("0103"));
    // Name and stamp now differ from the stored row. If any statement ran despite the bad list,
    // the comparison of the whole row below would show it.
    g_FanUnit(0, 2).Name = QStringLiteral("changed");
    g_FanUnit(0, 2).LastDateModified = QStringLiteral("2016/01/01 00:00:00");

    ChangeList list;
    for (const QString &column : GetParam().columns)
        list.append(column);
    // Several lists begin with the valid "Name". It must not be written on its own, so the whole
    // list has to be checked before the update starts.
    EXPECT_FALSE(database.toSETFanUnit(0, 2, list));

    EXPECT_EQ(storedUnit(pg, QStringLiteral("0103")), before);
    const QStringList lines = errorLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QLatin1String(GetParam().logStart))) << lines[0].toStdString();
}

// LastDateModified is a real column but may not be listed, because the saver writes it itself.
// Names are matched with case, so "name" is unknown, and LastLogTime is a field of the record
// without a column. These give 3265. In the last case each name is valid and only the repeat
// fails, which gives code 5.
INSTANTIATE_TEST_SUITE_P(
    Lists, BadChangeListTest,
    ::testing::Values(BadListCase{"LastDateModified", {"Name", "LastDateModified"}, "toSETFanUnit, 3265, "},
                      BadListCase{"Misspelt", {"Name", "Nmae"}, "toSETFanUnit, 3265, "},
                      BadListCase{"WrongCase", {"name"}, "toSETFanUnit, 3265, "},
                      BadListCase{"OtherTablesColumn", {"FanSpeed"}, "toSETFanUnit, 3265, "},
                      BadListCase{"RunTimeField", {"LastLogTime"}, "toSETFanUnit, 3265, "},
                      BadListCase{"ListedTwice", {"Name", "Location", "Name"}, "toSETFanUnit, 5, "}),
    [](const ::testing::TestParamInfo<BadListCase> &info) { return std::string(info.param.name); });

TEST_F(DeviceWriterTest, IndexesOutOfRangeFailEverySaver)
{
    const ChangeList list = listOf({"Name"});
    // Each list is non-empty, since an empty one would succeed before the index check. The fan
    // index 9 is one past the slots 0 to 8, and the sensor index 1 is one past the single slot 0.
    EXPECT_FALSE(database.toSETIPDGroup(30, listOf({"Enable"})));
    EXPECT_FALSE(database.toSETIPDongle(30, list));
    EXPECT_FALSE(database.toSETFanUnit(0, 16, list));
    EXPECT_FALSE(database.toSETFan(0, 0, 9, listOf({"FanSpeed"})));
    EXPECT_FALSE(database.toSETSensor(0, 0, 1, listOf({"Location"})));
    const QStringList lines = errorLines();
    ASSERT_EQ(lines.size(), 5);
    const QStringList names{"toSETIPDGroup", "toSETIPDongle", "toSETFanUnit", "toSETFan", "toSETSensor"};
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(lines[i].startsWith(names[i] + QStringLiteral(", 9, "))) << lines[i].toStdString();
}

TEST_F(DeviceWriterTest, GroupSaveUpdatesTheDefaultRowByGroupId)
{
    // The group rows exist from the start, so this save is an update. The record was not loaded
    // first; GroupID alone decides which row is hit.
    g_IPDGroup(3).GroupID = QStringLiteral("04");
    g_IPDGroup(3).Enable = QStringLiteral("1");
    g_IPDGroup(3).IPAddress = QStringLiteral("127.0.0.4");
    g_IPDGroup(3).LastDateModified = QStringLiteral("2015/02/01 00:00:00");
    EXPECT_TRUE(database.toSETIPDGroup(3, listOf({"Enable", "IPAddress"})));
    const QList<QStringList> rows = pg.rows(QStringLiteral(
        "SELECT \"Enable\",\"IPAddress\",\"CmdPwControl\",\"LastDateModified\" FROM \"tb_IPDGroup\" WHERE \"GroupID\"='04'"));
    ASSERT_EQ(rows.size(), 1);
    // CmdPwControl is not listed and keeps the stored "0", while the stamp follows the record.
    EXPECT_EQ(rows[0], (QStringList{"1", "127.0.0.4", "0", "2015/02/01 00:00:00"}));
    // Settings of every other group untouched.
    EXPECT_EQ(pg.value(QStringLiteral("SELECT COUNT(*) FROM \"tb_IPDGroup\" WHERE \"Enable\"='1'")), QStringLiteral("1"));
}

TEST_F(DeviceWriterTest, RefusedStatementsGiveFalseAndOneLine)
{
    // A fan whose unit row does not exist: the insert is refused.
    T_Fan &fan = g_Fan(0, 0, 0);
    // The id is the unit "0101" plus the level "01". No unit row "0101" is stored, so the foreign
    // key refuses the insert that follows the update without a match.
    fan.FanID = QStringLiteral("010101");
    fan.FanUnitID = QStringLiteral("0101");
    fan.FanLevel = QStringLiteral("01");
    EXPECT_FALSE(database.toSETFan(0, 0, 0, listOf({"FanLevel"})));

    // A value wider than its column.
    fillUnitRecord();
    // Two characters do not fit the column. The row does not exist yet, so the refused insert must
    // leave no part of it behind.
    g_FanUnit(0, 2).CFM = QStringLiteral("12");
    EXPECT_FALSE(database.toSETFanUnit(0, 2, listOf({"CFM"})));
    EXPECT_TRUE(storedUnit(pg, QStringLiteral("0103")).isEmpty());

    // One line for each refused save, in call order. PostgreSQL puts the offending key of a
    // foreign key error on a separate DETAIL line, which is why the last check searches for that
    // word.
    const QStringList lines = errorLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toSETFan, "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("toSETFanUnit, "))) << lines[1].toStdString();
    // Nothing of the values reaches the log beyond the driver's first line.
    EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("DETAIL")));
}

TEST_F(DeviceWriterTest, DongleSensorAndFanRoundTripThroughTheirTables)
{
    T_IPDongle &dongle = g_IPDongle(1);
    // Walks the column table and writes through its member pointers, so each mapped field gets a
    // value without being named here. Firmware is later read back as "x" to prove that unlisted
    // columns were inserted too.
    for (const RecordColumn<T_IPDongle> &column : ipDongleColumns())
        dongle.*column.field = QStringLiteral("x");
    dongle.GroupID = QStringLiteral("02");
    dongle.GroupLevel = QStringLiteral("02");
    // The semicolon and the SQL word must be stored as plain text.
    dongle.Name = QStringLiteral("Dongle; DROP");
    EXPECT_TRUE(database.toSETIPDongle(1, listOf({"Name"})));

    fillUnitRecord();
    // The unit row has to exist before its sensor and fan can be saved.
    ASSERT_TRUE(database.toSETFanUnit(0, 2, listOf({"Name"})));
    T_Sensor &sensor = g_Sensor(0, 2, 0);
    sensor.SensorID = QStringLiteral("010301");
    sensor.FanUnitID = QStringLiteral("0103");
    sensor.SensorLevel = QStringLiteral("01");
    sensor.TempReading = QStringLiteral("0253");
    EXPECT_TRUE(database.toSETSensor(0, 2, 0, listOf({"TempReading"})));
    // Slot 4 is level "05", which gives the id "010305". The loader uses that level to return the
    // fan to the same slot.
    T_Fan &fan = g_Fan(0, 2, 4);
    fan.FanID = QStringLiteral("010305");
    fan.FanUnitID = QStringLiteral("0103");
    fan.FanLevel = QStringLiteral("05");
    fan.FanSpeed = QStringLiteral("3");
    EXPECT_TRUE(database.toSETFan(0, 2, 4, listOf({"FanSpeed"})));

    // Read back through the loaders into cleared slots.
    toResetIPDongle(1);
    toResetSensors(0, 2);
    toResetFans(0, 2);
    // The dongle loader needs this key. The sensor and fan loaders use the id in g_FanUnit(0, 2),
    // which is still set because the unit slot was not reset.
    g_IPDGroup(1).GroupID = QStringLiteral("02");
    database.toGETIPDongle(1);
    database.toGETSensor(0, 2);
    database.toGETFan(0, 2);
    EXPECT_EQ(g_IPDongle(1).Name, QStringLiteral("Dongle; DROP"));
    EXPECT_EQ(g_IPDongle(1).Firmware, QStringLiteral("x"));
    EXPECT_EQ(g_Sensor(0, 2, 0).TempReading, QStringLiteral("0253"));
    EXPECT_EQ(g_Fan(0, 2, 4).FanSpeed, QStringLiteral("3"));
    EXPECT_EQ(g_Fan(0, 2, 4).LogInterval, QStringLiteral("600"));
    EXPECT_TRUE(errorLines().isEmpty());
}

TEST_F(DeviceWriterTest, RecordChangeRestoresTheRecordWhenTheSaveFails)
{
    fillUnitRecord();
    // A copy taken before the change, since the slot itself is altered by set() and must be
    // compared with its earlier state.
    const T_FanUnit before = g_FanUnit(0, 2);
    RecordChange<T_FanUnit> change(g_FanUnit(0, 2), g_FanUnitRollback, fanUnitColumns());
    // The text has 31 characters, so the database refuses it and save() gets false from the
    // callback. That result is what makes the record go back to its old values, the stamp
    // included.
    change.set(&T_FanUnit::Name, QStringLiteral("a name far too long for sixteen"));
    EXPECT_FALSE(change.save([&](const ChangeList &changes) { return database.toSETFanUnit(0, 2, changes); }));
    EXPECT_EQ(g_FanUnit(0, 2).Name, before.Name);
    EXPECT_EQ(g_FanUnit(0, 2).LastDateModified, before.LastDateModified);
}

TEST_F(DeviceWriterTest, DeletesTakeTheirKeysFromMemoryAndRespectTheForeignKeys)
{
    insertUnit(QStringLiteral("01"), QStringLiteral("01"));
    insertUnit(QStringLiteral("01"), QStringLiteral("02"));
    insertFan(QStringLiteral("0101"), QStringLiteral("01"));
    insertFan(QStringLiteral("0101"), QStringLiteral("02"));
    // This fan belongs to the other unit and must outlive the deletes for "0101".
    insertFan(QStringLiteral("0102"), QStringLiteral("01"));
    insertSensor(QStringLiteral("0101"), QStringLiteral("01"), QStringLiteral("0200"));
    // Only slot (0, 0) receives an id. The other rows exist in the table alone and cannot be
    // reached by a delete keyed from memory.
    g_FanUnit(0, 0).FanUnitID = QStringLiteral("0101");

    // Empty slot: the key "-" matches nothing, no line.
    database.toDELFan(0, 5);
    database.toDELSensor(0, 5);
    EXPECT_TRUE(errorLines().isEmpty());

    // The unit while its children exist: refused, the row stays.
    database.toDELFanUnit(0, 0);
    QStringList lines = errorLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toDELFanUnit, "))) << lines[0].toStdString();
    EXPECT_EQ(pg.value(QStringLiteral("SELECT COUNT(*) FROM \"tb_FanUnit\"")), QStringLiteral("2"));

    // Children go first, then the unit: once the sensor and both fans are gone, the same delete
    // that was refused above succeeds. The log still holds only the earlier line.
    database.toDELSensor(0, 0);
    database.toDELFan(0, 0);
    database.toDELFanUnit(0, 0);
    EXPECT_EQ(errorLines().size(), 1);
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"FanUnitID\" FROM \"tb_FanUnit\"")), (QList<QStringList>{{"0102"}}));
    // Fan "010201" is left, so the fan delete removed both fans of unit "0101" and no others.
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"FanID\" FROM \"tb_Fan\"")), (QList<QStringList>{{"010201"}}));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT COUNT(*) FROM \"tb_Sensor\"")), QStringLiteral("0"));

    database.toDELFan(0, 16);
    lines = errorLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("toDELFan, 9, ")));
}

TEST_F(DeviceWriterTest, DongleDeleteUsesTheGroupRecordAfterTheDongleWasReset)
{
    // Two dongles are stored so that a delete with too wide a condition would be noticed.
    for (const char *group : {"03", "04"})
        pg.exec(QStringLiteral("INSERT INTO \"tb_IPDongle\" VALUES (?,?,'n','p','l','0','a','s','g','4000','sn','mac',"
                               "'fw','2015/01/30 09:00:00')"),
                {QLatin1String(group), QLatin1String(group)});
    g_IPDGroup(2).GroupID = QStringLiteral("03");
    // The reset clears the dongle's own GroupID. The delete still finds row "03" because it reads
    // the key from g_IPDGroup(2), so it also works after the dongle slot was cleared.
    toResetIPDongle(2);
    database.toDELIPDongle(2);
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"GroupID\" FROM \"tb_IPDongle\"")), (QList<QStringList>{{"04"}}));
    // A group without a dongle row: nothing happens.
    g_IPDGroup(9).GroupID = QStringLiteral("10");
    // A delete that matches no row is not an error: the count stays at 1 and the log stays empty.
    database.toDELIPDongle(9);
    EXPECT_EQ(pg.value(QStringLiteral("SELECT COUNT(*) FROM \"tb_IPDongle\"")), QStringLiteral("1"));
    EXPECT_TRUE(errorLines().isEmpty());
}

} // namespace
} // namespace kwx
