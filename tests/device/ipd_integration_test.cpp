// The group link against simulated dongles on loopback: real sockets, real
// identity answers and command frames. Ticks are driven by the test with the
// link's interval of 200 ms on a fake clock, and a short real pause after
// each tick for the socket traffic.
#include "common/Encryption.h"
#include "common/HexNotation.h"
#include "common/ReplyFields.h"
#include "device/M_FAN_Cmd.h"
#include "device/U_IPD.h"
#include "support/DongleSimulator.h"
#include "support/EventLoopWait.h"
#include "support/FakeClock.h"
#include "support/QtPrinters.h"
#include "support/RecordingIpdHost.h"

#include <QRandomGenerator>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace kwx::test {
namespace {

using Channel = DongleSimulator::Channel;
using Direction = DongleSimulator::Direction;
using Fault = DongleSimulator::IdentityFault;

// Fake milliseconds per tick. The tick counts in the tests follow from it: the guard time of 4000
// ms is 20 ticks, and a reply wait of 50 ticks is 10 seconds of fake time.
constexpr int kInterval = 200;
// Real milliseconds given to the event loop after a tick. A tick limit of 80 therefore costs about
// 0.8 seconds of real time at worst.
constexpr int kTickPauseMs = 10;
// The link is given a digest, and IPDPw() also returns one, so the tests compare digests with
// digests while the simulated dongle is set up with the plain password.
const QString kPasswordDigest = toEncryptStr(QByteArrayLiteral("1234"));

// A command entry as the service core queues it.
QString entry(const QString &requestId, const QString &command, const QString &special,
              const QString &eventNumber = QStringLiteral("-"))
{
    // Character 30 is the ASCII record separator, which ordinary command text does not contain.
    // The second field is fixed to "-" here, so an entry has five fields: request, "-", command,
    // special, event number.
    const QChar separator(30);
    return requestId + separator + QStringLiteral("-") + separator + command + separator + special + separator
        + eventNumber;
}

// The level is padded to two decimal digits, so level 1 gives the command "0x25F01---". Request id
// and event number stay "-", because no user request stands behind a poll.
QString statusPoll(int level)
{
    return entry("-", QStringLiteral("0x25F%1---").arg(level, 2, 10, QLatin1Char('0')), "1");
}

// The bytes the dongle should receive for one command. The literal is split after \x06 because a
// hex escape takes in every hex digit that follows, and F and A are hex digits. Level and code sit
// at bytes 3 to 5, which the guard time test cuts out with mid(3, 3).
QByteArray command(const char *level, quint8 code, const QByteArray &body = QByteArray())
{
    return QByteArray("\x06" "FA", 3) + level + char(code) + body + "G\r\n";
}

// True when `wanted` occurs in `events` in this order (other events between).
bool inOrder(const QStringList &events, const QStringList &wanted)
{
    // Index of the next wanted event. One event advances it by one at most, so a name listed twice
    // in `wanted` must occur twice in `events`. An empty `wanted` counts as found.
    qsizetype next = 0;
    for (const QString &event : events)
        if (next < wanted.size() && event == wanted[next])
            ++next;
    return next == wanted.size();
}

// One link on a real dongle: group 0, capture on.
class IpdIntegration : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so link_ may stay null here
        // without being used.
        if (!dongle_.startOnFreeLoopback())
            GTEST_SKIP() << dongle_.errorString().toStdString();
        dongle_.addUnits(2);
        toInitLayouts();
        // The link is built here but not started, so a test can still change the dongle and set
        // host handlers before calling start().
        link_ = std::make_unique<U_IPD>(0, host_);
        link_->toSETMTInterval(kInterval);
        link_->toStartTCPCapture(true);
    }

    void start(const QString &digest = kPasswordDigest)
    {
        link_->toStartIPD(dongle_.addressText(), QString::number(dongle_.tcpPort()), digest);
        // toStartIPD sets the link's own timer going. It must be stopped again, or real timer
        // ticks would mix with the driven ones and the tick counts would no longer hold.
        link_->toControlMT(false);  // the test drives the ticks
    }

    void tick()
    {
        // The clock moves before the tick, so the tick sees a full interval gone by. The event
        // loop runs afterwards, so what the tick sent is answered before the next one.
        clock_.advanceMs(kInterval);
        link_->tmr_Main_Timer();
        runEventsFor(kTickPauseMs);
    }

    // Ticks until `done` holds; false after `maxTicks` ticks without.
    bool tickUntil(const std::function<bool()> &done, int maxTicks)
    {
        // The condition is tested before each tick, so one that already holds costs no tick, and
        // once more after the last tick, so its effect still counts.
        for (int i = 0; i < maxTicks; ++i) {
            if (done())
                return true;
            tick();
        }
        return done();
    }

    // The service core's first polls: every listed unit searched and polled.
    void pollOnCapture(const QList<int> &levels)
    {
        // The list is captured by value because the handler runs much later, inside the tick that
        // verifies the dongle, when the caller's list no longer exists.
        host_.onCaptureDevice = [this, levels](int) {
            for (int level : levels) {
                link_->toSETSearch(level, true);
                link_->toSETControl(level, true);
                link_->toSETProfileList(level, statusPoll(level));
            }
        };
    }

    // Directions are seen from the dongle: frames it received over TCP are the commands the link
    // sent, and frames it sent are the replies.
    QList<QByteArray> commandsReceived() const { return dongle_.framesOf(Channel::Tcp, Direction::Received); }

    void expectSlotsBalanced() const
    {
        // Equal totals alone could hide one slot returned twice and another never returned, so the
        // double return is checked as well. This holds only while the link is not in the middle of
        // connecting, when it still has its slot.
        EXPECT_EQ(host_.slotsGranted, host_.slotsReturned);
        EXPECT_FALSE(host_.slotReturnedTwice);
    }

    // Members are destroyed in reverse order, so link_ goes first, while the dongle, the host and
    // the clock it works with still exist. Keep it last.
    FakeClock clock_;
    RecordingIpdHost host_;
    DongleSimulator dongle_;
    std::unique_ptr<U_IPD> link_;
};

// The plain path from start to verified. No capture handler is set, so nothing is queued, and the
// test can also show that identification by itself sends no command frame.
TEST_F(IpdIntegration, RightPasswordVerifiesTheDongleAndReportsItsIdentity)
{
    start();
    ASSERT_TRUE(tickUntil([&] { return link_->isVerified(); }, 40)) << host_.events().join('\n').toStdString();
    // The tick that verifies the dongle does not report the connection yet. The two status events
    // at the end of the list below come from the tick after it.
    tick();
    EXPECT_TRUE(inOrder(host_.events(), {"EventToQueue", "EventToReturnIPDGroupSearchStatus(1)", "EventToQueueOut",
                                         "EventToReturnIPDGroupPwStatus(0)", "EventToReturnIPDData",
                                         "EventToCaptureDevice", "EventToReturnIPDGroupSearchStatus(0)",
                                         "EventToReturnIPDGroupConnStatus(1)"}))
        << host_.events().join('\n').toStdString();
    EXPECT_EQ(link_->IPDName(), "IPDONGLE");
    // The dongle's stored password comes back as a digest equal to the one given at start, which
    // is what made the link verified.
    EXPECT_EQ(link_->IPDPw(), kPasswordDigest);
    EXPECT_EQ(link_->IPDLocation(), "SERVER ROOM");
    EXPECT_EQ(link_->IPDDHCP(), "0");
    EXPECT_EQ(link_->IPDIPAddress(), dongle_.addressText());
    EXPECT_EQ(link_->IPDSubnet(), "255.255.255.0");
    EXPECT_EQ(link_->IPDGateway(), "0.0.0.0");
    EXPECT_EQ(link_->IPDPort(), "4000");
    EXPECT_EQ(link_->IPDSerialNumber(), "SN0000000001");
    EXPECT_EQ(link_->IPDMACAddress(), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(link_->IPDFirmware(), "V1.2-B03");
    EXPECT_EQ(dongle_.searchesReceived(), 1);
    EXPECT_EQ(dongle_.connectionsAccepted(), 1);
    EXPECT_TRUE(commandsReceived().isEmpty());
    expectSlotsBalanced();
}

// The dongle's password is changed before the start, so the digest it reports differs from the one
// the link was given.
TEST_F(IpdIntegration, WrongPasswordDisconnectsBeforeAnyCommand)
{
    dongle_.identity().password = "4321";
    // Polls are offered on capture although no capture is expected. If the link went on in spite
    // of the mismatch, they would show up as command frames.
    pollOnCapture({0, 1});
    start();
    ASSERT_TRUE(tickUntil([&] { return link_->isDisconnected(); }, 40)) << host_.events().join('\n').toStdString();
    // Only the ticks after the disconnection matter below, so the events that led to it are
    // dropped.
    host_.clearEvents();
    tick();
    tick();
    const QStringList later = host_.events();
    // One report for each of the two ticks. A disconnected link keeps reporting its state, but
    // does not ask for a connection slot again by itself.
    EXPECT_EQ(later.count("EventToReturnIPDGroupConnStatus(0)"), 2) << later.join('\n').toStdString();
    EXPECT_FALSE(later.contains("EventToQueue"));
    // The link keeps what the dongle reported, not what it was given, even when the two do not
    // match.
    EXPECT_NE(link_->IPDPw(), kPasswordDigest);
    EXPECT_EQ(link_->IPDPw(), toEncryptStr(QByteArrayLiteral("4321")));
    EXPECT_TRUE(commandsReceived().isEmpty());
    EXPECT_EQ(dongle_.openConnections(), 0);
    expectSlotsBalanced();
}

// Four commands for two units in one run: a status poll, a name write, a name read and a layout
// read. Unit 1 is given distinct values first, so that a field cut at the wrong place in a reply
// shows up.
TEST_F(IpdIntegration, CommandsAreAnsweredWithTheDonglesReplies)
{
    dongle_.unit(1)->temperature = "0287";
    // 0x1F is 0001 1111, positions 0 to 4. 0x1B on the next line is 0001 1011, the same with bit 2
    // cleared.
    dongle_.unit(1)->fanMask = 0x001F;
    dongle_.unit(1)->fanConnected = 0x001B;  // position 2 lost
    dongle_.unit(1)->manufacturingCode = "ZX990017";
    dongle_.unit(1)->clockOffsetSeconds = 3600;
    QDateTime statusArrival;
    // The unit's clock runs with the fake clock plus its offset, so the moment at which the status
    // reply is handed over is kept for the comparison with the date field.
    host_.onDeviceData = [&](const FinishedCommand &finished) {
        if (finished.cmdId == "0x25F")
            statusArrival = clock_.now();
    };
    host_.onCaptureDevice = [this](int) {
        for (int level : {0, 1}) {
            link_->toSETSearch(level, true);
            link_->toSETControl(level, true);
        }
        // The order of these four calls fixes the indexes used below: the commands go out and are
        // finished in the order in which they were queued, although the levels alternate.
        link_->toSETProfileList(1, statusPoll(1));
        // The text holds "<0D>" as four plain characters, the same form that command strings use
        // for a byte. It must not be turned into a carriage return on the way, as the frame check
        // below shows.
        link_->toSETProfileList(0, entry("REQ7", "0x12F00--Cold aisle <0D>\u00E9", "1", "eCx0101"));
        link_->toSETProfileList(0, entry("REQ7", "0x24F00---", "1", "eCx0101"));
        link_->toSETProfileList(1, entry("-", "0x31F01---", "1"));
    };
    start();
    ASSERT_TRUE(tickUntil([&] { return host_.finished.size() == 4; }, 80)) << host_.events().join('\n').toStdString();

    const QList<QByteArray> sent = dongle_.framesOf(Channel::Tcp, Direction::Sent);
    // One reply for each command. With a resend there would be more replies, and the pairing by
    // index in the loop below would no longer hold.
    ASSERT_EQ(sent.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(host_.finished[i].data, toConvertByte2CmdStr(sent[i])) << i;
    // User text reaches the unit as it stands, bytes above 0x7F included.
    EXPECT_EQ(commandsReceived()[1], command("00", 0x05, "Cold aisle <0D>\xE9"));
    // The frame code is not spelled out in the entry: 0x12F went out as code 0x05, while 0x24F and
    // 0x25F go out as 0x24 and 0x25.
    EXPECT_EQ(dongle_.unit(0)->name, "Cold aisle <0D>\xE9");
    // Request id and event number travel with the entry through the link and come back with the
    // result, which lets a host match the answer to the request.
    EXPECT_EQ(host_.finished[1].eventNumber, "eCx0101");
    EXPECT_EQ(host_.finished[1].requestId, "REQ7");

    // The replies cut by the layouts give back the unit's state.
    const FinishedCommand &status = host_.finished[0];
    EXPECT_EQ(status.cmdId, "0x25F");
    EXPECT_EQ(status.deviceLevel, "01");
    // The list is given its full size before the split, one place for each field of the layout, so
    // that the indexes used below exist.
    QStringList fields(LayoutStatus().size());
    toSplitStatus(status.data, fields);
    EXPECT_EQ(toConvertCmdStr2Text(fields[7], 4), "0287");
    EXPECT_EQ(toConvertCmdStr2Text(fields[19], 10), "ZX990017");
    // The offset of 3600 seconds puts the unit one hour ahead of the arrival time, so a link that
    // reported its own time would fail here.
    EXPECT_EQ(toConvertCmdStr2DateTime(fields[5]), statusArrival.addSecs(3600).toString("yyyy/MM/dd HH:mm:ss"));
    EXPECT_EQ(toGETCmdStrLevel(fields[14]), "1");
    // Bits 1 and 2 of 0x1B are 1 and 0. Looking at both tells this mask from 0x1F, where bit 2 is
    // set as well.
    EXPECT_EQ(toGETCmdStrBit(fields[16], 1), "1");
    EXPECT_EQ(toGETCmdStrBit(fields[16], 2), "0");
    QStringList nameFields(LayoutName().size());
    toSplitName(host_.finished[2].data, nameFields);
    EXPECT_EQ(toConvertCmdStr2Text(nameFields[5], 16), "Cold aisle <0D>");  // 0xE9 is not printable
    QStringList layoutFields(LayoutFanUnit().size());
    toSplitLayout(host_.finished[3].data, layoutFields);
    EXPECT_EQ(toConvertCmdStr2Text(layoutFields[5], 5), "9FANS");
    // Read as binary, these two fields are 0x01 and 0x0F. Unit 1 keeps the simulator's own values
    // here, as the test sets none for them.
    EXPECT_EQ(toConvertCmdChr2ANY(kCmdToBinary, layoutFields[9], kFilterNone), "00000001");
    EXPECT_EQ(toConvertCmdChr2ANY(kCmdToBinary, layoutFields[10], kFilterNone), "00001111");
    expectSlotsBalanced();
}

// Unit 0 gets a write and then a status poll, unit 1 a poll queued last. The guard time must delay
// the second frame to unit 0 while the frame to unit 1 overtakes it.
TEST_F(IpdIntegration, NoFrameReachesAUnitWithinTheGuardTimeOfACfmWrite)
{
    host_.onCaptureDevice = [this](int) {
        for (int level : {0, 1}) {
            link_->toSETSearch(level, true);
            link_->toSETControl(level, true);
        }
        link_->toSETProfileList(0, entry("REQ1", "0x10F00--3", "1", "eCx0103"));
        link_->toSETProfileList(0, entry("REQ1", "0x25F00---", "1", "eCx0103"));
        link_->toSETProfileList(1, statusPoll(1));
    };
    start();
    ASSERT_TRUE(tickUntil([&] { return host_.finished.size() == 3; }, 80)) << host_.events().join('\n').toStdString();
    EXPECT_EQ(dongle_.unit(0)->cfmLevel, 3);
    std::vector<std::pair<QByteArray, qint64>> received;
    // Keeps level and code of each command frame, with its time. The other channel and the
    // dongle's replies are left out, so the indexes below count commands only.
    for (const auto &frame : dongle_.frames())
        if (frame.channel == Channel::Tcp && frame.direction == Direction::Received)
            received.emplace_back(frame.bytes.mid(3, 3), frame.monotonicMs);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].first, QByteArray("00\x03"));
    EXPECT_EQ(received[1].first, QByteArray("01\x25"));  // the other unit is not held up
    EXPECT_EQ(received[2].first, QByteArray("00\x25"));
    // 4000 ms at 200 ms per tick is 20 ticks between the write and the next frame to the same
    // unit. The limit of 80 ticks leaves room for identification and this wait.
    EXPECT_GE(received[2].second - received[0].second, 4000);
    EXPECT_LT(received[1].second - received[0].second, 4000);
}

TEST_F(IpdIntegration, SilentUnitIsSentThreeTimesThenFailed)
{
    dongle_.unit(1)->silent = true;
    pollOnCapture({1});
    start();
    // Three transmissions with a wait of 51 ticks each come to 153 ticks, to which the connection
    // and the identification are added. The limit of 220 covers them.
    ASSERT_TRUE(tickUntil([&] { return host_.finished.size() == 1; }, 220)) << host_.events().join('\n').toStdString();
    // A command that got no reply is finished with "-" in place of reply text, so the host hears
    // of the failure through the same event as of a success.
    EXPECT_EQ(host_.finished[0].data, "-");
    EXPECT_EQ(host_.finished[0].deviceLevel, "01");

    // These times follow the fake clock: 51 ticks are 10200 ms there, but only about half a second
    // in real time.
    std::vector<qint64> sentAt;
    for (const auto &frame : dongle_.frames())
        if (frame.channel == Channel::Tcp && frame.direction == Direction::Received) {
            EXPECT_EQ(frame.bytes, command("01", 0x25));
            sentAt.push_back(frame.monotonicMs);
        }
    ASSERT_EQ(sentAt.size(), 3u);
    // Each reply wait is 50 ticks; the next transmission comes one tick later.
    EXPECT_NEAR(sentAt[1] - sentAt[0], 51 * kInterval, kInterval);
    // The tolerance of one interval accepts gaps from 10000 to 10400 ms, so a resend one tick
    // early or late still passes.
    EXPECT_NEAR(sentAt[2] - sentAt[1], 51 * kInterval, kInterval);
}

// A refusal is a reply, but the first two lead to another transmission. With -1 the unit goes on
// refusing, so the third refusal is the one handed to the host.
TEST_F(IpdIntegration, RefusalCountsOnlyOnTheThirdTransmission)
{
    dongle_.unit(0)->refusalsToGive = -1;
    pollOnCapture({0});
    start();
    ASSERT_TRUE(tickUntil([&] { return host_.finished.size() == 1; }, 220)) << host_.events().join('\n').toStdString();
    // The literal is cut after each hex escape that is followed by a hex digit, or the escape
    // would take that digit in. The length of 12 counts the three bytes "FA\x15", level and code,
    // "000", \x03 and the line end.
    const QByteArray refusal = QByteArray("FA\x15" "00\x25" "000\x03\r\n", 12);
    // The host gets the refusal itself, not the "-" that stands for a silent unit, so it can tell
    // the two cases apart.
    EXPECT_EQ(host_.finished[0].data, toConvertByte2CmdStr(refusal));
    EXPECT_EQ(commandsReceived().size(), 3);
}

TEST_F(IpdIntegration, ReplySplitAcrossSegmentsIsJoined)
{
    // The delay of 40 ms is real time and spans about four ticks, so the link has to keep the
    // first piece over several ticks while it waits for the rest.
    dongle_.setReplySplit(30, 4 * kTickPauseMs);
    pollOnCapture({0, 1});
    start();
    ASSERT_TRUE(tickUntil([&] { return host_.finished.size() == 2; }, 80)) << host_.events().join('\n').toStdString();
    // Reply text takes four characters for each byte, such as "<24>" for 0x24, so a joined status
    // reply of 69 bytes has 276 characters. A reply cut at the split would be shorter.
    for (const FinishedCommand &finished : host_.finished)
        EXPECT_EQ(finished.data.size(), 69 * 4) << finished.deviceLevel.toStdString();
    EXPECT_EQ(commandsReceived().size(), 2);  // neither was sent again
}

TEST_F(IpdIntegration, BytesOutsideACommandAreNotTakenForItsReply)
{
    pollOnCapture({0});
    start();
    ASSERT_TRUE(tickUntil([&] { return host_.finished.size() == 1; }, 60)) << host_.events().join('\n').toStdString();
    // A stale reply of unit 0 with another unit clock arrives while idle.
    dongle_.unit(0)->clockOffsetSeconds = -86400;
    // The stale reply is valid in form and belongs to the right unit and code. Its clock is one
    // day back, so its bytes differ from those of the later reply, and the offset is set to 0
    // again before that one is made.
    const QByteArray stale = dongle_.unit(0)->answer(0x25, QByteArray(), "00");
    dongle_.unit(0)->clockOffsetSeconds = 0;
    dongle_.sendRaw(stale);
    // Two ticks let the stale bytes arrive and be read while no command is waiting for a reply.
    tick();
    tick();
    link_->toSETSearch(0, true);
    link_->toSETProfileList(0, statusPoll(0));
    ASSERT_TRUE(tickUntil([&] { return host_.finished.size() == 2; }, 60)) << host_.events().join('\n').toStdString();
    const QList<QByteArray> sent = dongle_.framesOf(Channel::Tcp, Direction::Sent);
    // The raw bytes are counted among the sent frames: first reply, stale reply, second reply. The
    // second result must therefore equal sent[2].
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[1], stale);
    EXPECT_EQ(host_.finished[1].data, toConvertByte2CmdStr(sent[2]));
}

// A status poll is answered late: its first transmission's answer arrives
// after the resend and answers it; the resend's answer arrives while the
// unit's next command (a name read) is in flight. It must not be taken for
// the name read's answer: only the unit's own name reply answers that.
TEST_F(IpdIntegration, LateAnswerOfAResentCommandIsNotTakenForTheNextOne)
{
    pollOnCapture({0});
    // Queues the name read from inside the poll's completion, so it becomes the unit's next
    // command while the reply to the resent poll is still to come.
    host_.onDeviceData = [this](const FinishedCommand &finished) {
        if (finished.cmdId == "0x25F")
            link_->toSETProfileList(0, entry("-", "0x24F00---", "-"), 0);
    };
    // Set before the start, so that the reply to the very first poll is held back too and the link
    // has to send the poll again.
    dongle_.setHoldReplies(true);
    start();
    // The second transmission follows the first by 51 ticks. The limit of 120 covers this and the
    // identification before it.
    ASSERT_TRUE(tickUntil([&] { return commandsReceived().size() == 2; }, 120))
        << host_.events().join('\n').toStdString();
    ASSERT_EQ(dongle_.heldReplies(), 2);
    // The first answer of the poll: accepted for the poll.
    ASSERT_TRUE(dongle_.releaseHeldReply());
    // No tick is driven here: the reply is taken in as soon as it arrives at the socket, and the
    // command is finished at that moment.
    ASSERT_TRUE(waitUntil([&] { return host_.finished.size() == 1; })) << host_.events().join('\n').toStdString();
    EXPECT_EQ(host_.finished[0].cmdId, "0x25F");
    // The name read goes out; its answer is held behind the poll's second one.
    ASSERT_TRUE(tickUntil([&] { return commandsReceived().size() == 3; }, 5));
    EXPECT_EQ(commandsReceived()[2], command("00", 0x24));
    // Still two: one was released, and the reply to the name read has joined. Replies are released
    // oldest first, so the poll's second reply comes next.
    ASSERT_EQ(dongle_.heldReplies(), 2);
    ASSERT_TRUE(dongle_.releaseHeldReply());  // the poll's late second answer
    tick();
    tick();
    // Ends the holding for later replies only. The name reply is already held and still needs its
    // own release.
    dongle_.setHoldReplies(false);
    ASSERT_TRUE(dongle_.releaseHeldReply());  // the name reply
    ASSERT_TRUE(tickUntil([&] { return host_.finished.size() == 2; }, 120)) << host_.events().join('\n').toStdString();
    const QList<QByteArray> sent = dongle_.framesOf(Channel::Tcp, Direction::Sent);
    // At least three, not exactly: the two poll replies and the name reply come first, and a
    // resent name read would add another behind them.
    ASSERT_GE(sent.size(), 3);
    const FinishedCommand &nameRead = host_.finished[1];
    EXPECT_EQ(nameRead.cmdId, "0x24F");
    // With four characters for each byte, position 20 is byte 5, where a reply carries its command
    // code. A poll reply would show "<25>" there.
    EXPECT_EQ(nameRead.data.mid(20, 4), "<24>") << nameRead.data.toStdString();
    EXPECT_EQ(nameRead.data, toConvertByte2CmdStr(sent[2]));
}

TEST_F(IpdIntegration, RefusedConnectionIsGivenUpAfterTwoAttempts)
{
    ASSERT_TRUE(dongle_.setRefuseConnections(true));
    start();
    ASSERT_TRUE(tickUntil([&] { return link_->isDisconnected(); }, 40)) << host_.events().join('\n').toStdString();
    // The tick in which the link gives up does not report the lost connection. The next one does,
    // and the order check below needs it.
    tick();
    const QStringList events = host_.events();
    // One search status for each attempt, while the order below has a single request for a slot:
    // both attempts run on the same one.
    EXPECT_EQ(events.count("EventToReturnIPDGroupSearchStatus(1)"), 2);
    EXPECT_TRUE(inOrder(events, {"EventToQueue", "EventToReturnIPDGroupSearchStatus(1)",
                                 "EventToReturnIPDGroupSearchStatus(1)", "EventToQueueOut",
                                 "EventToReturnIPDGroupConnStatus(0)"}))
        << events.join('\n').toStdString();
    EXPECT_FALSE(events.contains("EventToReturnIPDGroupPwStatus(0)"));
    EXPECT_EQ(dongle_.connectionsAccepted(), 0);
    // The identity search is not sent until the TCP connection stands.
    EXPECT_EQ(dongle_.searchesReceived(), 0);
    expectSlotsBalanced();
}

TEST_F(IpdIntegration, DroppedConnectionIsIdentifiedAgainBeforeTheNextCommand)
{
    pollOnCapture({0});
    // Like the service core: a periodic read goes back into the rotation.
    host_.onDeviceData = [this](const FinishedCommand &finished) {
        // Each finished poll queues the next one, so a command is already waiting when the
        // connection drops and could go out too early.
        link_->toSETCmdList(0, entry("-", "0x25F00---", "0"));
        link_->toSETControl(0, true);
    };
    start();
    ASSERT_TRUE(tickUntil([&] { return host_.finished.size() == 1; }, 60)) << host_.events().join('\n').toStdString();
    dongle_.dropConnections();
    // Marks where the frames after the drop begin. The search and the command before it must not
    // satisfy the order check.
    const std::size_t dropIndex = dongle_.frames().size();
    ASSERT_TRUE(tickUntil([&] { return host_.finished.size() == 3; }, 120)) << host_.events().join('\n').toStdString();

    // No result may be "-": the drop delays the polls, but does not make one of them fail.
    for (const FinishedCommand &finished : host_.finished)
        EXPECT_NE(finished.data, "-");
    EXPECT_EQ(dongle_.connectionsAccepted(), 2);
    EXPECT_EQ(dongle_.searchesReceived(), 2);
    // After the drop the search comes before any command frame.
    const auto &frames = dongle_.frames();
    // Index 0 stands for "not found yet". This works because frames were recorded before the drop,
    // so the loop starts above 0.
    std::size_t search = 0, nextCommand = 0;
    for (std::size_t i = dropIndex; i < frames.size(); ++i) {
        if (!search && frames[i].channel == Channel::Udp && frames[i].direction == Direction::Received)
            search = i;
        if (!nextCommand && frames[i].channel == Channel::Tcp && frames[i].direction == Direction::Received)
            nextCommand = i;
    }
    EXPECT_GT(search, 0u);
    EXPECT_GT(nextCommand, search);
    // Each of the two identifications reports the password once. The drop is mended within the
    // reconnection and is not reported as a disconnected state.
    EXPECT_EQ(host_.events().count("EventToReturnIPDGroupPwStatus(0)"), 2);
    EXPECT_EQ(host_.events().count("EventToReturnIPDGroupConnStatus(0)"), 0);
    expectSlotsBalanced();
}

// The host's barrier waits for the end of every tick of a running link, so
// a tick during which a handler stops or restarts the link must still end
// with exactly one EventTimerCompleted, as its last event.
TEST_F(IpdIntegration, TickDuringWhichTheHostStopsOrRestartsTheLinkStillCompletes)
{
    struct Case {
        const char *event;  // the handler of this event stops or restarts the link
        bool restart;
        const char *what;
    };
    const QList<Case> cases = {
        {"EventToReturnIPDGroupSearchStatus(1)", false, "stopped as it starts to connect"},
        {"EventToReturnIPDGroupSearchStatus(1)", true, "restarted as it starts to connect"},
        {"EventToCaptureDevice", false, "stopped as its dongle is verified"},
        {"EventToCaptureDevice", true, "restarted as its dongle is verified"},
        {"EventToReturnIPDGroupConnStatus(1)", false, "stopped on a verified tick"},
        {"EventToReturnIPDGroupConnStatus(1)", true, "restarted on a verified tick"},
        {"EventToReturnErrorDevice(00)", false, "stopped from inside the engine pass"},
        {"EventToReturnErrorDevice(00)", true, "restarted from inside the engine pass"},
    };
    for (const Case &tested : cases) {
        SCOPED_TRACE(tested.what);
        // Each case gets a new link, but host and dongle are shared, so the slot totals run on
        // over the cases and must balance after each one.
        link_ = std::make_unique<U_IPD>(0, host_);
        link_->toSETMTInterval(kInterval);
        link_->toStartTCPCapture(true);
        // A managed unit in the rotation without an entry: the first engine
        // pass reports it.
        host_.onCaptureDevice = [this](int) {
            link_->toSETControl(0, true);
            link_->toSETStatus(0, true);
            link_->toSETCmdList(0, QString());
        };
        bool acted = false;
        host_.onEvent = [&](int, const QString &event) {
            // Acts on the first occurrence only. Otherwise a restarted link, which comes through
            // the same events again, would be restarted over and over.
            if (acted || event != QLatin1String(tested.event))
                return;
            // Set before the call, because stopping or starting can raise events of its own and
            // enter this handler again.
            acted = true;
            if (tested.restart)
                link_->toStartIPD(dongle_.addressText(), QString::number(dongle_.tcpPort()), kPasswordDigest);
            else
                link_->toStopIPD();
        };
        start();
        QStringList tickEvents;
        for (int i = 0; i < 60 && !acted; ++i) {
            // Cleared before each tick and copied straight after it, before the event loop runs.
            // The copy then holds one tick's events only, without those of a restarted link, whose
            // own timer is running.
            host_.clearEvents();
            clock_.advanceMs(kInterval);
            link_->tmr_Main_Timer();
            tickEvents = host_.events();
            runEventsFor(kTickPauseMs);
        }
        // The handler refers to variables of this pass through the loop, so it must be gone before
        // they are.
        host_.onEvent = nullptr;
        host_.onCaptureDevice = nullptr;
        ASSERT_TRUE(acted) << host_.events().join('\n').toStdString();
        // Matched by the name without the mode, so a second completion with another mode would be
        // counted too. The next check then asks for mode 0.
        EXPECT_EQ(tickEvents.filter(QStringLiteral("EventTimerCompleted")).size(), 1) << tickEvents.join('\n').toStdString();
        EXPECT_EQ(tickEvents.last(), QStringLiteral("EventTimerCompleted(0)")) << tickEvents.join('\n').toStdString();
        // A restart from the handler leaves the timer running, because toControlMT(false) is not
        // called after it. The end of the interrupted tick must not stop it.
        EXPECT_EQ(link_->isTimerActive(), tested.restart);
        link_->toStopIPD();
        expectSlotsBalanced();
    }
}

TEST_F(IpdIntegration, IdentityFaults)
{
    struct Case {
        QList<Fault> faults;
        bool verified;
        int searches;
        const char *what;
    };
    // The cases fall into two groups. Where parts are merely missing, the wait runs out and a
    // second search follows; where a part is wrong, the link gives up after the first. The faults
    // are used up one per search, so a single one leaves the second search to succeed.
    const QList<Case> cases = {
        {{Fault::LosePart1}, true, 2, "a lost datagram is made good by the second search"},
        {{Fault::Silent}, true, 2, "one silent search"},
        {{Fault::OneDatagram}, true, 2, "all parts in one datagram count as part 0 alone"},
        {{Fault::Silent, Fault::Silent}, false, 2, "two silent searches"},
        {{Fault::BadHead}, false, 1, "bad head byte"},
        {{Fault::WrongIdentifier}, false, 1, "part 2 of another answer"},
        {{Fault::PartTwoFirst}, false, 1, "part 2 before any part 0"},
        {{Fault::WrongSize}, false, 1, "a part of a size not listed"},
        {{Fault::ExtraPart}, false, 1, "four datagrams"},
    };
    for (const Case &tested : cases) {
        SCOPED_TRACE(tested.what);
        link_ = std::make_unique<U_IPD>(0, host_);
        link_->toSETMTInterval(kInterval);
        link_->toStartTCPCapture(true);
        host_.clearEvents();
        dongle_.queueIdentityFaults(tested.faults);
        // The dongle counts its searches over all cases, so each case looks at the difference.
        const int searchesBefore = dongle_.searchesReceived();
        start();
        ASSERT_TRUE(tickUntil([&] { return link_->isVerified() || link_->isDisconnected(); }, 80))
            << host_.events().join('\n').toStdString();
        EXPECT_EQ(link_->isVerified(), tested.verified) << host_.events().join('\n').toStdString();
        EXPECT_EQ(dongle_.searchesReceived() - searchesBefore, tested.searches);
        // The password status is reported only with a complete identity. A failed identification
        // must not look like a wrong password, so status 1 may not appear in either group.
        EXPECT_EQ(host_.events().contains("EventToReturnIPDGroupPwStatus(0)"), tested.verified);
        EXPECT_FALSE(host_.events().contains("EventToReturnIPDGroupPwStatus(1)"));
        link_->toStopIPD();
        expectSlotsBalanced();
    }
}

TEST_F(IpdIntegration, IdentityPartsFromAnotherAddressAreIgnored)
{
    // The dongle keeps silent at the first search; another loopback address
    // answers in its place, with the dongle's own parts.
    dongle_.queueIdentityFaults({Fault::Silent});
    QUdpSocket impostor;
    quint32 impostorHost = 0;
    for (int attempt = 0; attempt < 50 && impostor.state() != QAbstractSocket::BoundState; ++attempt) {
        impostorHost = 0x7F000000u | quint32(QRandomGenerator::global()->bounded(2, 255));
        if (impostorHost != dongle_.address().toIPv4Address())
            impostor.bind(QHostAddress(impostorHost), 0);
    }
    ASSERT_EQ(impostor.state(), QAbstractSocket::BoundState);
    int spoofed = 0;
    dongle_.setFrameObserver([&](const DongleSimulator::Frame &frame) {
        // Answers the first search only. The second is left to the dongle, whose single queued
        // fault is used up by then.
        if (frame.channel != Channel::Udp || frame.direction != Direction::Received || spoofed)
            return;
        // Sent to the very address and port the search came from, so the sender's address is all
        // that sets these parts apart from a true answer.
        for (const QByteArray &part : dongle_.identityParts())
            impostor.writeDatagram(part, frame.peer, frame.peerPort);
        ++spoofed;
    });
    start();
    ASSERT_TRUE(tickUntil([&] { return link_->isVerified() || link_->isDisconnected(); }, 80))
        << host_.events().join('\n').toStdString();
    EXPECT_EQ(spoofed, 1);
    EXPECT_TRUE(link_->isVerified());
    EXPECT_EQ(dongle_.searchesReceived(), 2);  // the first answer did not count
}

// With four links and three slots, one has to wait until another gives its slot back. All must
// still be verified with a single grant each.
TEST(IpdIntegrationGroups, FourGroupsShareThreeConnectionSlots)
{
    FakeClock clock;
    RecordingIpdHost host;
    std::vector<std::unique_ptr<DongleSimulator>> dongles;
    std::vector<std::unique_ptr<U_IPD>> links;
    // Counted on the links themselves: the host's own count can never pass
    // its limit, whatever the links do.
    int mostLinksHoldingSlots = 0;
    auto linksHoldingSlots = [&] {
        return int(std::count_if(links.begin(), links.end(), [](const auto &link) { return link->holdsSlot(); }));
    };
    for (int g = 0; g < 4; ++g) {
        dongles.push_back(std::make_unique<DongleSimulator>());
        if (!dongles.back()->startOnFreeLoopback())
            GTEST_SKIP() << dongles.back()->errorString().toStdString();
        dongles.back()->addUnits(1);
        links.push_back(std::make_unique<U_IPD>(g, host));
        links.back()->toSETMTInterval(kInterval);
        links.back()->toStartTCPCapture(true);
        // The links can share one port number because the dongles listen on different loopback
        // addresses.
        links.back()->toStartIPD(dongles.back()->addressText(), "4000", kPasswordDigest);
        links.back()->toControlMT(false);
    }
    auto allVerified = [&] {
        return std::all_of(links.begin(), links.end(), [](const auto &link) { return link->isVerified(); });
    };
    for (int round = 0; round < 80 && !allVerified(); ++round) {
        clock.advanceMs(kInterval);
        // All links tick before the event loop runs, so the first three can hold their slots while
        // the fourth asks for one.
        for (auto &link : links)
            link->tmr_Main_Timer();
        const int holding = linksHoldingSlots();
        // The links' own view and the host's totals must agree after each round. A slot lost on
        // one side would show here at once.
        ASSERT_EQ(holding, host.slotsGranted - host.slotsReturned) << "round " << round;
        mostLinksHoldingSlots = std::max(mostLinksHoldingSlots, holding);
        runEventsFor(kTickPauseMs);
    }
    EXPECT_TRUE(allVerified()) << host.events().join('\n').toStdString();
    // Exactly 3, not at most 3: a lower number would mean the links never competed and the test
    // proved nothing.
    EXPECT_EQ(mostLinksHoldingSlots, 3);
    EXPECT_EQ(linksHoldingSlots(), 0);
    EXPECT_EQ(host.slotsGranted, 4);
    EXPECT_EQ(host.slotsReturned, 4);
    for (auto &dongle : dongles)
        EXPECT_EQ(dongle->searchesReceived(), 1);
}

} // namespace
} // namespace kwx::test
