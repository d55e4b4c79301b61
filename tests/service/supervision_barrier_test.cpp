// The lock-step barrier of the group links, the connection slots and the
// start of a group: list moves, re-arming in report order, stop and restart
// reports, refused and failed starts, and the watch on a stalled cycle.
#include "common/ErrorLog.h"
#include "service/SupervisionFixture.h"

#include "common/KwxError.h"

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::SupervisionTest;

// Drives the barrier by hand: the tests call the report handler themselves and then look at the
// three lists, where a group is idle (dead), awaited (process) or has reported (alive), and at the
// link timers.
class BarrierTest : public SupervisionTest {
protected:
    // Groups 4, 7 and 9 running, every link timer off (as after a tick).
    void startThree()
    {
        for (int g : {4, 7, 9})
            start(g);
        // With the timers off no link reports by itself, and a timer found active later must have
        // been armed by the supervision.
        for (int g : {4, 7, 9})
            links[g]->toControlMT(false);
    }
};

TEST_F(BarrierTest, EveryReportingLinkIsReArmedOnceInReportOrderAfterTheLastReport)
{
    startThree();
    supervision.EventTimerCompleted(9, 0);
    supervision.EventTimerCompleted(4, 0);
    // Two of the three have reported, so only group 7 is still awaited.
    EXPECT_EQ(supervision.lbx_IPDProcess(), numbers({7}));
    EXPECT_EQ(supervision.lbx_IPDAlive(), numbers({9, 4}));
    EXPECT_FALSE(links[9]->isTimerActive()) << "a link that reported waits for the others";

    supervision.EventTimerCompleted(7, 0);
    // The new cycle takes over the order of the reports, 9, 4, 7, and not the order of the
    // numbers.
    EXPECT_EQ(supervision.lbx_IPDProcess(), numbers({9, 4, 7}));
    EXPECT_TRUE(supervision.lbx_IPDAlive().isEmpty());
    for (int g : {4, 7, 9})
        EXPECT_TRUE(links[g]->isTimerActive()) << g;
    // Three of the 30 groups are running, which leaves 27 idle.
    EXPECT_EQ(supervision.lbx_IPDDead().size(), 27);
}

TEST_F(BarrierTest, AReportFromAGroupNotAwaitedIsLoggedAndChangesNothing)
{
    startThree();
    // Group 4 has now reported, but 7 and 9 keep the cycle open, so a second report from it is not
    // awaited.
    supervision.EventTimerCompleted(4, 0);
    const QStringList process = supervision.lbx_IPDProcess();
    const QStringList alive = supervision.lbx_IPDAlive();
    const QStringList dead = supervision.lbx_IPDDead();

    supervision.EventTimerCompleted(4, 0);   // reported already in this cycle
    supervision.EventTimerCompleted(12, 1);  // not running at all

    EXPECT_EQ(supervision.lbx_IPDProcess(), process);
    EXPECT_EQ(supervision.lbx_IPDAlive(), alive);
    EXPECT_EQ(supervision.lbx_IPDDead(), dead);
    // One line each: the same line, written and then counted.
    toFlushErrorLogRepeats();
    const QStringList lines = errorLines();
    // The log line carries no group number, so both refused reports give the same text: the first
    // is written, the second only counted until the flush.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("U_IPD_EventTimerCompleted, 0, "));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("toWriteErrorLog, 0, Repeated 1 more time from "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(": U_IPD_EventTimerCompleted, 0, "))) << lines[1].toStdString();
}

TEST_F(BarrierTest, TheLastAwaitedLinkReportingAStopLeavesTheCycleWithItsUnitsDeletedAndCleared)
{
    // Group IDs are one higher than the index: '10' is the group at index 9 and '08' the one at
    // index 7.
    insertUnit(QStringLiteral("10"), QStringLiteral("01"));
    insertUnit(QStringLiteral("10"), QStringLiteral("16"));
    insertUnit(QStringLiteral("08"), QStringLiteral("01"));
    insertFan(QStringLiteral("1001"), QStringLiteral("01"));
    insertSensor(QStringLiteral("1001"), QStringLiteral("01"), QStringLiteral("0250"));
    database.toGETFanUnit(9);
    database.toGETFanUnit(7);
    g_FanUnitPending(9, 0).Name = QStringLiteral("pending");
    startThree();

    supervision.EventTimerCompleted(7, 0);
    supervision.EventTimerCompleted(4, 0);
    // Status 1 reports a stop. As this is also the last report awaited, it has to complete the
    // cycle for 7 and 4 as well.
    supervision.EventTimerCompleted(9, 1);

    EXPECT_EQ(supervision.lbx_IPDDead().last(), QStringLiteral("9"));
    EXPECT_EQ(supervision.lbx_IPDProcess(), numbers({7, 4})) << "the others start the next cycle at once";
    EXPECT_TRUE(links[7]->isTimerActive());
    EXPECT_FALSE(links[9]->isTimerActive());
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_FanUnit\" WHERE \"GroupID\"='10'")), u"0");
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_Fan\"")), u"0");
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_Sensor\"")), u"0");
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_FanUnit\" WHERE \"GroupID\"='08'")), u"1")
        << "other groups keep their rows";
    // The units had the levels 01 and 16, which are the first and the last slot, 0 and 15.
    EXPECT_EQ(g_FanUnit(9, 0).FanUnitID, u"-");
    EXPECT_EQ(g_FanUnit(9, 15).FanUnitID, u"-");
    EXPECT_EQ(g_FanUnitPending(9, 0).Name, u"-");
    // Each yield entered while the stop was handled has been left again; a depth above zero would
    // hold up the closing of the service.
    EXPECT_EQ(yields.depth(), 0);
}

TEST_F(BarrierTest, ARestartPassesThroughIdleWithANewEchoTestAndTheCycleWaitsForIt)
{
    startThree();
    // Starting the three groups already asked for echoes; clearing the list leaves only the one
    // the restart causes.
    echoAsked.clear();
    supervision.EventTimerCompleted(4, 0);
    supervision.EventTimerCompleted(9, 0);
    // Status 2 asks for a restart. Group 7 becomes awaited again, so the cycle stays open although
    // all three have reported.
    supervision.EventTimerCompleted(7, 2);

    EXPECT_EQ(echoAsked, QStringList({QStringLiteral("127.0.0.1")}));
    EXPECT_EQ(supervision.lbx_IPDProcess(), numbers({7}));
    EXPECT_EQ(supervision.lbx_IPDAlive(), numbers({4, 9}));
    EXPECT_FALSE(supervision.lbx_IPDDead().contains(QStringLiteral("7")));
    EXPECT_TRUE(links[7]->isTimerActive()) << "started again";
    EXPECT_FALSE(links[4]->isTimerActive()) << "waits for the restarted link's next report";

    supervision.EventTimerCompleted(7, 0);
    // The fresh report of group 7 closes the cycle, and it comes last in the order.
    EXPECT_EQ(supervision.lbx_IPDProcess(), numbers({4, 9, 7}));
}

TEST_F(BarrierTest, StartingAGroupThatIsNotIdleFailsAndChangesNothing)
{
    startThree();
    echoAsked.clear();
    const QStringList process = supervision.lbx_IPDProcess();
    const QStringList dead = supervision.lbx_IPDDead();
    EXPECT_THROW(supervision.toConnectIPDGroup(7), KwxError);
    // The valid indexes end at 29, so 30 is the first one outside the range.
    EXPECT_THROW(supervision.toConnectIPDGroup(30), KwxError);
    EXPECT_EQ(supervision.lbx_IPDProcess(), process);
    EXPECT_EQ(supervision.lbx_IPDDead(), dead);
    // The refusal comes before the echo test, so no address was asked.
    EXPECT_TRUE(echoAsked.isEmpty());
}

TEST_F(BarrierTest, AStartThatFailsAfterTheListMovePutsTheGroupBackAmongTheIdle)
{
    startThree();
    links[12].reset();  // the start of the link itself fails
    EXPECT_THROW(start(12), KwxError);
    // The group had already left the idle list when its start failed, so the move must be undone
    // or it could not be started again.
    EXPECT_TRUE(supervision.lbx_IPDDead().contains(QStringLiteral("12")));
    EXPECT_EQ(supervision.lbx_IPDProcess(), numbers({4, 7, 9}));
}

TEST_F(BarrierTest, AGroupWithoutEchoStartsDisconnectedAndStillTakesPartInTheCycle)
{
    echoAnswers = false;
    start(3);
    // A missing echo affects only the connection state; the group is still awaited like any other.
    EXPECT_TRUE(links[3]->isDisconnected());
    EXPECT_EQ(supervision.lbx_IPDProcess(), numbers({3}));
    echoAnswers = true;
    start(5);
    EXPECT_FALSE(links[5]->isDisconnected());
}

TEST_F(BarrierTest, FourLinksAskingForASlotGetThreeUntilOneIsGivenBack)
{
    bool granted[4] = {false, false, false, false};
    for (int g = 0; g < 4; ++g)
        supervision.EventToQueue(g, granted[g]);
    EXPECT_TRUE(granted[0] && granted[1] && granted[2]);
    EXPECT_FALSE(granted[3]);
    // The refused request is not counted, so the number stays at the limit of three.
    EXPECT_EQ(g_QueueCount, 3);

    supervision.EventToQueueOut(1);
    // Giving back one slot lowers the count to two, so the fourth link gets its grant and the
    // count is three again.
    supervision.EventToQueue(3, granted[3]);
    EXPECT_TRUE(granted[3]);
    EXPECT_EQ(g_QueueCount, 3);
}

TEST_F(BarrierTest, ACycleThatWaitsMoreThanTenSecondsIsLoggedOnceNamingTheSilentGroups)
{
    startThree();
    supervision.startCycleWatch();
    // Group 7 has reported, so the warning must name only 4 and 9.
    supervision.EventTimerCompleted(7, 0);
    clock.advanceMs(GroupSupervision::kCycleWarningMs);
    supervision.checkCycle();
    EXPECT_TRUE(errorLines().isEmpty()) << "exactly 10 s is not yet a stall";

    // The limit itself still passes; one millisecond more makes it a stall.
    clock.advanceMs(1);
    supervision.checkCycle();
    clock.advanceMs(5000);
    // Five seconds later the same cycle still waits, but it must not be logged a second time.
    supervision.checkCycle();
    EXPECT_EQ(errorLines(), QStringList({QStringLiteral(
                                "U_IPD_EventTimerCompleted, 0, cycle waits more than 10 s for group index 4, 9")}));

    // The next cycle is watched afresh.
    supervision.EventTimerCompleted(4, 0);
    // This last report completes the cycle, and the time and the logged-once mark start anew.
    supervision.EventTimerCompleted(9, 0);
    clock.advanceMs(GroupSupervision::kCycleWarningMs + 1);
    supervision.checkCycle();
    EXPECT_EQ(errorLines().size(), 2);
}

TEST_F(BarrierTest, NothingIsReArmedOnceTheServiceIsClosing)
{
    startThree();
    // Set before the reports, so the last of them completes the cycle but must leave all the
    // timers off.
    g_isClosing = true;
    for (int g : {4, 7, 9})
        supervision.EventTimerCompleted(g, 0);
    for (int g : {4, 7, 9})
        EXPECT_FALSE(links[g]->isTimerActive()) << g;
}

} // namespace
} // namespace kwx
