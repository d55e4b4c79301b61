// The group link's life cycle, connection and identity, tick by tick.

#include "LinkHarness.h"

#include "common/KwxError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace kwx::test {
namespace {

const QString kQueue = QStringLiteral("EventToQueue");
const QString kQueueOut = QStringLiteral("EventToQueueOut");
// The number is the mode of the completed tick: 0 for an ordinary one, while a requested stop
// gives 1 and a requested restart 2.
const QString kDone = QStringLiteral("EventTimerCompleted(0)");
const QString kSearching = QStringLiteral("EventToReturnIPDGroupSearchStatus(1)");
const QString kNotSearching = QStringLiteral("EventToReturnIPDGroupSearchStatus(0)");
const QString kConnected = QStringLiteral("EventToReturnIPDGroupConnStatus(1)");

// The harness joins the link to fake sockets, so a test decides the outcome of a connection and
// delivers datagrams by hand. Its tick() returns the events of that one tick.
class Link : public ::testing::Test, public LinkHarness {};

TEST_F(Link, NewLinkDoesNothingUntilStarted)
{
    EXPECT_FALSE(link->isTimerActive());
    EXPECT_EQ(tick(), QStringList{kDone});
    EXPECT_TRUE(tcp->connects.isEmpty());
}

// With true the link starts in the disconnected state: it reports this at each tick but neither
// asks for a slot nor connects until told to.
TEST_F(Link, StartedDisconnectedReportsAtEveryTickAndNeverAsks)
{
    start(true);
    EXPECT_TRUE(link->isTimerActive());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tick(), disconnectedTick());
    EXPECT_FALSE(link->isTimerActive());
    EXPECT_TRUE(tcp->connects.isEmpty());
    EXPECT_EQ(host.slotsGranted, 0);
    EXPECT_EQ(host.eventsOf(kGroup), host.events());
}

// A refused request leaves no trace: the next tick asks again, and no search status is raised
// before a slot is granted.
TEST_F(Link, WithoutSlotEveryTickOnlyAsks)
{
    host.slotLimit = 0;
    start();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(tick(), (QStringList{kQueue, kDone}));
    EXPECT_TRUE(tcp->connects.isEmpty());
}

TEST_F(Link, DongleRefusingTcpIsGivenUpAfterTheSecondAttempt)
{
    // A refused connection and one that stays pending take the same number of ticks: the link does
    // not cut its wait short on a refusal.
    for (const FakeTcp::Outcome outcome : {FakeTcp::Outcome::Refuse, FakeTcp::Outcome::Pending}) {
        tcp->outcome = outcome;
        // The fake socket is shared by both passes, so its record of connections is emptied first.
        tcp->connects.clear();
        start();
        EXPECT_EQ(tick(), (QStringList{kQueue, kSearching, kDone}));
        ASSERT_EQ(tcp->connects.size(), 1);
        EXPECT_EQ(tcp->connects[0].first, QHostAddress(kDongle));
        EXPECT_EQ(tcp->connects[0].second, 4000);
        for (int i = 1; i <= 15; ++i)
            EXPECT_EQ(tick(), QStringList{kDone}) << i;
        EXPECT_EQ(tick(), (QStringList{kSearching, kDone}));  // 16th tick: second attempt
        EXPECT_EQ(tcp->connects.size(), 2);
        // The second attempt has no wait of its own: if it does not stand by the next tick, the
        // link gives up.
        EXPECT_EQ(tick(), (QStringList{kQueueOut, kDone}));  // given up, slot back
        EXPECT_TRUE(link->isDisconnected());
        EXPECT_EQ(tick(), disconnectedTick());
        EXPECT_EQ(host.slotsGranted, host.slotsReturned);
    }
}

TEST_F(Link, UserRetryConnectsAgain)
{
    tcp->outcome = FakeTcp::Outcome::Refuse;
    start();
    // The first attempt, 15 quiet ticks, the second attempt and the tick that gives up make 18.
    ticks(18);
    ASSERT_TRUE(link->isDisconnected());
    tcp->outcome = FakeTcp::Outcome::Connect;
    // Lifts the disconnected state without a new start. The next tick asks for a slot and connects
    // as a fresh link would.
    link->toControlIPDongle(false);
    EXPECT_EQ(tick(), (QStringList{kQueue, kSearching, kDone}));
    EXPECT_EQ(tick(), (QStringList{kQueueOut, kDone}));
    EXPECT_TRUE(udp->isOpen());
}

TEST_F(Link, StopAndRestartRequestsReplaceTheTick)
{
    startVerified();
    manage(0);
    // A poll is due while the requests are set. That nothing is written shows that the request
    // replaces the whole tick, commands included.
    link->toSETCmdList(0, entryOf("-", "0x25F00---", "0"));
    link->toStopIPDongle(true);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tick(), QStringList{QStringLiteral("EventTimerCompleted(1)")});
    link->toRestartIPDongle(true);
    EXPECT_EQ(tick(), QStringList{QStringLiteral("EventTimerCompleted(1)")});  // stop is reported first
    // The restart request was kept while the stop request hid it, and shows as mode 2 once the
    // stop is withdrawn.
    link->toStopIPDongle(false);
    EXPECT_EQ(tick(), QStringList{QStringLiteral("EventTimerCompleted(2)")});
    EXPECT_TRUE(tcp->written.isEmpty());
    // A start clears both requests.
    start();
    EXPECT_EQ(tick(), (QStringList{kQueue, kSearching, kDone}));
}

TEST_F(Link, PausedLinkOnlyCompletesItsTicks)
{
    // Both values give the same result: the ticks complete, but no slot is asked for and no
    // connection is made.
    for (const bool value : {true, false}) {
        start();
        link->toMaintainIPDongle(value);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(tick(), QStringList{kDone});
    }
    EXPECT_TRUE(tcp->connects.isEmpty());
}

// The whole path in steps of one tick: connect, open UDP, search, verify, report. The other tests
// count their ticks from this sequence.
TEST_F(Link, ConnectionAndIdentityInTheirOrder)
{
    start();
    EXPECT_EQ(tick(), (QStringList{kQueue, kSearching, kDone}));
    EXPECT_TRUE(link->holdsSlot());
    // The slot covers the TCP connection only and goes back before the identity search starts.
    EXPECT_EQ(tick(), (QStringList{kQueueOut, kDone}));  // first connected tick: UDP opened
    EXPECT_FALSE(link->holdsSlot());
    EXPECT_TRUE(udp->isOpen());
    EXPECT_EQ(tick(), QStringList{kDone});  // search sent
    ASSERT_EQ(udp->sent.size(), 1);
    // The length of 23 is given because the search text ends with a zero byte that belongs to the
    // datagram: 22 characters and the zero.
    EXPECT_EQ(udp->sent[0].first, QByteArray("Larkspur Devices Corp.\0", 23));
    EXPECT_EQ(udp->sent[0].second, QHostAddress(kDongle));
    EXPECT_EQ(udp->lastPort, 8890);
    // The parts are taken in on arrival, but their result is acted on in the following tick.
    answerSearch();
    EXPECT_EQ(tick(), (QStringList{QStringLiteral("EventToReturnIPDGroupPwStatus(0)"),
                                   QStringLiteral("EventToReturnIPDData"), QStringLiteral("EventToCaptureDevice"),
                                   kDone}));
    EXPECT_FALSE(udp->isOpen());
    EXPECT_TRUE(link->isVerified());
    EXPECT_EQ(link->IPDPw(), storedDigest);
    EXPECT_EQ(link->IPDName(), QStringLiteral("KWX-Dongle"));
    EXPECT_EQ(link->IPDPort(), QStringLiteral("4000"));
    EXPECT_EQ(link->IPDFirmware(), QStringLiteral("V1.2-B03"));
    EXPECT_EQ(tick(), (QStringList{kNotSearching, kConnected, kDone}));
    EXPECT_EQ(tick(), (QStringList{kNotSearching, kConnected, kDone}));
    EXPECT_EQ(host.slotsGranted, 1);
    EXPECT_EQ(host.slotsReturned, 1);
    EXPECT_FALSE(host.slotReturnedTwice);
}

TEST_F(Link, PasswordMismatchDisconnects)
{
    // Changed before the start, which hands this digest to the link, so the dongle's answer no
    // longer matches it.
    storedDigest = toEncryptStr(QStringLiteral("other"));
    start();
    ticks(3);
    answerSearch();
    // The mismatch tick reports the password alone: no identity data and no capture, so the host
    // is not led to queue commands.
    EXPECT_EQ(tick(), (QStringList{QStringLiteral("EventToReturnIPDGroupPwStatus(1)"), kDone}));
    EXPECT_FALSE(link->isVerified());
    EXPECT_FALSE(udp->isOpen());
    EXPECT_EQ(tick(), disconnectedTick());
    // The TCP connection is closed by the time the link has reported itself disconnected.
    EXPECT_TRUE(tcp->isClosed());
    EXPECT_EQ(host.slotsGranted, host.slotsReturned);
}

TEST_F(Link, LostConnectionIsIdentifiedAgainBeforeAnyCommand)
{
    startVerified();
    tick();
    manage(0);
    // This poll is due through the whole reconnection. The checks for an empty `written` below
    // show that it waits for the new identification.
    link->toSETCmdList(0, entryOf("-", "0x25F00---", "0"));
    tcp->drop();
    EXPECT_EQ(tick(), QStringList{kDone});  // loss noticed: no status report
    EXPECT_FALSE(link->isVerified());
    EXPECT_EQ(tick(), (QStringList{kQueue, kSearching, kDone}));
    EXPECT_EQ(tick(), (QStringList{kQueueOut, kDone}));
    EXPECT_EQ(tick(), QStringList{kDone});
    EXPECT_TRUE(tcp->written.isEmpty());
    answerSearch();
    tick();
    // The tick that verifies the dongle does not send the poll yet. It goes out in the next one,
    // together with the first status report.
    EXPECT_TRUE(tcp->written.isEmpty());
    EXPECT_EQ(tick(), (QStringList{kNotSearching, kConnected, kDone}));
    EXPECT_EQ(tcp->written.size(), 1);
    EXPECT_EQ(host.slotsGranted, host.slotsReturned);
}

TEST_F(Link, SearchRetriedAfterALostDatagramCanSucceed)
{
    start();
    ticks(3);  // search sent
    udp->arrive(answer.part0(), kDongle);
    udp->arrive(answer.part1(), kDongle);  // part 2 lost
    // These 15 quiet ticks are the wait for the missing part. Closing, reopening and searching
    // again then take one tick each.
    for (int i = 1; i <= 15; ++i)
        EXPECT_EQ(tick(), QStringList{kDone}) << i;
    tick();  // wait used up: UDP closed
    EXPECT_FALSE(udp->isOpen());
    tick();  // reopened
    EXPECT_TRUE(udp->isOpen());
    tick();  // search sent again
    EXPECT_EQ(udp->sent.size(), 2);
    answerSearch();
    EXPECT_EQ(tick().first(), QStringLiteral("EventToReturnIPDGroupPwStatus(0)"));
    EXPECT_TRUE(link->isVerified());
}

TEST_F(Link, TwoSilentSearchesDisconnectWithoutPasswordStatus)
{
    start();
    ticks(3);
    int ticksUntilDisconnected = 0;
    // The limit of 100 keeps a link that never gives up from hanging the test. The expected sum
    // below is 35.
    while (!link->isDisconnected() && ticksUntilDisconnected < 100) {
        tick();
        ++ticksUntilDisconnected;
    }
    // 16 ticks per search, a reopening and a second search in between.
    EXPECT_EQ(ticksUntilDisconnected, 16 + 1 + 1 + 16 + 1);
    EXPECT_EQ(udp->sent.size(), 2);
    EXPECT_EQ(tick(), disconnectedTick());
    // No complete answer came, so no password was compared and none may be reported.
    EXPECT_FALSE(host.events().join(' ').contains(QStringLiteral("PwStatus")));
}

TEST_F(Link, PartTwoFirstAtTheFirstSearchEndsDisconnected)
{
    start();
    ticks(3);
    udp->arrive(answer.part2(), kDongle);  // no identifier known yet: bad part
    udp->arrive(answer.part0(), kDongle);
    udp->arrive(answer.part1(), kDongle);
    QStringList all;
    // Six ticks are fewer than the 15 quiet ticks of a search wait, so a disconnection within them
    // comes from the bad part and not from a timeout.
    for (int i = 0; i < 6; ++i)
        all += tick();
    EXPECT_TRUE(link->isDisconnected());
    EXPECT_FALSE(all.join(' ').contains(QStringLiteral("PwStatus")));
    EXPECT_EQ(udp->sent.size(), 1);  // no second search after a bad part
}

TEST_F(Link, DatagramsFromOtherAddressesAreIgnored)
{
    start();
    ticks(3);
    udp->arrive(answer.part0(), QStringLiteral("127.0.0.10"));
    udp->arrive(QByteArray(7, 'x'), QStringLiteral("127.0.0.10"));  // would close the socket if it counted
    // The last of the foreign datagrams. The full answer from the right address must still be
    // accepted afterwards, so none of these may have been kept as a part.
    udp->arrive(answer.part2(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(udp->isOpen());
    answerSearch();
    EXPECT_EQ(tick().first(), QStringLiteral("EventToReturnIPDGroupPwStatus(0)"));
}

TEST_F(Link, UnexpectedDatagramsCloseTheUdpSocket)
{
    // Sizes that fit no part: 500 bytes, an empty datagram, and 2836 bytes, one more than the
    // combined answer of 2835 that is accepted elsewhere.
    const QByteArray cases[] = {QByteArray(500, 'x'), QByteArray(2836, 'x'), QByteArray()};
    for (const QByteArray &datagram : cases) {
        start();
        ticks(2);  // UDP open, no search yet
        udp->arrive(answer.part0(), kDongle);
        // Even a good part closes the socket when no search has been sent. The next tick reopens
        // it, and the one after that sends the search.
        EXPECT_FALSE(udp->isOpen()) << "before the search";
        tick();  // reopened
        tick();  // search sent
        udp->arrive(datagram, kDongle);
        EXPECT_FALSE(udp->isOpen()) << datagram.size();
    }
}

TEST_F(Link, OneDatagramHoldingAllPartsCountsOnce)
{
    start();
    ticks(3);
    // Zero bytes fill up the total of 2835. The socket stays open, but the datagram counts as one
    // part, so the answer stays incomplete.
    udp->arrive(answer.part0() + answer.part1() + QByteArray(845, '\0'), kDongle);  // 2835 bytes
    EXPECT_TRUE(udp->isOpen());
    // 16 ticks until the wait is used up, one to reopen the socket and one to search again.
    ticks(16 + 1 + 1);
    EXPECT_EQ(udp->sent.size(), 2);  // searched again after 3000 ms
    EXPECT_FALSE(link->isVerified());
}

TEST_F(Link, AddressesMustBeDottedIPv4)
{
    // A host name, a short form, octal and hex parts, a trailing space and a part above 255.
    // Looser address parsers accept several of these, so they are refused here before a connection
    // is tried.
    for (const char *address : {"localhost", "127.1", "0177.0.0.1", "0x7f.0.0.1", "127.0.0.1 ", "256.0.0.1"}) {
        start(false, QString::fromLatin1(address));
        tcp->connects.clear();
        // As many ticks as a refused connection needs until it is given up. A bad address takes
        // the same path and returns its slot in the same way.
        ticks(18);
        EXPECT_TRUE(tcp->connects.isEmpty()) << address;
        EXPECT_TRUE(link->isDisconnected()) << address;
    }
    EXPECT_TRUE(errorLog().contains(QStringLiteral("toConnectTCP, 5, Invalid procedure call or argument : not an IPv4 address and port : localhost")));
    EXPECT_EQ(host.slotsGranted, host.slotsReturned);
}

TEST_F(Link, StopGivesTheSlotBackOnceAndClosesEverything)
{
    // A pending connection keeps the slot, so the stop finds the link in the middle of connecting.
    tcp->outcome = FakeTcp::Outcome::Pending;
    start();
    tick();
    ASSERT_TRUE(link->holdsSlot());
    host.clearEvents();
    link->toStopIPD();
    EXPECT_EQ(host.events(), QStringList{kQueueOut});
    EXPECT_FALSE(link->isTimerActive());
    EXPECT_TRUE(tcp->isClosed());
    EXPECT_TRUE(link->isDisconnected());
    // A second stop must find no slot to return, or the host would count one too many as free.
    link->toStopIPD();
    EXPECT_EQ(host.slotsReturned, 1);
    EXPECT_FALSE(host.slotReturnedTwice);
}

TEST_F(Link, StopEndsEvenWhenASocketWillNotClose)
{
    startVerified();
    tcp->stuckOpen = true;
    link->toStopIPD();
    EXPECT_FALSE(tcp->isClosed());
    // Closing is tried more than once, but not without end: the stop logs the failure and returns
    // while the socket is still open.
    EXPECT_GT(tcp->closes, 1);
    EXPECT_TRUE(errorLog().contains(QStringLiteral("toStopIPD, 40006, Wrong protocol or connection state for the requested transaction or request : sockets of group index 4 did not close")));
}

TEST_F(Link, HostStoppingTheLinkFromItsCompletionHandler)
{
    // The service core stops a link on mode 1 from inside EventTimerCompleted.
    startVerified();
    // The link is stopped from inside its own tick. After the handler returns, the tick must not
    // raise another event or set the timer going again.
    host.onTimerCompleted = [this](int, int mode) {
        if (mode == 1)
            link->toStopIPD();
    };
    link->toStopIPDongle(true);
    EXPECT_EQ(tick(), QStringList{QStringLiteral("EventTimerCompleted(1)")});
    EXPECT_FALSE(link->isTimerActive());
    EXPECT_TRUE(tcp->isClosed());
}

TEST_F(Link, FailingHostHandlerDoesNotStallTheTick)
{
    start();
    // The exception passes through the link's own code in the middle of the verifying tick. It is
    // caught and logged there, and the completion event still follows.
    host.onCaptureDevice = [](int) { throw KwxError(9, QStringLiteral("Subscript out of range")); };
    ticks(3);
    answerSearch();
    // The tick still completes, so the other links are not held up.
    EXPECT_EQ(tick().last(), kDone);
    EXPECT_TRUE(errorLog().contains(QStringLiteral("tmr_Main_Timer, 9, Subscript out of range")));
}

// Links sharing one host that grants at most three slots, pushed through
// random starts, stops, refusals, drops and retries: every granted slot
// comes back exactly once.
TEST(LinkSlots, EveryGrantedSlotComesBackExactlyOnce)
{
    // Fixed seeds give the same steps on each run, so the seed and step in a failure message are
    // enough to repeat it.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        FakeClock clock;
        TempProgramFolder folder;
        RecordingIpdHost host;
        // The pointers refer to the fakes that the link owns after the move, so they are valid
        // only as long as the link is.
        struct Member {
            FakeTcp *tcp;
            FakeUdp *udp;
            std::unique_ptr<U_IPD> link;
        };
        std::vector<Member> members;
        for (int g = 0; g < 6; ++g) {
            auto tcp = std::make_unique<FakeTcp>();
            auto udp = std::make_unique<FakeUdp>();
            // The pointers are taken before the fakes are moved into the link. After the move, tcp
            // and udp are empty.
            Member member{tcp.get(), udp.get(), nullptr};
            member.link = std::make_unique<U_IPD>(g, host, std::move(tcp), std::move(udp));
            member.link->toSETMTInterval(200);
            member.link->toStartIPD(kDongle, QStringLiteral("4000"), toEncryptStr(QStringLiteral("secret")));
            members.push_back(std::move(member));
        }
        std::mt19937 random(seed);
        const DongleAnswer answer;
        int mostHolding = 0;
        for (int step = 0; step < 3000; ++step) {
            Member &m = members[random() % members.size()];
            // Values 6 to 11 fall to the default, so half of the steps are ticks. The further
            // draws make restarts come up in about one step of 48 and stops in one of 96.
            switch (random() % 12) {
            case 0:
                m.tcp->outcome = FakeTcp::Outcome(random() % 3);
                break;
            case 1:
                if (m.tcp->isConnected())
                    m.tcp->drop();
                break;
            case 2:
                m.link->toControlIPDongle(false);
                break;
            case 3:
                if (random() % 4 == 0)
                    m.link->toStartIPD(kDongle, QStringLiteral("4000"), toEncryptStr(QStringLiteral("secret")),
                                       random() % 2);
                break;
            case 4:
                if (random() % 8 == 0)
                    m.link->toStopIPD();
                break;
            case 5:
                // A full answer may arrive in any state, also before a search or while the UDP
                // socket is closed. None of this may upset the slots.
                m.udp->arrive(answer.part0(), kDongle);
                m.udp->arrive(answer.part1(), kDongle);
                m.udp->arrive(answer.part2(), kDongle);
                break;
            default:
                m.link->tmr_Main_Timer();
                // The clock is shared, so a tick of one link moves time on for all six, and their
                // waits run out after fewer ticks of their own.
                clock.advanceMs(200);
                break;
            }
            // Counted on the links: the host's own count never passes its limit.
            const int holding = int(std::count_if(members.begin(), members.end(),
                                                  [](const Member &member) { return member.link->holdsSlot(); }));
            // Checked after each step, so a lost slot is caught at the step that lost it and not
            // at the end of the run.
            ASSERT_EQ(holding, host.slotsGranted - host.slotsReturned) << "seed " << seed << " step " << step;
            mostHolding = std::max(mostHolding, holding);
            ASSERT_FALSE(host.slotReturnedTwice) << "seed " << seed << " step " << step;
        }
        // Links that are still connecting give their slots back here, which the final totals
        // depend on.
        for (Member &m : members)
            m.link->toStopIPD();
        EXPECT_EQ(host.slotsInUse, 0) << "seed " << seed;
        EXPECT_EQ(host.slotsGranted, host.slotsReturned) << "seed " << seed;
        // Guards against an idle run: the balance would also hold if hardly a slot had been
        // granted. The next check likewise asks that the limit of three was reached.
        EXPECT_GT(host.slotsGranted, 10) << "seed " << seed;
        EXPECT_EQ(mostHolding, 3) << "seed " << seed;
    }
}

} // namespace
} // namespace kwx::test
