// The simulated dongle against plain loopback sockets: byte layouts of its
// answers, the state its units keep, and each fault it can inject.
#include "support/DongleSimulator.h"
#include "support/EventLoopWait.h"
#include "support/FakeClock.h"
#include "support/QtPrinters.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace kwx::test {
namespace {

using Fault = DongleSimulator::IdentityFault;

// Builds a frame as a client sends it: 0x06, FA, two level digits, the code, the body, then G, CR
// and LF, nine bytes when the body is empty. The literal is split after \x06 because the F and A
// would otherwise be read as further hex digits.
QByteArray command(const char *level, quint8 code, const QByteArray &body = QByteArray())
{
    return QByteArray("\x06" "FA", 3) + level + char(code) + body + "G\r\n";
}

// Closes the replies expected below; commands end with G, CR and LF instead.
QByteArray trailer() { return QByteArray("\x03\x0D\x0A", 3); }

// Gives each test its own dongle with units 0 and 1 and the client side to talk to it. Nothing is
// shared between tests, so faults, refusals and journal entries left by one do not reach the next.
class DongleSimulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no test works on a dongle that
        // did not start.
        if (!dongle_.startOnFreeLoopback())
            GTEST_SKIP() << dongle_.errorString().toStdString();
        dongle_.addUnits(2);
    }

    // A client connection on the dongle's TCP port.
    std::unique_ptr<QTcpSocket> connectClient()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(dongle_.address(), dongle_.tcpPort());
        waitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; });
        return socket;
    }

    // Sends `frame` and collects what comes back until `expected` bytes are
    // there or `quietMs` pass without any.
    QByteArray exchange(QTcpSocket &socket, const QByteArray &frame, int expected, int quietMs = 300)
    {
        // A caller that expects silence passes 1 as `expected`: a single stray byte then ends the
        // wait and shows in the result.
        socket.write(frame);
        QByteArray received;
        waitUntil(
            [&] {
                received += socket.readAll();
                return received.size() >= expected;
            },
            quietMs);
        // Picks up what came in after the last pass, so a reply longer than expected is seen as
        // well.
        received += socket.readAll();
        return received;
    }

    QList<QByteArray> search(QUdpSocket &udp, int expectedDatagrams)
    {
        udp.writeDatagram(DongleSimulator::searchDatagram(), dongle_.address(), dongle_.udpPort());
        QList<QByteArray> datagrams;
        waitUntil(
            [&] {
                // Empties the socket on each pass, so datagrams beyond the expected number are
                // returned too if they are already there. The list keeps the order of arrival,
                // which the fault cases compare.
                while (udp.hasPendingDatagrams()) {
                    const QNetworkDatagram datagram = udp.receiveDatagram();
                    EXPECT_EQ(datagram.senderAddress(), dongle_.address());
                    datagrams.append(datagram.data());
                }
                return datagrams.size() >= expectedDatagrams;
            },
            expectedDatagrams ? 2000 : 300);
        return datagrams;
    }

    // Outlives the client sockets, which are local to the test bodies.
    DongleSimulator dongle_;
};

TEST_F(DongleSimulatorTest, IdentityAnswerCarriesTheFieldsAtTheirOffsets)
{
    // A reference into the dongle: the values set through it go into the next answer.
    auto &identity = dongle_.identity();
    identity.name = "DONGLE-07";
    identity.password = "secret";
    identity.location = "HALL 3";
    identity.serialNumber = "SN42";
    identity.dhcp = true;
    identity.gateway = 0x7F000001;
    identity.port = 4000;
    QUdpSocket udp;
    // Port 0 lets the system choose a free port for the client.
    ASSERT_TRUE(udp.bind(QHostAddress::LocalHost, 0));
    const QList<QByteArray> parts = search(udp, 3);
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].size(), 1008);
    EXPECT_EQ(parts[1].size(), 982);
    EXPECT_EQ(parts[2].size(), 845);
    for (int part = 0; part < 3; ++part) {
        EXPECT_EQ(quint8(parts[part][0]), 0x50);
        EXPECT_EQ(parts[part].mid(1, 6), identity.identifier);
        EXPECT_EQ(int(parts[part][7]), part);
    }
    const QByteArray &first = parts[0];
    EXPECT_EQ(int(first[9]), 1);
    EXPECT_EQ(first.mid(10, 16), QByteArray("DONGLE-07").leftJustified(16, '\0'));
    EXPECT_EQ(first.mid(42, 16), QByteArray("secret").leftJustified(16, '\0'));
    // The address field carries the address the dongle was started on, which differs from run to
    // run; just its last byte is taken from there, the first three must be 127.0.0.
    const quint32 own = dongle_.address().toIPv4Address();
    EXPECT_EQ(first.mid(58, 4), QByteArray("\x7F\x00\x00", 3) + char(own & 0xFF));
    EXPECT_EQ(first.mid(62, 4), QByteArray("\xFF\xFF\xFF\x00", 4));
    // Addresses travel high byte first, so 0x7F000001 gives 7F 00 00 01. The port further down is
    // low byte first: 4000 is 0x0FA0 and gives A0 0F.
    EXPECT_EQ(first.mid(66, 4), QByteArray("\x7F\x00\x00\x01", 4));
    EXPECT_EQ(first.mid(70, 6), identity.macAddress);
    EXPECT_EQ(first.mid(78, 6), QByteArray("HALL 3"));
    EXPECT_EQ(first.mid(158, 5), QByteArray("SN42\0", 5));
    EXPECT_EQ(first.mid(174, 2), QByteArray("\xA0\x0F", 2));
    EXPECT_EQ(parts[2].mid(8, 8), QByteArray("V1.2\0\0\0\0", 8));
    EXPECT_EQ(parts[2].mid(16, 4), QByteArray("B03\0", 4));
    EXPECT_EQ(dongle_.searchesReceived(), 1);

    // Anything but the search datagram is journaled and not answered.
    udp.writeDatagram("hello", dongle_.address(), dongle_.udpPort());
    // An absent answer offers no condition to wait for, so events run for a fixed time before the
    // check.
    runEventsFor(100);
    EXPECT_FALSE(udp.hasPendingDatagrams());
    EXPECT_EQ(dongle_.framesOf(DongleSimulator::Channel::Udp, DongleSimulator::Direction::Received).last(), "hello");
}

TEST_F(DongleSimulatorTest, IdentityFaultsApplyOneSearchEach)
{
    // The sizes are listed in order of arrival, which is how a lost, extra or reordered part is
    // told apart; an empty list means no answer at all.
    struct Case {
        Fault fault;
        QList<int> sizes;
        int badPart;        // index of the datagram that is wrong, -1 none
        const char *what;
    };
    // The single datagram of the last case holds all three parts: 1008 + 982 + 845 = 2835 bytes.
    const QList<Case> cases = {
        {Fault::Silent, {}, -1, "silent"},
        {Fault::LosePart1, {1008, 845}, -1, "lose part 1"},
        {Fault::BadHead, {1008, 982, 845}, 0, "bad head"},
        {Fault::WrongPartNumber, {1008, 982, 845}, 0, "wrong part number"},
        {Fault::WrongIdentifier, {1008, 982, 845}, 2, "wrong identifier"},
        {Fault::WrongSize, {1008, 981, 845}, -1, "wrong size"},
        {Fault::ExtraPart, {1008, 982, 982, 845}, -1, "extra part"},
        {Fault::PartTwoFirst, {845, 1008, 982}, -1, "part two first"},
        {Fault::OneDatagram, {2835}, -1, "one datagram"},
    };
    QUdpSocket udp;
    ASSERT_TRUE(udp.bind(QHostAddress::LocalHost, 0));
    // Taken before a fault is queued, as the reference for the altered parts and for the correct
    // answer at the end.
    const QList<QByteArray> good = dongle_.identityParts();
    for (const Case &tested : cases) {
        dongle_.queueIdentityFaults({tested.fault});
        const QList<QByteArray> parts = search(udp, int(tested.sizes.size()));
        QList<int> sizes;
        for (const QByteArray &part : parts)
            sizes.append(int(part.size()));
        EXPECT_EQ(sizes, tested.sizes) << tested.what;
        // The size check comes first because badPart indexes the list. The bad datagram must
        // differ in content but keep its length, so that a receiver cannot turn it down for its
        // size.
        if (tested.badPart >= 0 && parts.size() == 3) {
            const QByteArray &bad = parts[tested.badPart];
            EXPECT_NE(bad, good[tested.badPart]) << tested.what;
            EXPECT_EQ(bad.size(), good[tested.badPart].size()) << tested.what;
        }
    }
    // The list is used up: the next search is answered correctly.
    EXPECT_EQ(search(udp, 3), good);
}

TEST_F(DongleSimulatorTest, StatusReplyLayout)
{
    FakeClock clock(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    SimulatedFanUnit &unit = *dongle_.unit(1);
    unit.fanMask = 0x011F;        // positions 0-4 and 8
    unit.fanConnected = 0x0117;   // position 3 lost
    unit.fanFailed = 0x0004;      // position 2 failed
    unit.fanSpeed = {3, 2, 1, 0, 3, 3, 3, 3, 1};
    unit.cfmLevel = 2;
    unit.temperature = "0312";
    unit.alarmThreshold = "0350";
    unit.temperatureAlarm = true;
    unit.automaticCfm = true;
    unit.manufacturingCode = "ABCD1234";
    // The unit's clock runs 61 seconds ahead of the program clock: 07:08:09 becomes 07:09:10 in
    // the reply's time field.
    unit.clockOffsetSeconds = 61;

    auto client = connectClient();
    const QByteArray reply = exchange(*client, command("01", 0x25), 69);
    ASSERT_EQ(reply.size(), 69);
    EXPECT_EQ(reply.left(6), QByteArray("FA\x06" "01\x25", 6));
    EXPECT_EQ(reply.mid(7, 14), "20240506070910");
    EXPECT_EQ(reply.mid(23, 4), "0312");
    EXPECT_EQ(reply.mid(30, 4), "0350");
    EXPECT_EQ(quint8(reply[39]), 0x02);
    // The CFM level sits in bits 2 and 3, so level 2 adds 0x08 and the whole byte is 0x98.
    EXPECT_EQ(quint8(reply[40]), 0x80 | 0x10 | (2 << 2));
    // The connected mask takes three bytes, high byte first: 0x0117 becomes 00 01 17.
    EXPECT_EQ(reply.mid(42, 3), QByteArray("\x00\x01\x17", 3));
    // Nibbles: position k in byte 54 - k/2, low nibble for even k.
    EXPECT_EQ(quint8(reply[54]), 0x23);         // positions 0 (speed 3), 1 (speed 2)
    // The low nibble 5 is speed 1 plus 4 for the failed fan at position 2; the high nibble is 0
    // because position 3 has speed 0.
    EXPECT_EQ(quint8(reply[53]), 0x05);         // positions 2 (failed, speed 1), 3 (off)
    // Position 5 has speed 3 in fanSpeed but is missing from fanMask, so its nibble stays 0.
    EXPECT_EQ(quint8(reply[52]), 0x03);         // position 4; position 5 not fitted
    // For k = 8 the byte is 54 - 4 = 50, and the even position uses the low nibble.
    EXPECT_EQ(quint8(reply[50]), 0x01);         // position 8
    EXPECT_EQ(reply.mid(58, 8), "ABCD1234");
    EXPECT_EQ(reply.right(3), trailer());

    unit.sensorOn = false;
    // Without the sensor four dashes fill the temperature field, so its width and the reply length
    // do not change.
    EXPECT_EQ(exchange(*client, command("01", 0x25), 69).mid(23, 4), "----");

    // A replaced unit answers with factory state and a new code.
    const QByteArray before = exchange(*client, command("00", 0x25), 69).mid(58, 8);
    // Renamed first so that the factory name read at the end proves the reset.
    dongle_.unit(0)->name = "RENAMED";
    dongle_.replaceUnit(0);
    const QByteArray after = exchange(*client, command("00", 0x25), 69).mid(58, 8);
    // An empty reply would also differ from the old code, so the length is checked as well.
    EXPECT_EQ(after.size(), 8);
    EXPECT_NE(after, before);
    // Replacing the unit again must produce yet another code, not the one from the first
    // replacement.
    EXPECT_NE(dongle_.replaceUnit(0).manufacturingCode, after);
    EXPECT_EQ(exchange(*client, command("00", 0x24), 26).mid(7, 16), "FAN UNIT        ");
}

TEST_F(DongleSimulatorTest, ReadsAndWritesOfTheUnitState)
{
    SimulatedFanUnit &unit = *dongle_.unit(0);
    // Fits positions 0 to 4, which is why the write to position 7 is refused below. The 0x2A reply
    // returns this mask with one nibble in each byte, so 0x1F ends in 01 0F.
    unit.fanMask = 0x001F;
    auto client = connectClient();
    struct Case {
        QByteArray frame;
        QByteArray reply;
    };
    // The cases run in this order on one unit and build on each other: a read after a write
    // expects the text just written, with the byte 0xE9 and the four characters <0D> unchanged. In
    // byte 2 of a reply, 0x06 accepts and 0x15 refuses.
    const QList<Case> cases = {
        {command("00", 0x22), QByteArray("FA\x06" "00\x22" "0", 7) + "KWX-02 RACK FAN UNIT  " + trailer()},
        {command("00", 0x24), QByteArray("FA\x06" "00\x24" "0", 7) + "FAN UNIT        " + trailer()},
        {command("00", 0x05, "NEW NAME \xE9<0D>  "), QByteArray("FA\x06" "00\x05" "000", 9) + trailer()},
        {command("00", 0x24), QByteArray("FA\x06" "00\x24" "0", 7) + "NEW NAME \xE9<0D>  " + trailer()},
        {command("00", 0x04, "ROW B           "), QByteArray("FA\x06" "00\x04" "000", 9) + trailer()},
        {command("00", 0x28), QByteArray("FA\x06" "00\x28" "0", 7) + "ROW B           " + trailer()},
        {command("00", 0x10, "OUTLET          "), QByteArray("FA\x06" "00\x10" "000", 9) + trailer()},
        {command("00", 0x29), QByteArray("FA\x06" "00\x29" "0", 7) + "OUTLET          " + trailer()},
        {command("00", 0x2A), QByteArray("FA\x06" "00\x2A" "09FANS\x00\x00\x00\x01\x0F", 17) + trailer()},
        {command("00", 0x12, "010003"), QByteArray("FA\x06" "00\x12" "000000", 12) + trailer()},
        {command("00", 0x12, "070003"), QByteArray("FA\x15" "00\x12" "000000", 12) + trailer()},  // no fan at 7
        {command("00", 0x03, "3"), QByteArray("FA\x06" "00\x03" "000", 9) + trailer()},
        {command("00", 0x03, "7"), QByteArray("FA\x15" "00\x03" "000", 9) + trailer()},
        {command("00", 0x09, "0420100"), QByteArray("FA\x06" "00\x09" "000", 9) + trailer()},
        {command("00", 0x11, "01"), QByteArray("FA\x06" "00\x11" "000", 9) + trailer()},
        {command("00", 0x0A, "20991231235959"), QByteArray("FA\x06" "00\x0A" "000", 9) + trailer()},
        {command("00", 0x0A, "2099123123595X"), QByteArray("FA\x15" "00\x0A" "000", 9) + trailer()},
    };
    for (const Case &tested : cases)
        EXPECT_EQ(exchange(*client, tested.frame, int(tested.reply.size())), tested.reply)
            << tested.frame.toHex(' ').toStdString();

    EXPECT_EQ(unit.fanSpeed[1], 0);
    // Level 7 was refused after level 3 had been accepted, so this also shows that a refused write
    // leaves the state alone.
    EXPECT_EQ(unit.cfmLevel, 3);
    EXPECT_EQ(unit.alarmThreshold, "0420");
    EXPECT_FALSE(unit.sensorOn);
    EXPECT_TRUE(unit.automaticCfm);
    const QByteArray status = exchange(*client, command("00", 0x25), 69);
    EXPECT_EQ(status.mid(7, 4), "2099");
    // The mask 0x1C keeps bits 2 to 4. Level 3 gives 0x0C, and bit 4 is clear while the sensor is
    // off.
    EXPECT_EQ(quint8(status[40]) & 0x1C, 3 << 2);  // sensor off, CFM max.
    // The low nibble is position 0, still at speed 3; the high nibble belongs to position 1.
    EXPECT_EQ(quint8(status[54]), 0x03);           // position 1 switched off
}

TEST_F(DongleSimulatorTest, FramesSurviveAnyCuttingOfTheStream)
{
    auto client = connectClient();
    // Two commands, junk between them, and the bytes written one at a time.
    const QByteArray stream = QByteArray("xx", 2) + command("00", 0x24) + "junk" + command("01", 0x28);
    // Flushing each byte and running events in between hands the stream over in small pieces, so
    // the dongle has to assemble the frames and step over the junk itself.
    for (char byte : stream) {
        client->write(QByteArray(1, byte));
        client->flush();
        runEventsFor(1);
    }
    QByteArray received;
    // The condition also collects the bytes, adding to what earlier passes read. Two 26-byte
    // replies make 52, so the level and code of the second start at 26 + 3 = 29.
    waitUntil([&] { return (received += client->readAll()).size() >= 52; });
    EXPECT_EQ(received.size(), 52);
    EXPECT_EQ(received.mid(3, 3), QByteArray("00\x24"));
    EXPECT_EQ(received.mid(29, 3), QByteArray("01\x28"));

    // A command the dongle does not know, and a unit that is not there,
    // get no answer; a frame with a broken trailer is skipped.
    dongle_.clearFrames();
    EXPECT_EQ(exchange(*client, QByteArray("\x06" "FAG\r\n", 6), 1), "");
    EXPECT_EQ(exchange(*client, command("09", 0x25), 1), "");
    EXPECT_EQ(exchange(*client, command("00", 0x24).replace("G\r\n", "X\r\n"), 1), "");
    const QList<QByteArray> received1 =
        dongle_.framesOf(DongleSimulator::Channel::Tcp, DongleSimulator::Direction::Received);
    // Two entries must be there before they are indexed. The first two commands are journaled
    // although neither is answered; whether the broken frame adds an entry is left open.
    ASSERT_GE(received1.size(), 2);
    EXPECT_EQ(received1[0], QByteArray("\x06" "FAG\r\n", 6));
    EXPECT_EQ(received1[1], command("09", 0x25));
}

TEST_F(DongleSimulatorTest, SilentUnitAndRefusals)
{
    dongle_.unit(0)->silent = true;
    // The next two commands use up both refusals, whatever their code, and the third is answered
    // normally. The refusal length follows the code: 12 bytes for 0x25 and 15 for 0x12.
    dongle_.unit(1)->refusalsToGive = 2;
    auto client = connectClient();
    EXPECT_EQ(exchange(*client, command("00", 0x25), 1), "");
    const QByteArray refusal = QByteArray("FA\x15" "01\x25" "000", 9) + trailer();
    EXPECT_EQ(exchange(*client, command("01", 0x25), 12), refusal);
    EXPECT_EQ(exchange(*client, command("01", 0x12, "000003"), 15),
              QByteArray("FA\x15" "01\x12" "000000", 12) + trailer());
    EXPECT_EQ(exchange(*client, command("01", 0x25), 69).size(), 69);
}

TEST_F(DongleSimulatorTest, SplitAndDelayedReplies)
{
    // The first 20 bytes go out at once and the other 49 of the 69-byte reply follow 400 ms later.
    dongle_.setReplySplit(20, 400);
    auto client = connectClient();
    // Times from the command's write: nothing of a reply comes before it,
    // so on a machine that stalls the test only later.
    QElapsedTimer sent;
    sent.start();
    client->write(command("00", 0x25));
    QByteArray received;
    waitUntil([&] { return (received += client->readAll()).size() >= 20; });
    if (sent.elapsed() < 400) {
        EXPECT_EQ(received.size(), 20);  // the rest cannot have been sent yet
    }
    waitUntil([&] { return (received += client->readAll()).size() >= 69; });
    EXPECT_GE(sent.elapsed(), 400);
    EXPECT_EQ(received.size(), 69);
    EXPECT_EQ(received.right(3), trailer());

    // Zeros turn splitting off, so the delay that follows is measured on an undivided reply.
    dongle_.setReplySplit(0, 0);
    dongle_.setReplyDelay(150);
    sent.start();
    client->write(command("00", 0x24));
    EXPECT_TRUE(waitUntil([&] { return client->bytesAvailable() == 26; }));
    EXPECT_GE(sent.elapsed(), 150);
}

TEST_F(DongleSimulatorTest, HeldRepliesGoOutOneAtATimeInTheirOrder)
{
    // Replies now queue up in the dongle and leave one at a time on request, which lets a test
    // decide when each arrives.
    dongle_.setHoldReplies(true);
    auto client = connectClient();
    client->write(command("00", 0x25));
    client->write(command("01", 0x24));
    // Both commands must have been taken in before the check that nothing was sent; otherwise an
    // empty socket would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return dongle_.heldReplies() == 2; }));
    EXPECT_EQ(client->bytesAvailable(), 0);
    ASSERT_TRUE(dongle_.releaseHeldReply());
    ASSERT_TRUE(waitUntil([&] { return client->bytesAvailable() >= 69; }));
    const QByteArray first = client->readAll();
    EXPECT_EQ(first.size(), 69);
    EXPECT_EQ(first.mid(3, 3), QByteArray("00\x25"));
    ASSERT_TRUE(dongle_.releaseHeldReply());
    ASSERT_TRUE(waitUntil([&] { return client->bytesAvailable() >= 26; }));
    EXPECT_EQ(client->readAll().mid(3, 3), QByteArray("01\x24"));
    // With the queue empty the call reports false.
    EXPECT_FALSE(dongle_.releaseHeldReply());
    // A reply held for a connection that has gone is dropped, not sent elsewhere.
    client->write(command("00", 0x22));
    ASSERT_TRUE(waitUntil([&] { return dongle_.heldReplies() == 1; }));
    dongle_.dropConnections();
    // Lets the disconnection be handled before the held reply is asked for.
    runEventsFor(20);
    EXPECT_FALSE(dongle_.releaseHeldReply());
}

TEST_F(DongleSimulatorTest, DroppedAndRefusedConnections)
{
    auto client = connectClient();
    // Applies to one command: the client that connects afterwards stays connected until it is
    // dropped explicitly.
    dongle_.dropConnectionAtNextCommand();
    client->write(command("00", 0x25));
    EXPECT_TRUE(waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(client->readAll(), "");

    client = connectClient();
    // The count is 1 and not 2, so the connection dropped at the command is no longer included.
    EXPECT_EQ(dongle_.openConnections(), 1);
    dongle_.dropConnections();
    EXPECT_TRUE(waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(dongle_.openConnections(), 0);

    ASSERT_TRUE(dongle_.setRefuseConnections(true));
    QTcpSocket refused;
    // Starts with a value other than the awaited one, so the wait can end successfully only
    // through the error signal.
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    QObject::connect(&refused, &QAbstractSocket::errorOccurred, [&](QAbstractSocket::SocketError e) { error = e; });
    refused.connectToHost(dongle_.address(), dongle_.tcpPort());
    EXPECT_TRUE(waitUntil([&] { return error == QAbstractSocket::ConnectionRefusedError; }));

    ASSERT_TRUE(dongle_.setRefuseConnections(false));
    client = connectClient();
    EXPECT_EQ(exchange(*client, command("00", 0x24), 26).size(), 26);
    // Counts the client dropped at its command, the one dropped explicitly and the one let in
    // after refusing ended. The refused attempt is not included.
    EXPECT_EQ(dongle_.connectionsAccepted(), 3);
}

TEST_F(DongleSimulatorTest, JournalStampsEveryFrameWithTheProgramClock)
{
    FakeClock clock;
    auto client = connectClient();
    exchange(*client, command("00", 0x24), 26);
    // The stamps come from the fake clock, so the difference below is exactly 4000 however long
    // the sockets really take. The first exchange has already finished, so none of its frames gets
    // the later time.
    clock.advanceMs(4000);
    exchange(*client, command("01", 0x24), 26);
    const auto &frames = dongle_.frames();
    // Each of the two exchanges leaves a received and a sent frame, in that order, so entries 0
    // and 2 are the commands.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].direction, DongleSimulator::Direction::Received);
    EXPECT_EQ(frames[0].bytes, command("00", 0x24));
    EXPECT_EQ(frames[1].direction, DongleSimulator::Direction::Sent);
    EXPECT_EQ(frames[1].bytes.size(), 26);
    EXPECT_EQ(frames[2].monotonicMs - frames[0].monotonicMs, 4000);

    // With recording off a further exchange leaves the journal at four entries.
    dongle_.setRecording(false);
    exchange(*client, command("00", 0x24), 26);
    EXPECT_EQ(dongle_.frames().size(), 4u);
}

// Starts its dongles itself instead of using the fixture, because it needs a second one on the
// address of the first.
TEST(DongleSimulator, TwoDonglesNeverShareAnAddress)
{
    DongleSimulator first;
    if (!first.startOnFreeLoopback())
        GTEST_SKIP() << first.errorString().toStdString();
    DongleSimulator second;
    EXPECT_FALSE(second.start(first.address()));
    EXPECT_TRUE(second.errorString().contains(first.addressText())) << second.errorString().toStdString();
    // The UDP port alone is also exclusive.
    EXPECT_FALSE(second.start(first.address(), DongleSimulator::kUdpPort, 0));
    // TCP port 0 leaves that port to the system, so the UDP port is the one that clashes, and the
    // error text must begin with its name.
    EXPECT_TRUE(second.errorString().startsWith("UDP")) << second.errorString().toStdString();
}

} // namespace
} // namespace kwx::test
