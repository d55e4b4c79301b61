// Periodic log rows against the test cluster: which units and fans are due,
// the order of the rows within a tick, the stamp written before the row, a
// failing row or record ending the tick through the work timer, and records
// read afresh after each yield.
#include "common/DateTimeText.h"
#include "common/Records.h"
#include "context/YieldDepth.h"
#include "database/DeviceTablesFixture.h"
#include "service/LogTimer.h"
#include "service/WorkTimer.h"
#include "support/FakeClock.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace kwx {
namespace {

// Drives the periodic log by hand on a fake clock and reads back from the database which rows were
// written and in which order. SetUp empties the log tables and gives them triggers that copy every
// insert into one numbered table, so the order can be followed across tables. A test fills the
// global records through identify, stamped at this moment by default, and then calls tickAt, which
// sets the clock and runs the work timer once. A record is due when more seconds than its interval
// have passed: with interval 2, a tick at 09:00:02 writes nothing and one at 09:00:03 writes the
// row.
const QDateTime kStart(QDate(2015, 1, 30), QTime(9, 0, 0));

// Tables and triggers are prepared for groups 01 and 02, so tests can use the group indexes 0 and
// 1.
class LogTimerTest : public test::DeviceTablesTest {
protected:
    void SetUp() override
    {
        // Has to come first, because the statements below go through the base fixture's
        // connection.
        DeviceTablesTest::SetUp();
        for (int g = 1; g <= 2; ++g)
            for (const char *prefix : {"tb_FanUnitLogGroup", "tb_FanLogGroup"})
                pg.exec(QStringLiteral("DELETE FROM \"%1%2\"").arg(QLatin1String(prefix)).arg(g, 2, 10, QLatin1Char('0')));
        // Every log row in the order of its insert.
        pg.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS log_order (n serial, kind text, unit text, fan text, "
                               "\"Time\" text, status text)"));
        // The table may still be there from an earlier test, so it is emptied. The serial number
        // keeps counting after that, which does no harm because the tests use it for sorting and
        // never compare its value.
        pg.exec(QStringLiteral("TRUNCATE log_order"));
        // TG_TABLE_NAME is the table whose trigger fired, so one function serves both groups and
        // the row still tells them apart. A unit row has "-" in place of a fan.
        pg.exec(QStringLiteral(R"(CREATE OR REPLACE FUNCTION record_unit_log() RETURNS trigger AS $$
            BEGIN INSERT INTO log_order (kind, unit, fan, "Time", status)
              VALUES (TG_TABLE_NAME, NEW."FanUnitLevel", '-', NEW."Time", NEW."FanUnitStatus"); RETURN NEW; END $$
            LANGUAGE plpgsql)"));
        pg.exec(QStringLiteral(R"(CREATE OR REPLACE FUNCTION record_fan_log() RETURNS trigger AS $$
            BEGIN INSERT INTO log_order (kind, unit, fan, "Time", status)
              VALUES (TG_TABLE_NAME, NEW."FanUnitLevel", NEW."FanLevel", NEW."Time", NEW."Fan_FanStatus"); RETURN NEW; END $$
            LANGUAGE plpgsql)"));
        for (int g = 1; g <= 2; ++g) {
            const QString level = QStringLiteral("%1").arg(g, 2, 10, QLatin1Char('0'));
            for (const auto &[prefix, function] : {std::pair{"tb_FanUnitLogGroup", "record_unit_log"},
                                                   std::pair{"tb_FanLogGroup", "record_fan_log"}}) {
                const QString table = QLatin1String(prefix) + level;
                // CREATE TRIGGER fails when the name is taken on that table, so a trigger left by
                // an earlier test goes first. Trigger names belong to their table, so the four
                // tables can share one.
                pg.exec(QStringLiteral("DROP TRIGGER IF EXISTS log_order ON \"%1\"").arg(table));
                // The trigger runs within the inserting statement, so an insert that fails leaves
                // no row in log_order either.
                pg.exec(QStringLiteral("CREATE TRIGGER log_order AFTER INSERT ON \"%1\" FOR EACH ROW EXECUTE FUNCTION %2()")
                            .arg(table, QLatin1String(function)));
            }
        }
        clock.setNow(kStart);
    }

    // Group g connected, unit u identified with fans `fans` (0-based), every
    // record stamped at `stamp` with interval `interval` seconds.
    void identify(int g, int u, QList<int> fans, const QString &interval = QStringLiteral("2"),
                  const QDateTime &stamp = kStart)
    {
        T_IPDGroup &group = g_IPDGroup(g);
        group.GroupID = group.GroupLevel = twoDigitLevel(g);
        group.ConnStatus = QStringLiteral("1");
        T_FanUnit &unit = g_FanUnit(g, u);
        unit.GroupID = group.GroupID;
        unit.FanUnitLevel = twoDigitLevel(u);
        // IDs are joined from the levels: group index 0 and unit index 7 give unit "0108", and its
        // fan index 8 gets "010809".
        unit.FanUnitID = group.GroupID + unit.FanUnitLevel;
        unit.SearchStatus = QStringLiteral("0");
        unit.MaintenanceStatus = QStringLiteral("0");
        unit.FanUnitStatus = QStringLiteral("0");
        unit.LogInterval = interval;
        unit.LastLogTime = toFormatDateTime(stamp, 0);
        // Slots that are not listed keep what they held before, so a test that calls this again
        // for the same unit with other needs has to reset the records first.
        for (int f : fans) {
            T_Fan &fan = g_Fan(g, u, f);
            fan.FanLevel = twoDigitLevel(f);
            fan.FanID = unit.FanUnitID + fan.FanLevel;
            fan.FanUnitID = unit.FanUnitID;
            fan.FanStatus = QStringLiteral("0");
            fan.LogInterval = interval;
            fan.LastLogTime = toFormatDateTime(stamp, 0);
        }
    }

    static QString twoDigitLevel(int index) { return QStringLiteral("%1").arg(index + 1, 2, 10, QLatin1Char('0')); }

    // "table unit fan" of every row written, in insert order.
    QStringList rows()
    {
        QStringList written;
        for (const QStringList &row : pg.rows(QStringLiteral("SELECT kind, unit, fan FROM log_order ORDER BY n")))
            written.append(row.join(QLatin1Char(' ')));
        return written;
    }

    // The tick goes through the work timer and not straight to logTimer, so the busy flag and the
    // logging of failures take part in the test. The clock is set first because what is due
    // depends on it.
    void tickAt(const QDateTime &moment)
    {
        clock.setNow(moment);
        timer.tick();
    }

    test::FakeClock clock;
    YieldDepth yields;
    // Stands after yields because its initialiser uses it, and members are set up in the order
    // they are declared.
    LogTimer logTimer{database, yields};
    WorkTimer timer{QStringLiteral("tmr_Log_Timer"), 1000, [this] { logTimer.tmr_Log_Timer(); }};
};

TEST_F(LogTimerTest, RowsOfOneTickComeGroupByGroupUnitBeforeItsFansInOrder)
{
    // Group 02 is filled before group 01, unit 08 before unit 04 and the fans as 8, 2, 0, so the
    // sorted result cannot come from the order of the calls.
    identify(1, 0, {0});
    identify(0, 7, {8, 2, 0});
    identify(0, 3, {});
    tickAt(kStart.addSecs(3));
    EXPECT_EQ(rows(), (QStringList{"tb_FanUnitLogGroup01 04 -", "tb_FanUnitLogGroup01 08 -", "tb_FanLogGroup01 08 01",
                                   "tb_FanLogGroup01 08 03", "tb_FanLogGroup01 08 09", "tb_FanUnitLogGroup02 01 -",
                                   "tb_FanLogGroup02 01 01"}));
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join('\n').toStdString();
}

TEST_F(LogTimerTest, OnlyDueRecordsOfIdentifiedUnitsInConnectedGroupsAreLogged)
{
    struct Case {
        const char *name;
        // Runs after identify, so it alters one detail of a setup that would otherwise be due as a
        // whole.
        std::function<void()> change;
        int secondsAfterStamp;
        QStringList expected;
    };
    // The rows of a tick in which the unit and its two fans are all due.
    const QStringList both{"tb_FanUnitLogGroup01 01 -", "tb_FanLogGroup01 01 01", "tb_FanLogGroup01 01 02"};
    // The stamps moved later work out like this at second 3 with interval 2: a fan stamped at
    // second 2 has 1 second behind it and a unit stamped at second 1 has 2, so neither is due,
    // while the records stamped at 0 have 3 and are. A clock set back gives a negative elapsed
    // time, which is not due either.
    const QList<Case> cases{
        {"elapsed equal to the interval", [] {}, 2, {}},
        {"one second more", [] {}, 3, both},
        {"group starting", [] { g_IPDGroup(0).ConnStatus = QStringLiteral("#"); }, 3, {}},
        {"group disconnected", [] { g_IPDGroup(0).ConnStatus = QStringLiteral("0"); }, 3, {}},
        {"group not configured", [] { g_IPDGroup(0).ConnStatus = QStringLiteral("-"); }, 3, {}},
        {"unit still being identified", [] { g_FanUnit(0, 0).SearchStatus = QStringLiteral("1"); }, 3, {}},
        {"empty unit slot", [] { g_FanUnit(0, 0).FanUnitID = QStringLiteral("-"); }, 3, {}},
        {"unit not due, one fan due",
         [] { g_FanUnit(0, 0).LogInterval = QStringLiteral("600"); g_Fan(0, 0, 0).LogInterval = QStringLiteral("600"); }, 3,
         {"tb_FanLogGroup01 01 02"}},
        {"empty fan slot", [] { g_Fan(0, 0, 0).FanID = QStringLiteral("-"); }, 3,
         {"tb_FanUnitLogGroup01 01 -", "tb_FanLogGroup01 01 02"}},
        {"clock set back before the stamp", [] {}, -3600, {}},
        // Records of one tick with different stamps: each by its own.
        {"one fan stamped later",
         [] { g_Fan(0, 0, 0).LastLogTime = toFormatDateTime(kStart.addSecs(2), 0); }, 3,
         {"tb_FanUnitLogGroup01 01 -", "tb_FanLogGroup01 01 02"}},
        {"the unit stamped later",
         [] { g_FanUnit(0, 0).LastLogTime = toFormatDateTime(kStart.addSecs(1), 0); }, 3,
         {"tb_FanLogGroup01 01 01", "tb_FanLogGroup01 01 02"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pg.exec(QStringLiteral("TRUNCATE log_order"));
        // The records are global, and the case before has changed them and may have moved their
        // stamps, so all three kinds start again from reset.
        toResetIPDGroup(0);
        toResetFanUnit(0, 0);
        toResetFans(0, 0);
        identify(0, 0, {0, 1});
        c.change();
        tickAt(kStart.addSecs(c.secondsAfterStamp));
        EXPECT_EQ(rows(), c.expected);
    }
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join('\n').toStdString();
}

TEST_F(LogTimerTest, RecordsAreDueAgainAnIntervalAfterTheirStamp)
{
    identify(0, 0, {0}, QStringLiteral("2"));
    for (int second = 1; second <= 10; ++second)
        tickAt(kStart.addSecs(second));
    // Stamped at 3, 6 and 9: each row comes interval + 1 seconds after the
    // stamp before it.
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"Time\" FROM log_order WHERE fan = '-' ORDER BY n")),
              (QList<QStringList>{{"09:00:03"}, {"09:00:06"}, {"09:00:09"}}));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM log_order WHERE fan = '01'")), QStringLiteral("3"));
    // The stamp is the moment of the tick that wrote the row. At second 10 only 1 second has
    // passed since then, so the last tick of the loop leaves it alone.
    EXPECT_EQ(g_FanUnit(0, 0).LastLogTime, QStringLiteral("2015/01/30 09:00:09"));
    EXPECT_EQ(g_Fan(0, 0, 0).LastLogTime, QStringLiteral("2015/01/30 09:00:09"));
}

TEST_F(LogTimerTest, UnitInMaintenanceLogsItsMaintenanceForm)
{
    identify(0, 0, {0});
    g_FanUnit(0, 0).MaintenanceStatus = QStringLiteral("1");
    tickAt(kStart.addSecs(3));
    // Maintenance shows in the unit's row alone, as "#"; the fan's row keeps its own status "0".
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT kind, status FROM log_order ORDER BY n")),
              (QList<QStringList>{{"tb_FanUnitLogGroup01", "#"}, {"tb_FanLogGroup01", "0"}}));
}

TEST_F(LogTimerTest, FailingRowIsLoggedOnceAndNotTriedBeforeTheNextInterval)
{
    identify(0, 0, {0}, QStringLiteral("5"));
    // Unit 02 is due in the same tick, so a tick that carried on after the failure would show up
    // as a row of this unit.
    identify(0, 1, {}, QStringLiteral("5"));
    // The insert of unit 01's rows fails in the database.
    pg.exec(QStringLiteral("ALTER TABLE \"tb_FanUnitLogGroup01\" ADD CONSTRAINT no_unit_01 CHECK (\"FanUnitLevel\" <> '01')"));
    tickAt(kStart.addSecs(6));
    // With the constraint gone, the later ticks show when the timer tries again and not whether
    // the database would refuse once more.
    pg.exec(QStringLiteral("ALTER TABLE \"tb_FanUnitLogGroup01\" DROP CONSTRAINT no_unit_01"));

    // A flag left set by the failure would make the work timer skip every later tick.
    EXPECT_FALSE(timer.isBusy());
    const QStringList log = errorLines();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("tmr_Log_Timer, "))) << log[0].toStdString();
    // The failure ended the tick: nothing after the failing row was written.
    EXPECT_EQ(rows(), QStringList());
    // The stamp came before the row, so the failed unit waits a full
    // interval; the records the tick did not reach are written next tick.
    EXPECT_EQ(g_FanUnit(0, 0).LastLogTime, QStringLiteral("2015/01/30 09:00:06"));
    // Unit 01 was stamped at second 6 and has 1 second behind it. Its fan and unit 02 still carry
    // second 0, and 7 is more than 5.
    tickAt(kStart.addSecs(7));
    EXPECT_EQ(rows(), (QStringList{"tb_FanLogGroup01 01 01", "tb_FanUnitLogGroup01 02 -"}));
    tickAt(kStart.addSecs(12));
    // At second 12 unit 01 has 6 seconds behind it and is due. The fan and unit 02 were stamped at
    // 7, and 5 is not more than 5. The first two rows belong to the tick before, so they are
    // skipped.
    EXPECT_EQ(rows().mid(2), QStringList{"tb_FanUnitLogGroup01 01 -"});
}

TEST_F(LogTimerTest, UnreadableIntervalOrStampEndsTheTickWithOneLine)
{
    for (const auto &[field, value] : {std::pair{"LogInterval", "six"}, std::pair{"LastLogTime", "-"}}) {
        SCOPED_TRACE(field);
        pg.exec(QStringLiteral("TRUNCATE log_order"));
        // Writes both fields anew, so the second pass starts with a readable interval and spoils
        // the stamp alone.
        identify(0, 0, {});
        // This unit is readable and due. That it gets no row shows that the tick ends at the bad
        // record instead of passing over it.
        identify(0, 1, {});
        if (QLatin1String(field) == QLatin1String("LogInterval"))
            g_FanUnit(0, 0).LogInterval = QLatin1String(value);
        else
            g_FanUnit(0, 0).LastLogTime = QLatin1String(value);
        // The error lines of the first pass are still there in the second, so each pass counts
        // from where it began.
        const qsizetype before = errorLines().size();
        tickAt(kStart.addSecs(3));
        const QStringList log = errorLines().mid(before);
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].startsWith(QStringLiteral("tmr_Log_Timer, 13, Type mismatch"))) << log[0].toStdString();
        EXPECT_EQ(rows(), QStringList());
        EXPECT_FALSE(timer.isBusy());
    }
}

TEST_F(LogTimerTest, RecordsAreReadAfreshAfterEachYield)
{
    identify(0, 0, {0, 1});
    identify(0, 1, {0});
    identify(1, 0, {});
    // Runs inside the yield after the first row: group 01 disconnects.
    int depthSeen = -1;
    bool busySeen = false;
    // A timer of zero delay fires when events are next processed, which is inside tickAt. The
    // local variables it refers to are still alive then.
    QTimer::singleShot(0, [&] {
        depthSeen = yields.depth();
        busySeen = timer.isBusy();
        g_IPDGroup(0).ConnStatus = QStringLiteral("0");
    });
    tickAt(kStart.addSecs(3));
    EXPECT_EQ(depthSeen, 1);
    EXPECT_TRUE(busySeen);
    EXPECT_EQ(yields.depth(), 0);
    // The fans of unit 01 and the whole of unit 02 were due when the tick began, but their group
    // is disconnected by the time their turn comes. Group 02 is untouched and still gets its row.
    EXPECT_EQ(rows(), (QStringList{"tb_FanUnitLogGroup01 01 -", "tb_FanUnitLogGroup02 01 -"}));
}

} // namespace
} // namespace kwx
