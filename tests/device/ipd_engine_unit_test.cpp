// The command engine of a verified group link, pass by pass.

#include "LinkHarness.h"

#include "common/HexNotation.h"
#include "common/KwxError.h"
#include "device/ReplyFrame.h"

#include <gtest/gtest.h>

namespace kwx::test {
namespace {

// Checks which queued entry a verified link sends in a pass, how long a command stays in flight
// and what the host is told about it. The fixture opens the link, runs one pass and clears the
// events; a test then queues entries per unit level, drives the link with tick() and plays the
// device by feeding reply frames into tcp. The priority list holds a level once per queued entry,
// the rotation holds it once, and the two take turns. One command is in flight at a time. The turn
// and the command in flight carry over between passes, so an extra tick() in a test shifts what
// follows.
class Engine : public ::testing::Test, public LinkHarness {
protected:
    void SetUp() override
    {
        startVerified();
        tick();
        // Drops the events of the opening and of the first pass, so the event lists a test
        // compares start empty.
        host.clearEvents();
        behaveLikeServiceCore();
    }

    // Answers the last frame sent with an acknowledge of its code's length.
    void answerLast()
    {
        // A frame must have been sent before, since last() needs a non-empty list.
        const QByteArray sent = tcp->written.last();
        // Bytes 3 and 4 of a sent frame are the level as two ASCII digits and byte 5 is the
        // command code. In 06 46 41 30 35 25 47 0D 0A they read "05" and 0x25, and the reply
        // repeats both.
        const quint8 code = quint8(sent.at(5));
        tcp->arrive(replyFrame(sent.mid(3, 2).constData(), code, acknowledgeLength(code)));
    }
    // Ticks until a frame goes out (at most `limit` ticks); the number of
    // ticks taken, or -1.
    int ticksUntilSent(int limit)
    {
        const qsizetype before = tcp->written.size();
        for (int i = 1; i <= limit; ++i) {
            tick();
            if (tcp->written.size() > before)
                return i;
        }
        return -1;
    }
    // The codes sent so far, oldest first, in hex without a prefix: 0x28 becomes "28".
    QStringList codes() const
    {
        QStringList all;
        for (int i = 0; i < tcp->written.size(); ++i)
            all << QString::number(sentCode(i), 16);
        return all;
    }
};

// Each pass is answered at once, so the next one is free to send. Priority sends 02, rotation 01,
// priority 02, rotation 01. By the fifth pass the priority order is empty and gives its turn to
// the rotation within the same pass, which is why 01 goes out twice running.
TEST_F(Engine, PriorityAndRotationTakeTurns)
{
    manage(1);
    link->toSETCmdList(1, entryOf("-", "0x25F01---", "0"));
    // Level 2 is not managed here; being searched is enough for its priority entries to be sent.
    link->toSETSearch(2, true);
    link->toSETProfileList(2, entryOf("-", "0x22F02---", "1"));
    link->toSETProfileList(2, entryOf("-", "0x24F02---", "1"));
    for (int i = 0; i < 5; ++i) {
        tick();
        answerLast();
    }
    EXPECT_EQ(sentLevels(), (QStringList{"02", "01", "02", "01", "01"}));
    EXPECT_EQ(host.finished.size(), 5);
}

// Unlike an empty priority order, one that still holds a level uses up its turn even if that level
// cannot be served. The first pass therefore sends nothing, although the rotation has an entry
// ready, and the second pass belongs to the rotation.
TEST_F(Engine, APassThatTakesNothingStillSwitchesTurns)
{
    manage(1);
    link->toSETCmdList(1, entryOf("-", "0x25F01---", "0"));
    link->toSETSearch(2, true);
    link->toSETMaintenance(2, true);
    link->toSETProfileList(2, entryOf("-", "0x22F02---", "1"));
    tick();  // priority pass: only a unit in maintenance
    EXPECT_TRUE(tcp->written.isEmpty());
    tick();
    EXPECT_EQ(sentLevels(), QStringList{"01"});
}

// Without a position an entry is appended; position 0 puts it ahead of those waiting. 22 and 24
// are queued first, then 28 at the front, so they leave as 28, 22, 24.
TEST_F(Engine, EntryQueuedAtTheFrontGoesFirst)
{
    link->toSETSearch(3, true);
    link->toSETProfileList(3, entryOf("-", "0x22F03---", "1"));
    link->toSETProfileList(3, entryOf("-", "0x24F03---", "1"));
    link->toSETProfileList(3, entryOf("-", "0x28F03---", "1"), 0);
    // The level stands here once per queued entry, not once per unit.
    EXPECT_EQ(link->queues().critical(), (QStringList{"03", "03", "03"}));
    // With nothing in the rotation the priority order gets each pass, so three passes send three
    // entries.
    for (int i = 0; i < 3; ++i) {
        tick();
        answerLast();
    }
    EXPECT_EQ(codes(), (QStringList{"28", "22", "24"}));
}

// Queuing the same text twice leaves one copy, and an empty text adds no entry; neither lists the
// level a second time.
TEST_F(Engine, RotationHoldsAnEntryOnce)
{
    const QString entry = entryOf("-", "0x25F03---", "0");
    link->toSETCmdList(3, entry);
    link->toSETCmdList(3, entry);
    link->toSETCmdList(3, QString());
    EXPECT_EQ(link->queues().normal(), QStringList{"03"});
    EXPECT_EQ(link->queues().commands(3), QStringList{entry});
}

// Levels run from 0 to 15, so -1 and 16 are the nearest values outside. The refusal must leave no
// trace: no level is listed and the host gets no event.
TEST_F(Engine, LevelOutsideTheUnitsIsRefused)
{
    for (const int level : {-1, 16, 99}) {
        EXPECT_THROW(link->toSETCmdList(level, entryOf("-", "0x25F03---", "0")), KwxError);
        EXPECT_THROW(link->toSETProfileList(level, entryOf("-", "0x25F03---", "0")), KwxError);
        EXPECT_THROW(link->toSETMaintenance(level, true), KwxError);
        EXPECT_THROW(link->toDELCriticalList(level), KwxError);
    }
    EXPECT_TRUE(link->queues().normal().isEmpty());
    EXPECT_TRUE(link->queues().critical().isEmpty());
    EXPECT_TRUE(host.events().isEmpty());
}

// Maintenance holds a unit back without dropping its entry. Five passes send nothing, and the
// first pass after it ends sends the entry.
TEST_F(Engine, UnitInMaintenanceKeepsItsEntries)
{
    manage(3);
    link->toSETCmdList(3, entryOf("-", "0x25F03---", "0"));
    link->toSETMaintenance(3, true);
    ticks(5);
    EXPECT_TRUE(tcp->written.isEmpty());
    EXPECT_EQ(link->queues().commands(3).size(), 1);
    link->toSETMaintenance(3, false);
    tick();
    EXPECT_EQ(sentLevels(), QStringList{"03"});
}

// An unmanaged unit that is not being searched is dropped when a pass reaches it, even if its
// Status says it answers. Dropping also resets that state.
TEST_F(Engine, UnmanagedUnitLosesItsListsAndState)
{
    // In the rotation.
    link->toSETStatus(3, true);
    link->toSETCmdList(3, entryOf("-", "0x25F03---", "0"));
    // Level 4 is not managed either, but maintenance shields it, so it survives the pass that
    // removes level 3.
    link->toSETMaintenance(4, true);
    link->toSETCmdList(4, entryOf("-", "0x25F04---", "0"));
    EXPECT_TRUE(tick().contains(QStringLiteral("EventToDELEvent(3)")));
    EXPECT_EQ(link->queues().normal(), QStringList{"04"});
    EXPECT_TRUE(link->queues().commands(3).isEmpty());
    EXPECT_FALSE(link->queues().state(3).Status);

    // In the priority order, also its rotation goes.
    link->toSETStatus(5, true);
    link->toSETCmdList(5, entryOf("-", "0x25F05---", "0"));
    link->toSETProfileList(5, entryOf("R1", "0x24F05---", "-"));
    const QStringList events = tick();
    EXPECT_TRUE(events.contains(QStringLiteral("EventToDELEvent(5)")));
    EXPECT_TRUE(events.contains(QStringLiteral("EventToDELProcess(R1)")));
    EXPECT_EQ(link->queues().normal(), QStringList{"04"});
    EXPECT_TRUE(link->queues().critical().isEmpty());
    EXPECT_TRUE(tcp->written.isEmpty());
}

// A managed unit that does not answer and is not being searched loses its
// priority entries and its rotation entries when the priority order reaches
// it; its level stays in the rotation, where it is polled later.
TEST_F(Engine, SilentUnitLosesItsEntriesInThePriorityOrder)
{
    link->toSETControl(3, true);
    link->toSETCmdList(3, entryOf("-", "0x25F03---", "0"));
    link->toSETProfileList(3, entryOf("R1", "0x12F03--Name", "-"));
    link->toSETProfileList(3, entryOf("-", "0x24F03---", "1"));
    // Two priority entries are dropped but EventToDELEvent(3) comes once, because the first visit
    // clears both. Only R1 is reported as a lost request; the other entry carries "-" in place of
    // a request id.
    EXPECT_EQ(tick(), (QStringList{"EventToReturnIPDGroupSearchStatus(0)", "EventToReturnIPDGroupConnStatus(1)",
                                   "EventToDELEvent(3)", "EventToDELProcess(R1)", "EventTimerCompleted(0)"}));
    EXPECT_TRUE(link->queues().critical().isEmpty());
    EXPECT_TRUE(link->queues().profile(3).isEmpty());
    EXPECT_TRUE(link->queues().commands(3).isEmpty());
    EXPECT_EQ(link->queues().normal(), QStringList{"03"});
    EXPECT_TRUE(link->queues().state(3).Control);
    EXPECT_TRUE(tcp->written.isEmpty());

    // Being searched, the same unit gets its priority entry sent.
    link->toSETSearch(3, true);
    link->toSETProfileList(3, entryOf("-", "0x22F03---", "1"));
    tick();  // rotation's turn: a silent visit
    tick();
    ASSERT_EQ(tcp->written.size(), 1);
    EXPECT_EQ(sentCode(0), 0x22);
}

// A host that queues the level again while its entries are dropped does not
// hold the pass: the walk moves past it, once per pass.
TEST_F(Engine, LevelQueuedAgainWhileDroppedDoesNotHoldThePass)
{
    link->toSETProfileList(3, entryOf("-", "0x22F03---", "1"));  // unmanaged, not searched
    int requeued = 0;
    host.onDELEvent = [this, &requeued](int, int level) {
        // The cap of 50 bounds the host: a walk that came back to the requeued level would still
        // end and then fail the count below, not loop for good.
        if (level == 3 && requeued++ < 50)
            link->toSETProfileList(3, entryOf("-", "0x22F03---", "1"), 0);
    };
    const QStringList events = tick();
    EXPECT_EQ(events.count(QStringLiteral("EventToDELEvent(3)")), 1);
    EXPECT_EQ(events.last(), QStringLiteral("EventTimerCompleted(0)"));
    EXPECT_TRUE(tcp->written.isEmpty());
}

// A managed unit that does not answer is not sent its own entry: the silent visits drop it and
// count up. After five of them the sixth sends a 0x25 poll built without any queued entry, and a
// reply brings the unit back.
TEST_F(Engine, SilentUnitIsPolledAtItsSixthVisit)
{
    link->toSETControl(5, true);  // managed but not answering
    link->toSETCmdList(5, entryOf("-", "0x25F05---", "0"));
    // Level 6 shares the rotation but is in maintenance, so the walk passes over it and still
    // reaches level 5 in each pass.
    link->toSETMaintenance(6, true);
    link->toSETCmdList(6, entryOf("-", "0x25F06---", "0"));
    for (int visit = 1; visit <= 5; ++visit) {
        tick();
        EXPECT_TRUE(tcp->written.isEmpty()) << visit;
        EXPECT_EQ(link->queues().state(5).OfflineVisits, visit);
    }
    EXPECT_TRUE(link->queues().commands(5).isEmpty());
    tick();
    ASSERT_EQ(tcp->written.size(), 1);
    EXPECT_EQ(tcp->written[0], QByteArray::fromHex("0646413035 25 470D0A"));
    EXPECT_EQ(link->queues().normal(), (QStringList{"06", "05"}));
    answerLast();
    ASSERT_EQ(host.finished.size(), 1);
    // The poll finishes like a command with special "1" and no request id.
    EXPECT_EQ(host.finished[0].special, QStringLiteral("1"));
    EXPECT_EQ(host.finished[0].requestId, QStringLiteral("-"));
    // A reply ends the silent count and marks the unit as answering again.
    EXPECT_EQ(link->queues().state(5).OfflineVisits, 0);
    EXPECT_TRUE(link->queues().state(5).Status);
}

// A CFM write carries a 4000 ms guard: the unit gets nothing more before
// 4 whole seconds have passed, counted on the monotonic clock, so a wall
// clock set back does not hold the polls up.
TEST_F(Engine, WriteGuardHoldsTheUnitForFourSeconds)
{
    for (const int wallClockShiftSeconds : {0, -3600, 3600}) {
        manage(3);
        link->toSETCmdList(3, entryOf("-", "0x25F03---", "0"));
        link->toSETProfileList(3, entryOf("R7", "0x10F03--2", "-", "eCx0103", "U1"));
        const qsizetype before = tcp->written.size();
        qint64 sentAt = 0;
        while (tcp->written.size() == before) {
            // Read before tick(), as pollAt is below, so that both times are taken at the same
            // point of their pass and their difference is exact.
            sentAt = clock.monotonicMs();
            tick();
        }
        // The entry is written as 0x10F, but the frame on the wire carries code 0x03.
        ASSERT_EQ(sentCode(tcp->written.size() - 1), 0x03);
        answerLast();
        // Only the wall clock moves, by nothing, an hour back or an hour ahead. A guard measured
        // on it would last over an hour in the second case and end at once in the third.
        clock.setWallClockOnly(clock.now().addSecs(wallClockShiftSeconds));
        qint64 pollAt = 0;
        const qsizetype afterWrite = tcp->written.size();
        // The bound of 100 passes makes a guard that never ends fail the assertion below and not
        // hang the test.
        for (int i = 0; i < 100 && tcp->written.size() == afterWrite; ++i) {
            pollAt = clock.monotonicMs();
            tick();
        }
        ASSERT_GT(tcp->written.size(), afterWrite) << wallClockShiftSeconds;
        EXPECT_EQ(pollAt - sentAt, 4000) << wallClockShiftSeconds;
        answerLast();
        // Empties the lists so that the next clock shift starts from the same queue.
        link->toDELallList();
    }
}

// The level is reported once, then each dropped entry that has a request id, in queue order. The
// middle entry has "-" and gives no event.
TEST_F(Engine, DroppingPriorityEntriesReportsRequestsInOrder)
{
    link->toSETProfileList(3, entryOf("R1", "0x12F03--Name", "-"));
    link->toSETProfileList(3, entryOf("-", "0x25F03---", "1"));
    link->toSETProfileList(3, entryOf("R2", "0x11F03--Here", "-"));
    host.clearEvents();
    link->toDELCriticalList(3);
    EXPECT_EQ(host.events(), (QStringList{"EventToDELEvent(3)", "EventToDELProcess(R1)", "EventToDELProcess(R2)"}));
    EXPECT_TRUE(link->queues().critical().isEmpty());
    EXPECT_TRUE(link->queues().profile(3).isEmpty());
}

TEST_F(Engine, AbandonedCommandIsNotSentAgainAndItsLateReplyIsDropped)
{
    manage(4);
    link->toSETCmdList(4, entryOf("-", "0x25F04---", "0"));
    manage(6);
    link->toSETCmdList(6, entryOf("-", "0x28F06---", "0"));
    tick();
    ASSERT_EQ(sentLevels(), QStringList{"04"});
    // Naming another level leaves the command in flight alone; only its own level abandons it.
    link->toSETNoCommand(5);
    EXPECT_TRUE(link->hasCommandInFlight());
    link->toSETNoCommand(4);
    EXPECT_FALSE(link->hasCommandInFlight());
    tcp->arrive(replyFrame("04", 0x25, 69));
    EXPECT_TRUE(host.finished.isEmpty());
    // The late reply must also leave the input buffer, or its bytes would stand in front of the
    // next reply.
    EXPECT_TRUE(tcp->inbox.isEmpty());
    tick();
    EXPECT_EQ(sentLevels(), (QStringList{"04", "06"}));
    // 06 stays unanswered and 60 passes go beyond the 51-pass resend interval, so a repeat of 04
    // would show up here.
    ticks(60);
    EXPECT_EQ(sentLevels(1).count(QStringLiteral("04")), 0);
}

// Transmissions are 51 passes apart: 0, 51 and 102. The third gets the same wait, so the failure
// comes at 102 + 51 = 153, with "-" as its data.
TEST_F(Engine, UnansweredCommandIsSentThreeTimesThenFails)
{
    manage(3);
    link->toSETCmdList(3, entryOf("-", "0x25F03---", "0"));
    QList<int> sentAtPass;
    int failedAtPass = -1;
    for (int pass = 0; pass <= 160; ++pass) {
        const qsizetype before = tcp->written.size();
        const QStringList events = tick();
        if (tcp->written.size() > before)
            sentAtPass << pass;
        if (failedAtPass < 0 && events.contains(QStringLiteral("EventToReturnDeviceData(0x25F,03,-)")))
            failedAtPass = pass;
    }
    ASSERT_GE(sentAtPass.size(), 3);
    EXPECT_EQ(sentAtPass.mid(0, 3), (QList<int>{0, 51, 102}));
    EXPECT_EQ(failedAtPass, 153);
    ASSERT_FALSE(host.finished.isEmpty());
    EXPECT_EQ(host.finished[0].data, QStringLiteral("-"));
}

// The first two refusals do not end the command or hurry the next transmission, which still
// follows 51 passes after the last. The refusal of the third transmission finishes it, and the
// host gets that frame as its data.
TEST_F(Engine, RefusalCountsOnlyAtTheThirdTransmission)
{
    manage(3);
    link->toSETProfileList(3, entryOf("R5", "0x12F03--Rack A", "-", "eCx0101", "U2"));
    const QByteArray refusal = replyFrame("03", 0x05, 12, 0x15);
    tick();
    tcp->arrive(refusal);
    EXPECT_EQ(ticksUntilSent(60), 51);
    tcp->arrive(refusal);
    EXPECT_EQ(ticksUntilSent(60), 51);
    EXPECT_TRUE(host.finished.isEmpty());
    tcp->arrive(refusal);
    ASSERT_EQ(host.finished.size(), 1);
    const FinishedCommand &done = host.finished[0];
    EXPECT_EQ(done.data, toConvertByte2CmdStr(refusal));
    EXPECT_EQ(done.requestId, QStringLiteral("R5"));
    EXPECT_EQ(done.userId, QStringLiteral("U2"));
    // The command text is cut by position: "0x12F03--Rack A" gives the id 0x12F, level 03,
    // sublevel -- and the rest, Rack A, as content.
    EXPECT_EQ(done.cmdId, QStringLiteral("0x12F"));
    EXPECT_EQ(done.deviceLevel, QStringLiteral("03"));
    EXPECT_EQ(done.subLevel, QStringLiteral("--"));
    EXPECT_EQ(done.content, QStringLiteral("Rack A"));
    EXPECT_EQ(done.special, QStringLiteral("-"));
    EXPECT_EQ(done.eventNumber, QStringLiteral("eCx0101"));
    // A refusal is still an answer, so the unit does not count as silent.
    EXPECT_TRUE(link->queues().state(3).Status);
}

TEST_F(Engine, ReplyInTwoSegmentsIsAccepted)
{
    manage(3);
    link->toSETCmdList(3, entryOf("-", "0x25F03---", "0"));
    tick();
    const QByteArray reply = replyFrame("03", 0x25, 69);
    // The reply comes in three pieces, cut after bytes 7 and 37. The command must stay in flight
    // until the last piece completes the frame.
    tcp->arrive(reply.left(7));
    tcp->arrive(reply.mid(7, 30));
    EXPECT_TRUE(host.finished.isEmpty());
    tcp->arrive(reply.mid(37));
    ASSERT_EQ(host.finished.size(), 1);
    EXPECT_EQ(host.finished[0].data, toConvertByte2CmdStr(reply));
    EXPECT_FALSE(link->hasCommandInFlight());
}

// A unit put into maintenance while its command is in flight: the command
// is queued again so that it goes out after the maintenance, and a one-shot
// write never turns into a periodic one.
TEST_F(Engine, CommandInFlightIsQueuedAgainForMaintenance)
{
    struct Case {
        QString entry;
        // All three entries are queued as priority; the third argument of entryOf decides where
        // they return. "0" goes to the rotation, "1" and "-" go back to the priority order.
        bool toRotation;
    } cases[] = {
        {entryOf("R9", "0x12F03--Rack B", "-", "eCx0101", "U1"), false},
        {entryOf("R8", "0x10F03--3", "1", "eCx0103", "U1"), false},
        {entryOf("-", "0x25F03---", "0"), true},
    };
    for (const Case &c : cases) {
        link->toDELallList();
        manage(3);
        link->toSETProfileList(3, c.entry);
        // The turn depends on the passes of the previous case, so the number of passes until the
        // entry is sent is not fixed.
        while (!link->hasCommandInFlight())
            tick();
        link->toSETNoCommand_Maintenance(2);  // another unit: nothing happens
        EXPECT_TRUE(link->hasCommandInFlight());
        link->toSETNoCommand_Maintenance(3);
        EXPECT_FALSE(link->hasCommandInFlight());
        if (c.toRotation) {
            EXPECT_EQ(link->queues().commands(3), QStringList{c.entry});
            EXPECT_EQ(link->queues().normal(), QStringList{"03"});
            EXPECT_TRUE(link->queues().profile(3).isEmpty());
        } else {
            // value(0) yields an empty string for an empty list, so a lost entry fails the
            // comparison and does not crash the test.
            EXPECT_EQ(link->queues().profile(3).value(0), c.entry);
            EXPECT_EQ(link->queues().critical().value(0), QStringLiteral("03"));
            EXPECT_TRUE(link->queues().commands(3).isEmpty());
        }
    }
    // 99 forgets the command without queuing it.
    link->toDELallList();
    link->toSETProfileList(3, cases[0].entry);
    while (!link->hasCommandInFlight())
        tick();
    link->toSETNoCommand_Maintenance();
    EXPECT_FALSE(link->hasCommandInFlight());
    EXPECT_TRUE(link->queues().profile(3).isEmpty());
    EXPECT_TRUE(link->queues().commands(3).isEmpty());
}

// An empty text puts a level into the rotation with nothing to send. If the host leaves it there,
// the walk must still move on and end: 03 and 04 are each reported once and both levels stay
// listed.
TEST_F(Engine, UnitWithoutEntryIsReportedOncePerPassEvenWhenTheHostKeepsIt)
{
    host.onErrorDevice = nullptr;  // a host that does not drop the level
    manage(3);
    manage(4);
    link->toSETCmdList(3, QString());
    link->toSETCmdList(4, QString());
    EXPECT_EQ(tick(), (QStringList{"EventToReturnIPDGroupSearchStatus(0)", "EventToReturnIPDGroupConnStatus(1)",
                                   "EventToReturnErrorDevice(03)", "EventToReturnErrorDevice(04)",
                                   "EventTimerCompleted(0)"}));
    EXPECT_EQ(link->queues().normal(), (QStringList{"03", "04"}));
}

// The host edits the lists from inside the walk. Level 4, dropped while 3 is being reported, must
// not be sent, and the walk must still find 5 in the changed list.
TEST_F(Engine, HostChangingTheListsDuringAWalk)
{
    manage(3);
    manage(4);
    manage(5);
    link->toSETCmdList(3, QString());
    link->toSETCmdList(4, QString());
    link->toSETCmdList(5, entryOf("-", "0x25F05---", "0"));
    host.onErrorDevice = [this](int, const QString &) {
        // Drops this level and the next one, and queues a priority entry.
        link->toDELNormalList(3);
        link->toDELNormalList(4);
        link->toSETSearch(7, true);
        // Queued during a rotation pass, this entry does not interrupt it: 05 goes out first and
        // 07 follows in the next pass.
        link->toSETProfileList(7, entryOf("-", "0x22F07---", "1"));
    };
    tick();
    EXPECT_EQ(host.events().count(QStringLiteral("EventToReturnErrorDevice(03)")), 1);
    EXPECT_EQ(sentLevels(), QStringList{"05"});
    answerLast();
    tick();
    EXPECT_EQ(sentLevels(), (QStringList{"05", "07"}));
}

// The entry text is not checked when queued, only when a pass takes it. Each broken entry costs
// one pass and is gone, so the third pass reaches the good one.
TEST_F(Engine, BrokenEntriesAreLoggedAndLost)
{
    link->toSETSearch(3, true);
    // Character 30 separates the fields, so this entry has just two.
    link->toSETProfileList(3, QStringLiteral("R1") + QChar(30) + QStringLiteral("0x25F03---"));
    // The level argument 3 is valid, but the level inside the text reads X3.
    link->toSETProfileList(3, entryOf("R2", "0x25FX3---", "1"));
    link->toSETProfileList(3, entryOf("R3", "0x25F03---", "1"));
    tick();
    tick();
    EXPECT_TRUE(tcp->written.isEmpty());
    tick();
    EXPECT_EQ(sentLevels(), QStringList{"03"});
    const QString log = errorLog();
    EXPECT_TRUE(log.contains(QStringLiteral("toGETDeviceDate, 9, Subscript out of range : command entry of 2 fields")));
    EXPECT_TRUE(log.contains(QStringLiteral("toGETDeviceDate, 13, Type mismatch : unit level X3")));
}

// A failed write still counts as a transmission: the command stays in flight, and the resend comes
// 51 passes after the failed one, not in the next pass.
TEST_F(Engine, RefusedSendIsLoggedAndResentLater)
{
    manage(3);
    link->toSETCmdList(3, entryOf("-", "0x25F03---", "0"));
    tcp->refuseWrites = true;
    tick();
    EXPECT_TRUE(link->hasCommandInFlight());
    EXPECT_TRUE(errorLog().contains(QStringLiteral("toGETDeviceDate, 40006")));
    tcp->refuseWrites = false;
    EXPECT_EQ(ticksUntilSent(60), 51);
    answerLast();
    EXPECT_EQ(host.finished.size(), 1);
}

TEST_F(Engine, ReplyArrivingWhileTheHostHandlesTheLastOneIsNotDeliveredTwice)
{
    manage(3);
    link->toSETCmdList(3, entryOf("-", "0x25F03---", "0"));
    const QByteArray reply = replyFrame("03", 0x25, 69);
    // The handler feeds the same reply in again while the first is being delivered. The command
    // must be forgotten before the host is called, or the second copy would match it and call the
    // handler again.
    host.onDeviceData = [this, reply](const FinishedCommand &) { tcp->arrive(reply); };
    tick();
    tcp->arrive(reply);
    EXPECT_EQ(host.finished.size(), 1);
    EXPECT_FALSE(link->hasCommandInFlight());
}

// R1 has left the queue and is in flight, so the restart forgets it without any event or result.
// R2 and R3 are still queued and are reported as dropped.
TEST_F(Engine, StartDropsQueuesAndForgetsTheCommandInFlight)
{
    manage(2);
    link->toSETProfileList(2, entryOf("R1", "0x12F02--Name", "-"));
    link->toSETProfileList(2, entryOf("R2", "0x11F02--Here", "-"));
    link->toSETProfileList(2, entryOf("R3", "0x17F02--Probe", "-"));
    tick();
    ASSERT_TRUE(link->hasCommandInFlight());
    host.clearEvents();
    link->toStartIPD(kDongle, QStringLiteral("4000"), storedDigest);
    QStringList expected;
    // A start clears the 16 levels in ascending order and reports each of them, even those with
    // nothing queued.
    for (int level = 0; level < 16; ++level) {
        expected << QStringLiteral("EventToDELEvent(%1)").arg(level);
        if (level == 2)
            expected << "EventToDELProcess(R2)" << "EventToDELProcess(R3)";
    }
    EXPECT_EQ(host.events(), expected);
    EXPECT_FALSE(link->hasCommandInFlight());
    EXPECT_TRUE(host.finished.isEmpty());
}

// With capture off a pass still reports the link state and completes, but takes nothing from the
// lists. The entry is therefore still there for the first pass after capture is turned on.
TEST_F(Engine, CaptureOffKeepsTheQueuesStill)
{
    link->toStartTCPCapture(false);
    manage(3);
    link->toSETCmdList(3, entryOf("-", "0x25F03---", "0"));
    EXPECT_EQ(tick(), (QStringList{"EventToReturnIPDGroupSearchStatus(0)", "EventToReturnIPDGroupConnStatus(1)",
                                   "EventTimerCompleted(0)"}));
    EXPECT_TRUE(tcp->written.isEmpty());
    link->toStartTCPCapture(true);
    tick();
    EXPECT_EQ(sentLevels(), QStringList{"03"});
}

} // namespace
} // namespace kwx::test
