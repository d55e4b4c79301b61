// Day extracts: one day of one scope as LogCSVLines, newest first, with the
// trailing empty element; failures leave the caller's list as it was.
#include "database/DeviceTablesFixture.h"
#include "database/Schema.h"
#include "support/FakeClock.h"
#include "support/HistoryFill.h"

namespace kwx {
namespace {

using test::DeviceTablesTest;
using test::HistoryFill;

// Clears the tables these tests read before each one runs, since the expected list sizes count
// every row of a day and a leftover row would shift them.
class DayExtractTest : public DeviceTablesTest {
protected:
    void SetUp() override
    {
        DeviceTablesTest::SetUp();
        for (const char *table : {"tb_FanUnitLogGroup01", "tb_FanLogGroup01", "tb_EventIPDGroup01",
                                  "tb_EventIPDGroup30", "tb_SystemEvent"})
            pg.exec(QStringLiteral("DELETE FROM \"%1\"").arg(QLatin1String(table)));
    }

    // The values go in by column position, so their order must follow the table's columns: key,
    // date, time, the fixed 'Setup', description, '1' and '-'. The table name is spliced into the
    // text because an identifier cannot be a bound parameter.
    void insertEvent(const QString &table, const QString &key, const QString &date, const QString &time,
                     const QString &description = QStringLiteral("D"))
    {
        pg.exec(QStringLiteral("INSERT INTO \"%1\" VALUES (?,?,?,'Setup',?,'1','-')").arg(table),
                {key, date, time, description});
    }

    // Put into a list before a call to tell the outcomes apart: a failed extract must leave
    // exactly this, while a successful one must replace it, even when the day has no rows.
    const QStringList untouched{QStringLiteral("previous content")};
};

// Builds the form a value has inside a line: K1 becomes ="K1". Quotes inside the value stay as
// they are, so an expected line shows them unescaped too.
QString cell(const QString &value)
{
    return QStringLiteral("=\"") + value + QLatin1Char('"');
}

// The three rows of the 30th go in out of time order, so the result K2, K3, K1 cannot come from
// insertion order. K4 at 00:00:00 on the 31st and K5 at 23:59:59 on the 29th sit right at the
// edges of the day and must stay out.
TEST_F(DayExtractTest, DayOfEventsComesNewestFirstWithOneEmptyElementLast)
{
    const QString table = QStringLiteral("tb_EventIPDGroup01");
    insertEvent(table, QStringLiteral("K1"), QStringLiteral("2015/01/30"), QStringLiteral("08:00:00"));
    insertEvent(table, QStringLiteral("K2"), QStringLiteral("2015/01/30"), QStringLiteral("14:25:01"),
                QStringLiteral("says \"hi\", twice"));
    insertEvent(table, QStringLiteral("K3"), QStringLiteral("2015/01/30"), QStringLiteral("09:30:00"));
    insertEvent(table, QStringLiteral("K4"), QStringLiteral("2015/01/31"), QStringLiteral("00:00:00"));
    insertEvent(table, QStringLiteral("K5"), QStringLiteral("2015/01/29"), QStringLiteral("23:59:59"));

    QStringList lines = untouched;
    // Group indexes count from zero: index 0 reads the table ending in 01.
    database.toGETDeviceEvent_Date(QStringLiteral("2015/01/30"), 0, lines);

    ASSERT_EQ(lines.size(), 4);
    // Nothing inside a value is escaped or doubled.
    EXPECT_EQ(lines[0], QStringList({cell("K2"), cell("2015/01/30"), cell("14:25:01"), cell("Setup"),
                                     cell("says \"hi\", twice"), cell("1"), cell("-")})
                            .join(QLatin1Char(',')));
    EXPECT_TRUE(lines[1].startsWith(cell("K3") + QLatin1Char(',')));
    EXPECT_TRUE(lines[2].startsWith(cell("K1") + QLatin1Char(',')));
    EXPECT_TRUE(lines[3].isEmpty());
    // isEmpty() also holds for a null QString, so this second check is what demands an empty
    // string that is not null.
    EXPECT_FALSE(lines[3].isNull());
    EXPECT_TRUE(errorLines().isEmpty());
}

TEST_F(DayExtractTest, LongestDescriptionComesBackWhole)
{
    // 5000 characters of three bytes each in UTF-8, far beyond any driver
    // buffer size.
    const QString description = QString(4999, QChar(0x20AC)) + QStringLiteral("E");
    // The description ends in a single E after 4999 equal characters, so a value cut short or
    // missing its tail cannot compare equal.
    insertEvent(QStringLiteral("tb_SystemEvent"), QStringLiteral("K1"), QStringLiteral("2015/01/30"),
                QStringLiteral("08:00:00"), description);
    QStringList lines;
    database.toGETSystemEvent_Date(QStringLiteral("2015/01/30"), lines);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringList({cell("K1"), cell("2015/01/30"), cell("08:00:00"), cell("Setup"), cell(description),
                                     cell("1"), cell("-")})
                            .join(QLatin1Char(',')));
}

// The date is matched as the text stored in the row, so 2015-01-30 finds nothing although it means
// the same day. Finding nothing is a success: the previous content gives way to one empty element.
TEST_F(DayExtractTest, DayWithoutRowsAndDatesInAnotherFormGiveOneEmptyElement)
{
    insertEvent(QStringLiteral("tb_SystemEvent"), QStringLiteral("K1"), QStringLiteral("2015/01/30"),
                QStringLiteral("08:00:00"));
    for (const char *date : {"2015/02/01", "2015-01-30", ""}) {
        QStringList lines = untouched;
        database.toGETSystemEvent_Date(QLatin1String(date), lines);
        // QString compares null and empty as equal, so this checks the count and the emptiness of
        // the element, not whether it is null.
        EXPECT_EQ(lines, QStringList{QString()}) << date;
    }
    QStringList lines;
    // The stored form of the date does find the row, one line plus the empty element, which shows
    // that the empty answers above came from the dates and not from an empty table.
    database.toGETSystemEvent_Date(QStringLiteral("2015/01/30"), lines);
    EXPECT_EQ(lines.size(), 2);
}

TEST_F(DayExtractTest, LogExtractsSelectTheScopeByTheIndexesAndCarryEveryColumn)
{
    // Thirty hourly rows from midnight: 00:00 to 23:00 on the 30th, then 00:00 to 05:00 on the
    // 31st. These give the newest times expected further down.
    HistoryFill unitFill;
    unitFill.first = QDateTime(QDate(2015, 1, 30), QTime(0, 0, 0));
    unitFill.stepSeconds = 3600;
    unitFill.rows = 30; // 24 on the 30th, 6 on the 31st
    // Unit 15 gets the same times in the same table as unit 16. An extract that ignored the unit
    // would return twice the lines.
    for (const char *unit : {"16", "15"}) {
        unitFill.table = QStringLiteral("tb_FanUnitLogGroup01");
        unitFill.fixed = {{QStringLiteral("FanUnitLevel"), QLatin1String(unit)}};
        unitFill.keyTag = QLatin1String(unit);
        ASSERT_EQ(test::fillHistory(pg, unitFill), 30);
    }
    // The copy keeps the start, step and row count, so the fan rows fall on the same hours. Table,
    // fixed columns and key tag are replaced.
    HistoryFill fanFill = unitFill;
    fanFill.table = QStringLiteral("tb_FanLogGroup01");
    for (const char *fan : {"09", "08"}) {
        fanFill.fixed = {{QStringLiteral("FanUnitLevel"), QStringLiteral("16")}, {QStringLiteral("FanLevel"), QLatin1String(fan)}};
        fanFill.keyTag = QStringLiteral("16") + QLatin1String(fan);
        ASSERT_EQ(test::fillHistory(pg, fanFill), 30);
    }

    QStringList units;
    // Unit index 15 stands for level "16", one higher than the index. The 24 rows of the 30th and
    // the empty element make 25.
    database.toGETFanUnitLog_Date(QStringLiteral("2015/01/30"), 0, 15, units);
    ASSERT_EQ(units.size(), 25);
    // Splitting at commas gives one piece per column only because no value here contains a comma;
    // the description of K2 in the first test would break it.
    const QStringList newest = units[0].split(QLatin1Char(','));
    ASSERT_EQ(newest.size(), 31);
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping
    // and would take the commas in the list as separators of macro arguments.
    EXPECT_EQ(newest.mid(1, 3), (QStringList{cell("2015/01/30"), cell("23:00:00"), cell("16")}));
    EXPECT_EQ(newest[30], cell("-"));
    // Entry 23 is the oldest row, the one at midnight, so the day includes its first second. Entry
    // 24 is the empty element.
    EXPECT_TRUE(units[23].contains(cell("00:00:00")));

    QStringList fans;
    // Unit index 15 and fan index 8 select levels "16" and "09"; fan "08" has rows at the same
    // times and must not appear. Six rows of the 31st and the empty element make 7.
    database.toGETFanLog_Date(QStringLiteral("2015/01/31"), 0, 15, 8, fans);
    ASSERT_EQ(fans.size(), 7);
    const QStringList fanCells = fans[0].split(QLatin1Char(','));
    ASSERT_EQ(fanCells.size(), 28);
    EXPECT_EQ(fanCells.mid(2, 3), (QStringList{cell("05:00:00"), cell("16"), cell("09")}));
    EXPECT_TRUE(errorLines().isEmpty());
}

// Checks both sides of the limit: exactly 10000 rows are returned whole, and one more makes the
// entire read fail instead of giving a shortened list.
TEST_F(DayExtractTest, TheTenThousandAndFirstRowFailsAndKeepsTheList)
{
    HistoryFill fill;
    fill.table = QStringLiteral("tb_EventIPDGroup30");
    fill.first = QDateTime(QDate(2015, 1, 30), QTime(0, 0, 0));
    // One second apart, 10000 rows run from 00:00:00 to 02:46:39, so all of them stay within the
    // one day.
    fill.stepSeconds = 1;
    fill.rows = 10000;
    ASSERT_EQ(test::fillHistory(pg, fill), 10000);

    QStringList lines;
    database.toGETDeviceEvent_Date(QStringLiteral("2015/01/30"), 29, lines);
    EXPECT_EQ(lines.size(), 10001);
    EXPECT_TRUE(errorLines().isEmpty());

    insertEvent(fill.table, QStringLiteral("extra"), QStringLiteral("2015/01/30"), QStringLiteral("23:59:59"));
    // The list still holds the 10001 entries of the successful read, so it is set back before the
    // call that must not touch it.
    lines = untouched;
    database.toGETDeviceEvent_Date(QStringLiteral("2015/01/30"), 29, lines);
    EXPECT_EQ(lines, untouched);
    const QStringList log = errorLines();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("toGETDeviceEvent_Date, 9, "))) << log[0].toStdString();
}

TEST_F(DayExtractTest, MissingTablesAreLoggedUnderEachExtractsName)
{
    // All four failing calls share one list, so a change made by any of them shows in the single
    // comparison below.
    QStringList lines = untouched;
    // Index 30 lies one past 29, which reaches the table ending in 30, and -1 in the next call
    // lies below the first. Both must end in a logged failure, not in a read of some other table.
    database.toGETFanUnitLog_Date(QStringLiteral("2015/01/30"), 30, 0, lines);
    database.toGETFanLog_Date(QStringLiteral("2015/01/30"), -1, 0, 0, lines);
    database.toGETDeviceEvent_Date(QStringLiteral("2015/01/30"), 30, lines);
    pg.exec(QStringLiteral("ALTER TABLE \"tb_SystemEvent\" RENAME TO \"tb_SystemEventAway\""));
    database.toGETSystemEvent_Date(QStringLiteral("2015/01/30"), lines);
    // The name is restored before any check, because a failed ASSERT leaves the test at once and
    // the table would stay renamed.
    pg.exec(QStringLiteral("ALTER TABLE \"tb_SystemEventAway\" RENAME TO \"tb_SystemEvent\""));
    EXPECT_EQ(lines, untouched);
    const QStringList log = errorLines();
    ASSERT_EQ(log.size(), 4);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("toGETFanUnitLog_Date, 9, ")));
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("toGETFanLog_Date, 9, ")));
    EXPECT_TRUE(log[2].startsWith(QStringLiteral("toGETDeviceEvent_Date, 9, ")));
    EXPECT_TRUE(log[3].startsWith(QStringLiteral("toGETSystemEvent_Date, "))) << log[3].toStdString();
}

TEST_F(DayExtractTest, RowsWrittenByTheStoreReadBackInTheirOwnDay)
{
    test::FakeClock clock(QDateTime(QDate(2015, 1, 30), QTime(14, 25, 1)));
    g_IPDGroup(0).GroupLevel = QStringLiteral("01");
    // The literals are split after each \x1E because a hex escape takes in every hex digit that
    // follows: \x1E directly before the 1 would be read as one longer escape.
    database.toCreateDeviceEvent(0, QStringLiteral("Master IP connection\x1E" "Group 01 connected\x1E" "1\x1E" "-"));
    // The second event is stamped 14:25:03, two seconds after the first, which fixes the order:
    // "lost" comes first and "connected" at 14:25:01 second.
    clock.advanceMs(2000);
    database.toCreateDeviceEvent(0, QStringLiteral("Master IP connection\x1E" "Group 01 lost\x1E" "1\x1E" "-"));
    QStringList lines;
    database.toGETDeviceEvent_Date(QStringLiteral("2015/01/30"), 0, lines);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(",=\"Group 01 lost\",=\"1\",=\"-\"")));
    EXPECT_TRUE(lines[1].contains(cell("14:25:01")));
}

TEST_F(DayExtractTest, ADayIsReadByItsDateWhateverTheKeysAndWhicheverComponentReads)
{
    // Three days of unit "03" and "04" rows with keys as the store makes
    // them; one store write counts the table. Then a row of the 30th whose
    // key carries another day arrives: it belongs to the 30th all the same,
    // for the component that counted the table and for a fresh one.
    HistoryFill fill;
    fill.table = QStringLiteral("tb_FanUnitLogGroup01");
    fill.first = QDateTime(QDate(2015, 1, 29), QTime(0, 5, 0));
    // One row every half hour from 00:05 gives 48 rows a day for each unit, so 144 rows cover the
    // 29th, 30th and 31st exactly.
    fill.stepSeconds = 1800;
    fill.rows = 144;
    for (const char *unit : {"03", "04"}) {
        fill.fixed = {{QStringLiteral("FanUnitLevel"), QLatin1String(unit)}};
        fill.keyTag = QLatin1String(unit);
        ASSERT_EQ(test::fillHistory(pg, fill), 144);
    }
    test::FakeClock clock(QDateTime(QDate(2015, 2, 2), QTime(12, 0, 0)));
    g_IPDGroup(0).GroupLevel = QStringLiteral("01");
    g_FanUnit(0, 2).FanUnitLevel = QStringLiteral("03");
    database.toCreateFanUnitLog(0, 2);

    const schema::Table &table = schema::fanUnitLogTable();
    QStringList row(table.columns.size(), QStringLiteral("-"));
    // The key begins with the 31st and is padded with zeros to 25 characters, while the date
    // column below says the 30th. A read that picked the day by the key would put this row in the
    // wrong one.
    row[0] = QStringLiteral("20150131235959123").leftJustified(25, QLatin1Char('0'));
    row[1] = QStringLiteral("2015/01/30");
    row[2] = QStringLiteral("23:59:59");
    row[3] = QStringLiteral("03");
    ASSERT_EQ(pg.exec(schema::insertRowStatement(table, fill.table), row), 1);

    // This component has written nothing to the table, unlike the one above, so comparing the two
    // shows whether the earlier store write changes what a read returns.
    U_Database fresh(pg.server());
    pg.open(fresh);
    // Besides the filled days, the list has the day of the store's own write and a date without
    // its leading zero; both components must agree on these too.
    for (const char *date : {"2015/01/29", "2015/01/30", "2015/01/31", "2015/02/02", "2015/1/30"}) {
        QStringList counted;
        QStringList uncounted;
        database.toGETFanUnitLog_Date(QLatin1String(date), 0, 2, counted);
        fresh.toGETFanUnitLog_Date(QLatin1String(date), 0, 2, uncounted);
        EXPECT_EQ(counted, uncounted) << date;
    }
    QStringList day;
    database.toGETFanUnitLog_Date(QStringLiteral("2015/01/30"), 0, 2, day);
    // 48 half-hourly rows, the inserted row and the empty element. The inserted row leads because
    // 23:59:59 is later than the last regular one at 23:35:00.
    ASSERT_EQ(day.size(), 50);
    EXPECT_TRUE(day[0].startsWith(cell(row[0]) + QLatin1Char(','))) << day[0].toStdString();
    QStringList next;
    database.toGETFanUnitLog_Date(QStringLiteral("2015/01/31"), 0, 2, next);
    // 48 rows and the empty element: the row whose key names the 31st is not counted here.
    EXPECT_EQ(next.size(), 49);
    EXPECT_TRUE(errorLines().isEmpty());
}

} // namespace
} // namespace kwx

namespace kwx {
namespace {

using test::DeviceTablesTest;
using test::HistoryFill;

// Does the same clearing for the tables ending in 02, which these tests reach with group index 1.
class WholeTableDayTest : public DeviceTablesTest {
protected:
    void SetUp() override
    {
        DeviceTablesTest::SetUp();
        for (const char *table : {"tb_FanUnitLogGroup02", "tb_FanLogGroup02", "tb_EventIPDGroup02"})
            pg.exec(QStringLiteral("DELETE FROM \"%1\"").arg(QLatin1String(table)));
    }
};

// Uses the single-slot extract as the yardstick: each of the 144 slots from one read of the table
// must equal what that extract gives for the same unit and fan, including the slots without rows.
TEST_F(WholeTableDayTest, DayOfATableIsSplitIntoTheSlotsTheSingleSlotExtractsGive)
{
    HistoryFill fill;
    fill.table = QStringLiteral("tb_FanLogGroup02");
    fill.first = QDateTime(QDate(2015, 1, 29), QTime(22, 0, 0));
    fill.stepSeconds = 1800;
    fill.rows = 8; // four on the 29th, four on the 30th
    // The levels cover the first slot, the last fan of a unit and a fan of the last unit. Unit "7"
    // has rows on the same day but lacks the second digit.
    for (const auto &[unit, fan] : {std::pair{"01", "01"}, std::pair{"01", "09"}, std::pair{"16", "05"}, std::pair{"7", "01"}}) {
        fill.fixed = {{QStringLiteral("FanUnitLevel"), QLatin1String(unit)}, {QStringLiteral("FanLevel"), QLatin1String(fan)}};
        fill.keyTag = QLatin1String(unit) + QLatin1String(fan);
        ASSERT_EQ(test::fillHistory(pg, fill), 8);
    }
    U_Database::DaySlots daySlots;
    ASSERT_TRUE(database.toGETFanLog_Day(QStringLiteral("2015/01/30"), 1, daySlots));
    ASSERT_EQ(daySlots.size(), 144);
    for (int unit = 0; unit < 16; ++unit) {
        for (int fan = 0; fan < 9; ++fan) {
            QStringList single;
            database.toGETFanLog_Date(QStringLiteral("2015/01/30"), 1, unit, fan, single);
            // Slots lie unit by unit with nine fans each: unit index 15 and fan index 4 give 15 *
            // 9 + 4 = 139, the slot of levels "16" and "05".
            const auto &slot = daySlots[unit * 9 + fan];
            // A slot can be without a value, so this must hold before the dereference below and
            // before those after the loops.
            ASSERT_TRUE(slot.has_value());
            EXPECT_EQ(*slot, single) << unit << " " << fan;
        }
    }
    EXPECT_EQ(daySlots[0]->size(), 5);
    EXPECT_EQ(daySlots[15 * 9 + 4]->size(), 5);
    // A level that is not two digits names no slot.
    qsizetype lines = 0;
    // One is taken off per slot for its empty element. Three fans with four rows on the 30th give
    // 12; the four rows of unit "7" would have made it 16.
    for (const auto &slot : daySlots)
        lines += slot->size() - 1;
    EXPECT_EQ(lines, 12);
    EXPECT_TRUE(errorLines().isEmpty());
}

// The limit counts per slot, not per table: the day has 20001 rows, yet only the slot with 10001
// is dropped, and the call still succeeds with the others filled.
TEST_F(WholeTableDayTest, SlotOverTenThousandLinesIsLeftOutAndLogged)
{
    HistoryFill fill;
    fill.table = QStringLiteral("tb_FanUnitLogGroup02");
    fill.first = QDateTime(QDate(2015, 1, 30), QTime(0, 0, 0));
    fill.stepSeconds = 1;
    fill.rows = 10001;
    fill.fixed = {{QStringLiteral("FanUnitLevel"), QStringLiteral("03")}};
    ASSERT_EQ(test::fillHistory(pg, fill), 10001);
    fill.rows = 10000;
    fill.fixed = {{QStringLiteral("FanUnitLevel"), QStringLiteral("04")}};
    fill.keyTag = QStringLiteral("4");
    ASSERT_EQ(test::fillHistory(pg, fill), 10000);

    U_Database::DaySlots daySlots;
    ASSERT_TRUE(database.toGETFanUnitLog_Day(QStringLiteral("2015/01/30"), 1, daySlots));
    ASSERT_EQ(daySlots.size(), 16);
    // A dropped slot has no value at all, which keeps it apart from a slot without rows: that one
    // holds a single empty element, as slot 0 does below.
    EXPECT_FALSE(daySlots[2].has_value());
    ASSERT_TRUE(daySlots[3].has_value());
    EXPECT_EQ(daySlots[3]->size(), 10001);
    EXPECT_EQ(daySlots[0], QStringList{QString()});
    const QStringList log = errorLines();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("toGETFanUnitLog_Day, 9, "))) << log[0].toStdString();
}

// The backup's read of a day on a slow machine (a full table, a cold disk)
// may take longer than the service gives its ordinary statements (5 s): it
// has a longer bound, and the day is read, not lost.
TEST_F(WholeTableDayTest, ADayReadThatTakesLongerThanTheOrdinaryBoundIsStillRead)
{
    HistoryFill fill;
    fill.table = QStringLiteral("tb_FanLogGroup02");
    fill.first = QDateTime(QDate(2015, 1, 30), QTime(8, 0, 0));
    fill.rows = 3;
    fill.fixed = {{QStringLiteral("FanUnitLevel"), QStringLiteral("02")}, {QStringLiteral("FanLevel"), QStringLiteral("04")}};
    ASSERT_EQ(test::fillHistory(pg, fill), 3);
    // Six seconds is just over the ordinary bound of 5 s, so a read held to that bound would be
    // cancelled here.
    slowDownStatements(fill.table, QStringLiteral("\"Idx\" DESC"), 6);

    U_Database::DaySlots daySlots;
    EXPECT_TRUE(database.toGETFanLog_Day(QStringLiteral("2015/01/30"), 1, daySlots));
    ASSERT_EQ(daySlots.size(), 144);
    // Unit "02" has index 1 and fan "04" index 3, hence slot 1 * 9 + 3 = 12. Its three rows and
    // the empty element make 4.
    ASSERT_TRUE(daySlots[9 + 3].has_value());
    EXPECT_EQ(daySlots[9 + 3]->size(), 4);
    EXPECT_EQ(errorLines(), QStringList());
}

TEST_F(WholeTableDayTest, FailedReadLeavesTheSlotsAndIsLogged)
{
    // A single filled slot stands in as previous content. Clearing, resizing or partly filling the
    // slots before the failure would show in the comparison below.
    U_Database::DaySlots daySlots{QStringList{QStringLiteral("untouched")}};
    pg.exec(QStringLiteral("ALTER TABLE \"tb_EventIPDGroup02\" RENAME TO \"moved_away\""));
    const bool read = database.toGETDeviceEvent_Day(QStringLiteral("2015/01/30"), 1, daySlots);
    // Renamed back before the first check, so that a failing one cannot leave the table away. The
    // result of the read is kept in a variable for that reason.
    pg.exec(QStringLiteral("ALTER TABLE \"moved_away\" RENAME TO \"tb_EventIPDGroup02\""));
    EXPECT_FALSE(read);
    EXPECT_EQ(daySlots, (U_Database::DaySlots{QStringList{QStringLiteral("untouched")}}));
    const QStringList log = errorLines();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("toGETDeviceEvent_Day, "))) << log[0].toStdString();
}

} // namespace
} // namespace kwx
