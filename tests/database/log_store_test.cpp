// The log and event store: row contents in both forms, keys, event records,
// and retention at 2001 rows per scope with the oldest (by Date and Time)
// removed first.
#include "common/KwxError.h"
#include "common/TextHelpers.h"
#include "database/DeviceTablesFixture.h"
#include "platform/Random.h"
#include "support/FakeClock.h"
#include "support/HistoryFill.h"

#include <QRegularExpression>

#include <functional>

namespace kwx {
namespace {

using test::DeviceTablesTest;
using test::HistoryFill;

// Logged rows split this instant into "2015/01/30" and "14:25:01", and the stamp at the front of a
// generated key is "20150130142501".
const QDateTime kInstant(QDate(2015, 1, 30), QTime(14, 25, 1));

class LogStoreTest : public DeviceTablesTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first because the statements and record changes below build on
        // what it prepares.
        DeviceTablesTest::SetUp();
        // Several tests count whole tables, so rows left by an earlier test would break their
        // totals. A test that writes to a table outside this list has to empty it itself, as the
        // one for group "05" does.
        for (const QString &table : {QStringLiteral("tb_FanUnitLogGroup01"), QStringLiteral("tb_FanLogGroup01"),
                                     QStringLiteral("tb_EventIPDGroup01"), QStringLiteral("tb_EventIPDGroup02"),
                                     QStringLiteral("tb_SystemEvent")})
            pg.exec(QStringLiteral("DELETE FROM \"%1\"").arg(table));
        // The level picks the table: index 0 with "01" writes to the Group01 tables and index 1
        // with "02" to the Group02 tables. Indexes count from 0 and levels from 1.
        g_IPDGroup(0).GroupID = QStringLiteral("01");
        g_IPDGroup(0).GroupLevel = QStringLiteral("01");
        g_IPDGroup(1).GroupLevel = QStringLiteral("02");
        fillUnit();
    }

    // Unit "03" of group "01" with its sensor and fan "05".
    void fillUnit()
    {
        // Index 2 belongs to level "03", and in the same way fan index 4 below belongs to level
        // "05". Tests pass the indexes to the store and look for the levels in the rows.
        T_FanUnit &unit = g_FanUnit(0, 2);
        unit.FanUnitLevel = QStringLiteral("03");
        unit.Name = QStringLiteral("Rack A");
        unit.Location = QStringLiteral("Row 1");
        unit.ManufacturingCode = QStringLiteral("MC-01");
        unit.Model = QStringLiteral("KWX-02");
        // The unit's own clock text is one second behind kInstant, so a row that mixed up the
        // unit's clock with the moment of logging would not compare equal.
        unit.RealTimeClock = QStringLiteral("2015/01/30 14:25:00");
        unit.CFM = QStringLiteral("2");
        unit.FanUnitLayout = QStringLiteral("3x3");
        unit.TotalNumberOfFan = QStringLiteral("9");
        unit.EventPointer = QStringLiteral("012");
        unit.FanUnitStatus = QStringLiteral("1");
        unit.SearchStatus = QStringLiteral("0");
        unit.RTCStatus = QStringLiteral("1");
        unit.FanStatus = QStringLiteral("1");
        unit.TStatus = QStringLiteral("1");
        unit.ChangedStatus = QStringLiteral("1");
        T_Sensor &sensor = g_Sensor(0, 2, 0);
        sensor.SensorControl = QStringLiteral("1");
        sensor.CFMControl = QStringLiteral("1");
        sensor.Location = QStringLiteral("Inlet");
        // The four temperatures differ from each other, so a swap of two columns shows in the row
        // comparison.
        sensor.TempReading = QStringLiteral("0253");
        sensor.TempAlarm = QStringLiteral("0400");
        sensor.TempAlert = QStringLiteral("0350");
        sensor.TempLow = QStringLiteral("0100");
        sensor.SensorStatus = QStringLiteral("1");
        sensor.TempReadingStatus = QStringLiteral("2");
        T_Fan &fan = g_Fan(0, 2, 4);
        fan.FanLevel = QStringLiteral("05");
        fan.FanConnection = QStringLiteral("1");
        fan.FanStatus = QStringLiteral("1");
        fan.FanONOFF = QStringLiteral("1");
        fan.FanSpeed = QStringLiteral("3");
        fan.LogInterval = QStringLiteral("300");
    }

    QList<QStringList> tableRows(const QString &table)
    {
        // Dates are stored as yyyy/MM/dd text, so sorting the text sorts by time. The key only
        // settles ties within one second, and its digits after the stamp are random, so tests that
        // need a fixed order move the clock between writes.
        return pg.rows(QStringLiteral("SELECT * FROM \"%1\" ORDER BY \"Date\",\"Time\",\"Idx\"").arg(table));
    }

    // The condition goes into the statement as raw SQL. The default TRUE counts the whole table,
    // while a scope condition counts one unit or fan.
    int count(const QString &table, const QString &condition = QStringLiteral("TRUE"))
    {
        return pg.value(QStringLiteral("SELECT COUNT(*) FROM \"%1\" WHERE %2").arg(table, condition)).toInt();
    }

    // Date and Time of the oldest row of a scope.
    QString oldest(const QString &table, const QString &condition)
    {
        // Sorting by Date and Time rather than by key keeps this check independent of key order,
        // which one of the tests deliberately turns around.
        return pg.value(QStringLiteral("SELECT \"Date\" || ' ' || \"Time\" FROM \"%1\" WHERE %2 "
                                       "ORDER BY \"Date\",\"Time\" LIMIT 1")
                            .arg(table, condition));
    }

    // `rows` ten-minute rows of unit `level`'s log scope in group "01", from
    // 2015/01/01 00:00:00 on.
    static HistoryFill unitLogScope(const QString &level, int rows)
    {
        // Even 2500 rows end at 2015/01/18 08:30, well before kInstant. A row written by the store
        // is therefore the newest of its scope and the only one dated 2015/01/30.
        HistoryFill fill;
        fill.table = QStringLiteral("tb_FanUnitLogGroup01");
        fill.fixed = {{QStringLiteral("FanUnitLevel"), level}};
        fill.rows = rows;
        fill.first = QDateTime(QDate(2015, 1, 1), QTime(0, 0, 0));
        // Two units filled into the same table get different key tags, which keeps their generated
        // keys apart.
        fill.keyTag = level;
        return fill;
    }

    // The clock is not handed to the store, yet the store's rows carry its time, so it has to live
    // as long as the test. It stands still until advanceMs moves it.
    test::FakeClock clock{kInstant};
};

// These are the 18 unit fields in table order, shared by unit and fan rows. Index 16 holds
// MaintenanceStatus. The "-" at index 7 and the "600" at index 10 are not set by fillUnit.
const QStringList kUnitStateNormal{"Rack A", "Row 1", "MC-01", "KWX-02", "2015/01/30 14:25:00", "2", "3x3", "-", "9",
                                   "012", "600", "1", "0", "1", "1", "1", "0", "1"};
// Identity fields, layout, fan count and event pointer stay as in the normal form. The clock and
// CFM become "-", the unit status "#", and the other live states "0", except the maintenance flag,
// which keeps its own value.
const QStringList kUnitStateMaintenance{"Rack A", "Row 1", "MC-01", "KWX-02", "-", "-", "3x3", "-", "9",
                                        "012", "600", "#", "0", "0", "0", "0", "1", "0"};

TEST_F(LogStoreTest, UnitLogRowHoldsKeyInstantUnitAndSensorInTableOrder)
{
    database.toCreateFanUnitLog(0, 2);

    const QList<QStringList> rows = tableRows(QStringLiteral("tb_FanUnitLogGroup01"));
    ASSERT_EQ(rows.size(), 1);
    const QStringList &row = rows[0];
    // 4 leading fields (key, date, time, level), 18 unit fields and 9 sensor fields make 31.
    ASSERT_EQ(row.size(), 31);
    // A key is the 14-digit stamp followed by 11 more digits. Those cannot be predicted here, so
    // the expected row below copies the key from the row itself.
    EXPECT_EQ(row[0].size(), 25);
    EXPECT_TRUE(row[0].startsWith(QStringLiteral("20150130142501")));
    EXPECT_TRUE(row[0].contains(QRegularExpression(QStringLiteral("^[0-9]{25}$"))));
    QStringList expected{row[0], "2015/01/30", "14:25:01", "03"};
    expected += kUnitStateNormal;
    expected += QStringList{"1", "1", "Inlet", "0253", "0400", "0350", "0100", "1", "2"};
    EXPECT_EQ(row, expected);
}

TEST_F(LogStoreTest, UnitInMaintenanceLogsFixedLiveValuesForItselfAndEachFan)
{
    // One flag on the unit switches both the unit row and the rows of its fans to the maintenance
    // form; the fan record itself is left unchanged.
    g_FanUnit(0, 2).MaintenanceStatus = QStringLiteral("1");
    database.toCreateFanUnitLog(0, 2);
    database.toCreateFanLog(0, 2, 4);

    const QList<QStringList> units = tableRows(QStringLiteral("tb_FanUnitLogGroup01"));
    ASSERT_EQ(units.size(), 1);
    QStringList expected{units[0][0], "2015/01/30", "14:25:01", "03"};
    expected += kUnitStateMaintenance;
    // The sensor's control flag and location survive maintenance. CFM control and the four
    // temperatures turn into "-", the status into "#" and the reading status into "0".
    expected += QStringList{"1", "-", "Inlet", "-", "-", "-", "-", "#", "0"};
    EXPECT_EQ(units[0], expected);

    const QList<QStringList> fans = tableRows(QStringLiteral("tb_FanLogGroup01"));
    ASSERT_EQ(fans.size(), 1);
    QStringList expectedFan{fans[0][0], "2015/01/30", "14:25:01", "03", "05"};
    expectedFan += kUnitStateMaintenance;
    // The fan's connection, status, on/off state and speed are replaced by fixed values, but its
    // log interval "300" is configuration and is logged as it is.
    expectedFan += QStringList{"#", "0", "0", "0", "300"};
    EXPECT_EQ(fans[0], expectedFan);
}

TEST_F(LogStoreTest, AnyMaintenanceValueButZeroChoosesTheMaintenanceForm)
{
    g_FanUnit(0, 2).MaintenanceStatus = QStringLiteral("-");
    database.toCreateFanLog(0, 2, 4);
    const QList<QStringList> fans = tableRows(QStringLiteral("tb_FanLogGroup01"));
    ASSERT_EQ(fans.size(), 1);
    QStringList expected{fans[0][0], "2015/01/30", "14:25:01", "03", "05"};
    QStringList state = kUnitStateMaintenance;
    // The flag is logged as stored, so index 16 shows "-" here and not the "1" of the shared list.
    state[16] = QStringLiteral("-");
    expected += state;
    expected += QStringList{"#", "0", "0", "0", "300"};
    EXPECT_EQ(fans[0], expected);

    g_FanUnit(0, 2).MaintenanceStatus = QStringLiteral("0");
    // Without this second both rows would have the same Date and Time, and the random part of the
    // key would decide which of them is after[1].
    clock.advanceMs(1000);
    database.toCreateFanLog(0, 2, 4);
    const QList<QStringList> after = tableRows(QStringLiteral("tb_FanLogGroup01"));
    ASSERT_EQ(after.size(), 2);
    QStringList expectedNormal{after[1][0], "2015/01/30", "14:25:02", "03", "05"};
    expectedNormal += kUnitStateNormal;
    expectedNormal += QStringList{"1", "1", "1", "3", "300"};
    EXPECT_EQ(after[1], expectedNormal);
}

// The rising-alert threshold is logged only for a sensor that is on and reading.
struct AlertCase {
    const char *control;
    const char *status;
    const char *logged;
};

// GoogleTest finds this function through the namespace of the argument and uses it in failure
// messages; otherwise it would print the raw bytes of the struct.
void PrintTo(const AlertCase &c, std::ostream *os)
{
    *os << "control " << c.control << ", status " << c.status;
}

class TempAlertTest : public LogStoreTest, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(TempAlertTest, LogsTheAlertOnlyForAnActiveReadingSensor)
{
    // These assignments overwrite the "1" values set by fillUnit, so everything except the two
    // switches is the same in each case.
    g_Sensor(0, 2, 0).SensorControl = QLatin1String(GetParam().control);
    g_Sensor(0, 2, 0).SensorStatus = QLatin1String(GetParam().status);
    database.toCreateFanUnitLog(0, 2);
    const QList<QStringList> rows = tableRows(QStringLiteral("tb_FanUnitLogGroup01"));
    ASSERT_EQ(rows.size(), 1);
    // Index 27 is the alert: 4 leading fields and 18 unit fields put the sensor at 22, and the
    // alert is its sixth field.
    EXPECT_EQ(rows[0][27], QLatin1String(GetParam().logged));
    // Reading, alarm and low values are logged as they are.
    EXPECT_EQ(rows[0].mid(25, 2), (QStringList{"0253", "0400"}));
    EXPECT_EQ(rows[0][28], QStringLiteral("0100"));
}

// A status of "#" still counts as reading and logs "0350". A "0" in either switch, or "-" in both,
// logs "-" instead.
INSTANTIATE_TEST_SUITE_P(Sensors, TempAlertTest,
                         ::testing::Values(AlertCase{"1", "1", "0350"}, AlertCase{"1", "#", "0350"},
                                           AlertCase{"1", "0", "-"}, AlertCase{"0", "1", "-"},
                                           AlertCase{"-", "-", "-"}),
                         [](const ::testing::TestParamInfo<AlertCase> &info) {
                             // Test names may hold only letters, digits and underscores, so "-"
                             // and "#" are spelled out: control "1" with status "#" becomes
                             // Control1StatusHash.
                             const auto digit = [](const char *text) {
                                 const std::string value(text);
                                 return value == "-" ? std::string("Dash") : value == "#" ? std::string("Hash") : value;
                             };
                             return "Control" + digit(info.param.control) + "Status" + digit(info.param.status);
                         });

TEST_F(LogStoreTest, EventRecordsStoreTheirFirstFourFieldsAndFewerFail)
{
    const QChar rs = kRecordSeparator;
    // Quotes and a backslash would break or change a statement built by pasting text together. The
    // row must hold them exactly as given.
    const QString description = QStringLiteral("[ admin ] : it's C:\\KWX \"quoted\"");
    database.toCreateDeviceEvent(1, QStringLiteral("Setup") + rs + description + rs + "1" + rs + "-");
    clock.advanceMs(1000);
    // The fifth field is dropped without an error, since only the first four have a column. This
    // call runs a second later, so its row says 14:25:02.
    database.toCreateSystemEvent(QStringLiteral("User") + rs + "D" + rs + "1" + rs + "-" + rs + "ignored");

    const QList<QStringList> device = tableRows(QStringLiteral("tb_EventIPDGroup02"));
    ASSERT_EQ(device.size(), 1);
    EXPECT_EQ(device[0].mid(1), (QStringList{"2015/01/30", "14:25:01", "Setup", description, "1", "-"}));
    const QList<QStringList> system = tableRows(QStringLiteral("tb_SystemEvent"));
    ASSERT_EQ(system.size(), 1);
    EXPECT_EQ(system[0].mid(1), (QStringList{"2015/01/30", "14:25:02", "User", "D", "1", "-"}));

    // Three fields are one too few. The error has to be the out-of-range one, and the count below
    // shows that no partial row was left behind.
    try {
        database.toCreateSystemEvent(QStringLiteral("User") + rs + "D" + rs + "1");
        ADD_FAILURE() << "a record of three fields was stored";
    } catch (const KwxError &error) {
        EXPECT_EQ(error.number(), kErrorSubscriptOutOfRange);
    }
    EXPECT_EQ(count(QStringLiteral("tb_SystemEvent")), 1);
    EXPECT_TRUE(errorLines().isEmpty()); // the store raises, the caller logs
}

TEST_F(LogStoreTest, ShortEventRecordFailsAfterTheTrim)
{
    HistoryFill fill;
    fill.table = QStringLiteral("tb_EventIPDGroup01");
    fill.rows = 2001;
    fill.first = QDateTime(QDate(2015, 1, 1), QTime(0, 0, 0));
    ASSERT_EQ(test::fillHistory(pg, fill), 2001);
    // The scope is trimmed from 2001 to 2000 before the record is split, and the failure does not
    // undo the trim. The row of 00:00 is gone, and 00:10 is now the oldest.
    EXPECT_THROW(database.toCreateDeviceEvent(0, QStringLiteral("only one field")), KwxError);
    EXPECT_EQ(count(fill.table), 2000);
    EXPECT_EQ(oldest(fill.table, QStringLiteral("TRUE")), QStringLiteral("2015/01/01 00:10:00"));
}

TEST_F(LogStoreTest, TableFollowsTheGroupRecordAndBadIndexesFailBeforeAnyRow)
{
    g_IPDGroup(4).GroupLevel = QStringLiteral("-");
    // The literals are split after each \x1E because a hex escape takes in every hex digit that
    // follows: "\x1Eb" would be read as one larger escape instead of a separator and the letter b.
    EXPECT_THROW(database.toCreateDeviceEvent(4, QStringLiteral("a\x1E" "b\x1E" "1\x1E" "-")), KwxError);
    g_IPDGroup(4).GroupLevel = QStringLiteral("07"); // not the level of its slot
    EXPECT_THROW(database.toCreateDeviceEvent(4, QStringLiteral("a\x1E" "b\x1E" "1\x1E" "-")), KwxError);
    g_IPDGroup(4).GroupLevel = QStringLiteral("5"); // "00" + "5", last two characters
    // SetUp does not empty this table, so it is done here before the count of exactly one row.
    pg.exec(QStringLiteral("DELETE FROM \"tb_EventIPDGroup05\""));
    database.toCreateDeviceEvent(4, QStringLiteral("a\x1E" "b\x1E" "1\x1E" "-"));
    EXPECT_EQ(count(QStringLiteral("tb_EventIPDGroup05")), 1);
    EXPECT_EQ(count(QStringLiteral("tb_EventIPDGroup07")), 0);

    // Each call has one index out of range: group 30, unit 16, fan 9 and group -1. The stored
    // functions let one loop check that they raise the same error number.
    for (const auto &write : std::initializer_list<std::function<void()>>{
             [&] { database.toCreateFanUnitLog(30, 0); }, [&] { database.toCreateFanUnitLog(0, 16); },
             [&] { database.toCreateFanLog(0, 2, 9); }, [&] { database.toCreateDeviceEvent(-1, QString()); }}) {
        try {
            write();
            ADD_FAILURE() << "no failure";
        } catch (const KwxError &error) {
            EXPECT_EQ(error.number(), kErrorSubscriptOutOfRange);
        }
    }
    EXPECT_EQ(count(QStringLiteral("tb_FanUnitLogGroup01")), 0);
    EXPECT_EQ(count(QStringLiteral("tb_FanLogGroup01")), 0);
}

TEST_F(LogStoreTest, TakenKeyIsReplacedByOneWithTheSameStamp)
{
    platform::seedRandom(20150130);
    // This rebuilds the store's first key candidate for this seed and second: the stamp, then the
    // random digits, filled up with zeros on the right to 25 characters.
    const QString taken = (QStringLiteral("20150130142501") + randomNumbersText(3)).leftJustified(25, QLatin1Char('0'));
    pg.exec(QStringLiteral("INSERT INTO \"tb_SystemEvent\" VALUES (?, '2015/01/30', '14:25:01', 'x', 'x', '1', '-')"),
            {taken});
    // Seeding again with the same number makes the store draw the same digits, so its first
    // candidate meets the row just inserted and it has to find another key.
    platform::seedRandom(20150130);
    database.toCreateSystemEvent(QStringLiteral("a\x1E" "b\x1E" "1\x1E" "-"));
    const QList<QStringList> keys = pg.rows(QStringLiteral("SELECT \"Idx\" FROM \"tb_SystemEvent\" WHERE \"Event\"='a'"));
    ASSERT_EQ(keys.size(), 1);
    EXPECT_NE(keys[0][0], taken);
    EXPECT_TRUE(keys[0][0].startsWith(QStringLiteral("20150130142501")));

    // Many rows in one second all get keys of their own.
    for (int i = 0; i < 50; ++i)
        database.toCreateSystemEvent(QStringLiteral("b\x1E" "b\x1E" "1\x1E" "-"));
    // The row with the taken key, the row "a" and 50 rows "b" make 52. The clock did not move, so
    // all of them share one stamp.
    EXPECT_EQ(count(QStringLiteral("tb_SystemEvent")), 52);
}

// Scope size before one write of unit "03"'s log, and what remains.
struct RetentionCase {
    int before;
    int deleted;
};

void PrintTo(const RetentionCase &c, std::ostream *os)
{
    *os << c.before << " rows before";
}

class RetentionTest : public LogStoreTest, public ::testing::WithParamInterface<RetentionCase> {};

TEST_P(RetentionTest, KeepsTheNewest2000AndTheNewRowAndLeavesOtherUnitsAlone)
{
    const QString table = QStringLiteral("tb_FanUnitLogGroup01");
    const HistoryFill fill = unitLogScope(QStringLiteral("03"), GetParam().before);
    ASSERT_EQ(test::fillHistory(pg, fill), GetParam().before);
    // Unit "04" holds more rows than the limit, yet a write for unit "03" must leave all 2100: the
    // limit applies to each scope, not to the table.
    ASSERT_EQ(test::fillHistory(pg, unitLogScope(QStringLiteral("04"), 2100)), 2100);

    database.toCreateFanUnitLog(0, 2);

    const QString scope = QStringLiteral("\"FanUnitLevel\"='03'");
    // Trimming comes before the insert, so a full scope ends at 2001. With 2500 rows before, 500
    // are deleted and one is added.
    EXPECT_EQ(count(table, scope), GetParam().before - GetParam().deleted + 1);
    // The oldest remaining row is the first one not deleted.
    const QDateTime oldestKept = GetParam().before == 0 ? kInstant : fill.first.addSecs(600LL * GetParam().deleted);
    // For 2500 rows, 500 deleted steps of ten minutes move the oldest row to 2015/01/04 11:20:00.
    // For an empty scope the new row itself is the oldest.
    EXPECT_EQ(oldest(table, scope), oldestKept.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")));
    EXPECT_EQ(count(table, QStringLiteral("\"FanUnitLevel\"='04'")), 2100);
    EXPECT_EQ(count(table, scope + QStringLiteral(" AND \"Date\"='2015/01/30'")), 1);
}

// The sizes surround the limit: 2000 rows are still left alone, 2001 is the first size that loses
// a row, and 2500 shows that one write clears a larger excess at once.
INSTANTIATE_TEST_SUITE_P(Sizes, RetentionTest,
                         ::testing::Values(RetentionCase{0, 0}, RetentionCase{2000, 0}, RetentionCase{2001, 1},
                                           RetentionCase{2500, 500}),
                         [](const ::testing::TestParamInfo<RetentionCase> &info) {
                             return "Before" + std::to_string(info.param.before);
                         });

// A slow machine (a small box, a cold disk) may take longer for the
// statements that read a whole history table than the service gives its
// ordinary statements (5 s): the count of the table and the trim of a full
// scope have a longer bound, and the row is written.
struct SlowStatementCase {
    const char *name;
    const char *fragment;  // of the statement the server is slow for
};

void PrintTo(const SlowStatementCase &c, std::ostream *os)
{
    *os << c.name;
}

class SlowHistoryStatementTest : public LogStoreTest, public ::testing::WithParamInterface<SlowStatementCase> {};

TEST_P(SlowHistoryStatementTest, AWriteWhoseTableTakesLongerThanTheOrdinaryBoundIsStillMade)
{
    const QString table = QStringLiteral("tb_FanUnitLogGroup01");
    ASSERT_EQ(test::fillHistory(pg, unitLogScope(QStringLiteral("03"), 2001)), 2001);
    // Six seconds is longer than the ordinary bound of five, so a statement still using that bound
    // would fail the write.
    slowDownStatements(table, QLatin1String(GetParam().fragment), 6);

    EXPECT_NO_THROW(database.toCreateFanUnitLog(0, 2));
    // The delay has to end before the checks, because count() also sends a "COUNT(" statement on
    // this table.
    releaseStatements();

    const QString scope = QStringLiteral("\"FanUnitLevel\"='03'");
    EXPECT_EQ(count(table, scope), 2001);
    EXPECT_EQ(count(table, scope + QStringLiteral(" AND \"Date\"='2015/01/30'")), 1);
    EXPECT_EQ(errorLines(), QStringList());
}

// The fragments pick statements by their text: "COUNT(" matches the count and "LIMIT CAST(" the
// trim. Rewording either statement in the store means changing the fragment here too.
INSTANTIATE_TEST_SUITE_P(Statements, SlowHistoryStatementTest,
                         ::testing::Values(SlowStatementCase{"Count", "COUNT("}, SlowStatementCase{"Trim", "LIMIT CAST("}),
                         [](const ::testing::TestParamInfo<SlowStatementCase> &info) { return std::string(info.param.name); });

TEST_F(LogStoreTest, OldestGoFirstByDateAndTimeEvenWhenKeysRunAgainstTime)
{
    const QString table = QStringLiteral("tb_FanLogGroup01");
    HistoryFill fill;
    fill.table = table;
    fill.fixed = {{QStringLiteral("FanUnitLevel"), QStringLiteral("03")}, {QStringLiteral("FanLevel"), QStringLiteral("05")}};
    fill.rows = 2003;
    fill.first = QDateTime(QDate(2015, 1, 1), QTime(0, 0, 0));
    // Keys fall while time rises, so a trim that trusted key order would remove the newest rows
    // instead of the oldest.
    fill.keysAgainstTime = true;
    ASSERT_EQ(test::fillHistory(pg, fill), 2003);
    // Fan "06" of the same unit is another scope.
    HistoryFill sibling = fill;
    // The sibling starts as a copy, so it needs its own level, key direction and tag. Its keys
    // then differ from those of fan "05" in the same table.
    sibling.fixed[QStringLiteral("FanLevel")] = QStringLiteral("06");
    sibling.keysAgainstTime = false;
    sibling.keyTag = QStringLiteral("0306");
    ASSERT_EQ(test::fillHistory(pg, sibling), 2003);

    database.toCreateFanLog(0, 2, 4);

    const QString scope = QStringLiteral("\"FanUnitLevel\"='03' AND \"FanLevel\"='05'");
    // Of 2003 rows three are trimmed and one is added. The rows of 00:00, 00:10 and 00:20 go,
    // which leaves 00:30 as the oldest.
    EXPECT_EQ(count(table, scope), 2001);
    EXPECT_EQ(oldest(table, scope), QStringLiteral("2015/01/01 00:30:00"));
    // The smallest keys belong to the newest filled rows and stay.
    EXPECT_EQ(count(table, scope + QStringLiteral(" AND \"Idx\" = 'Z' || lpad('1', 24, '0')")), 1);
    EXPECT_EQ(count(table, QStringLiteral("\"FanLevel\"='06'")), 2003);
    const auto counted =
        database.historyScopeCounts().find(table, {QStringLiteral("03"), QStringLiteral("05")}, clock.monotonicMs());
    // The assertion stops the test when no count is remembered, because the next line reads
    // through the optional.
    ASSERT_TRUE(counted.has_value());
    EXPECT_FALSE(counted->keyOrdered);
}

TEST_F(LogStoreTest, RepeatedWritesHoldTheBoundAndRowsRemovedByOthersAreSeenAtTheNextCount)
{
    const QString table = QStringLiteral("tb_FanUnitLogGroup01");
    const QString scope = QStringLiteral("\"FanUnitLevel\"='03'");
    HistoryFill fill;
    fill.table = table;
    fill.fixed = {{QStringLiteral("FanUnitLevel"), QStringLiteral("03")}};
    fill.rows = 2001;
    fill.first = QDateTime(QDate(2015, 1, 1), QTime(0, 0, 0));
    ASSERT_EQ(test::fillHistory(pg, fill), 2001);

    // Every write finds 2001 rows, removes one and adds one, so the size holds steady while the
    // oldest row moves on by ten minutes, from 00:00 to 00:50 after five writes.
    for (int i = 0; i < 5; ++i) {
        clock.advanceMs(1000);
        database.toCreateFanUnitLog(0, 2);
        EXPECT_EQ(count(table, scope), 2001);
    }
    EXPECT_EQ(oldest(table, scope), QStringLiteral("2015/01/01 00:50:00"));
    // Keys made as the service makes them let the trim go by key order.
    const auto counted = database.historyScopeCounts().find(table, {QStringLiteral("03")}, clock.monotonicMs());
    ASSERT_TRUE(counted.has_value());
    EXPECT_TRUE(counted->keyOrdered);
    EXPECT_EQ(counted->rows, 2001);

    // Someone else removes 100 rows (1901 left). Until the counts are taken
    // again the remembered 2001 still rule: the write trims one row and adds
    // one. Once they are counted again, nothing is trimmed below 2000.
    pg.exec(QStringLiteral("DELETE FROM \"%1\" WHERE \"Idx\" IN (SELECT \"Idx\" FROM \"%1\" WHERE %2 "
                           "ORDER BY \"Idx\" LIMIT 100)")
                .arg(table, scope));
    clock.advanceMs(1000);
    database.toCreateFanUnitLog(0, 2);
    EXPECT_EQ(count(table, scope), 1901);
    // One millisecond past the maximum age makes the store count again. It finds 1901 rows, trims
    // nothing and adds one, which gives 1902.
    clock.advanceMs(HistoryScopeCounts::kDefaultMaxAgeMs + 1);
    database.toCreateFanUnitLog(0, 2);
    EXPECT_EQ(count(table, scope), 1902);
}

TEST_F(LogStoreTest, ConnectionOpenedAgainCountsAgain)
{
    // While the component was closed the scope lost rows; the first write
    // after it is opened again must not trim the scope below 2000.
    const QString table = QStringLiteral("tb_FanUnitLogGroup01");
    const QString scope = QStringLiteral("\"FanUnitLevel\"='03'");
    HistoryFill fill;
    fill.table = table;
    fill.fixed = {{QStringLiteral("FanUnitLevel"), QStringLiteral("03")}};
    fill.rows = 2001;
    fill.first = QDateTime(QDate(2015, 1, 1), QTime(0, 0, 0));
    ASSERT_EQ(test::fillHistory(pg, fill), 2001);
    database.toCreateFanUnitLog(0, 2);
    ASSERT_EQ(count(table, scope), 2001);

    database.toCloseConn();
    pg.exec(QStringLiteral("DELETE FROM \"%1\" WHERE \"Idx\" IN (SELECT \"Idx\" FROM \"%1\" WHERE %2 "
                           "ORDER BY \"Idx\" LIMIT 100)")
                .arg(table, scope));
    pg.open(database);
    // One second is too short for the remembered count to expire, so only closing and reopening
    // can have cleared it. A stale 2001 would trim one row and end at 1901 instead of 1902.
    clock.advanceMs(1000);
    database.toCreateFanUnitLog(0, 2);
    EXPECT_EQ(count(table, scope), 1902);
}

TEST_F(LogStoreTest, CountsFollowRowsWrittenThroughAnotherComponentAfterAFailure)
{
    // A failing write forgets the counts of its table, so the next write
    // counts again and sees every row.
    const QString table = QStringLiteral("tb_EventIPDGroup01");
    HistoryFill fill;
    fill.table = table;
    fill.rows = 1999;
    fill.first = QDateTime(QDate(2015, 1, 1), QTime(0, 0, 0));
    ASSERT_EQ(test::fillHistory(pg, fill), 1999);
    const QString event = QStringLiteral("a\x1E" "b\x1E" "1\x1E" "-");
    database.toCreateDeviceEvent(0, event); // counted: 1999, now 2000
    HistoryFill more = fill;
    more.rows = 10;
    // The first fill ends on 2015/01/14, so these rows are newer than it and the later trim takes
    // its ten rows from the first fill.
    more.first = QDateTime(QDate(2015, 1, 20), QTime(0, 0, 0));
    more.keyTag = QStringLiteral("9");
    ASSERT_EQ(test::fillHistory(pg, more), 10);
    // The store still remembers 2000 rows here and trims nothing before the short record fails.
    // What matters is that the failure drops the count.
    EXPECT_THROW(database.toCreateDeviceEvent(0, QStringLiteral("short")), KwxError);
    clock.advanceMs(1000);
    database.toCreateDeviceEvent(0, event);
    // The new count finds 2010 rows, trims ten and adds one. With the old count of 2000 nothing
    // would be trimmed and 2011 rows would remain.
    EXPECT_EQ(count(table), 2001);
}

} // namespace
} // namespace kwx
