// Group links of the running kwx02 binary against simulated dongles: who
// gets connected, what a disconnection leaves in the rows and the mailbox,
// and how many connection attempts run at once.
#include "system/SystemWorld.h"

#include "support/QtPrinters.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace kwx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The default answer of a simulated dongle and also the source of the digest stored in the group,
// so a group made by dongleFor() without a second argument has matching passwords.
const QByteArray kDevicePassword = "1234";
const QStringList kRecipients{QStringLiteral("ops@example.test"), QStringLiteral("night@example.test")};
// One whole row as deviceEvents() returns it. The tests compare complete rows, so the order and
// text of all four fields matter.
const QStringList kDisconnectionEvent{QStringLiteral("Master IP connection"), QStringLiteral("[ - ] : Master IP disconnection"),
                                      QStringLiteral("1"), QStringLiteral("-")};

// The expected mail subject for a group. The index counts from 0 while the text counts from 01:
// index 2 with "disconnection" gives "Master IP disconnection - Master IP group 03".
QString title(const QString &change, int groupIndex)
{
    return QStringLiteral("Master IP %1 - Master IP group %2").arg(change).arg(groupIndex + 1, 2, 10, QLatin1Char('0'));
}

// Tests configure dongles, groups and mail recipients on `world` first and start the service
// afterwards, then watch the results through the database, the simulators and the mail server.
class ServiceGroupsTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a world that
    // failed to set up.
    void SetUp() override { ASSERT_EQ(world.setupError(), QString()); }

    // A dongle for the group that answers with `reportedPassword`; the group
    // stores the digest of kDevicePassword.
    DongleSimulator &dongleFor(int groupIndex, const QByteArray &reportedPassword = kDevicePassword)
    {
        DongleSimulator &dongle = world.addDongle(groupIndex);
        dongle.identity().password = reportedPassword;
        // The stored password stays kDevicePassword whatever the dongle reports. Passing another
        // `reportedPassword` is therefore what produces a mismatch.
        world.setGroup(groupIndex, world.groupAddress(groupIndex), kDevicePassword);
        return dongle;
    }

    // value(0) yields an empty string when no value came back, so a waitFor() condition comparing
    // with "1" simply stays false and polls on.
    QString connStatus(int groupIndex) { return world.groupValues(groupIndex, {QStringLiteral("ConnStatus")}).value(0); }

    // GoogleTest builds a new fixture object for each test, so rows, mails and dongles don't carry
    // over from one test to the next.
    SystemWorld world;
};

TEST_F(ServiceGroupsTest, RightPasswordConnectsAndStoresTheDonglesIdentityWithoutEvent)
{
    DongleSimulator &dongle = dongleFor(0);
    DongleSimulator::Identity &identity = dongle.identity();
    identity.name = "RACK ROW 7";
    identity.location = "HALL B NORTH";
    identity.serialNumber = "SN-4711-0815";
    identity.macAddress = QByteArray("\x02\x11\x22\x33\x44\x55", 6);
    identity.firmwareFirst = "V3.1";
    identity.firmwareSecond = "R07";
    identity.dhcp = true;
    identity.subnet = 0xFFFF0000u;
    identity.gateway = QHostAddress(world.loopbackAddress(1)).toIPv4Address();
    identity.port = 4001;  // the link connects to 4000 whatever the dongle reports
    world.enableAlarmMail(kRecipients);

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    // Both conditions must hold in the same poll, otherwise the checks below could read the
    // group's status before the dongle's row exists, or the reverse.
    ASSERT_TRUE(world.waitFor([&] { return world.rowCount(QStringLiteral("tb_IPDongle")) == 1 && connStatus(0) == "1"; }))
        << "ConnStatus " << connStatus(0).toStdString();

    EXPECT_THAT(world.groupValues(0, {QStringLiteral("ConnStatus"), QStringLiteral("SearchStatus"), QStringLiteral("PwStatus")}),
                ElementsAre("1", "0", "0"));
    // The row mixes group and dongle data: index 0 is stored as "01", the password as its digest,
    // DHCP as "1", the six MAC bytes as hex pairs with colons, and the two firmware parts joined
    // by a hyphen.
    EXPECT_THAT(world.database().rows(QStringLiteral(
                    "SELECT \"GroupID\", \"GroupLevel\", \"Name\", \"Pw\", \"Location\", \"DHCP\", \"IPAddress\", \"Subnet\", "
                    "\"Gateway\", \"Port\", \"SerialNumber\", \"MACAddress\", \"Firmware\" FROM \"tb_IPDongle\"")),
                ElementsAre(QStringList{"01", "01", "RACK ROW 7", SystemWorld::passwordDigest(kDevicePassword), "HALL B NORTH",
                                        "1", world.groupAddress(0), "255.255.0.0", world.loopbackAddress(1), "4001",
                                        "SN-4711-0815", "02:11:22:33:44:55", "V3.1-R07"}));
    EXPECT_EQ(dongle.connectionsAccepted(), 1);
    // "1" after the "#" of the start: neither event nor mail.
    EXPECT_THAT(world.deviceEvents(0), IsEmpty());
    // An empty queue alone would not prove that no mail was made, because sent mails leave it. The
    // SMTP server's list is checked as well.
    EXPECT_EQ(world.rowCount(QStringLiteral("tb_SMTPList")), 0);
    EXPECT_THAT(world.smtp().mails(), IsEmpty());
    EXPECT_EQ(world.errorLogText(), QString());
}

TEST_F(ServiceGroupsTest, WrongPasswordAndRefusedPortDisconnectWithOneEventEachAndAnAlarmMail)
{
    // The group at index 2 stores the digest of "1234" while its dongle answers "4321", so the
    // connection succeeds and the password check fails.
    dongleFor(2, "4321");
    // Group 05's address belongs to this world and nothing listens there.
    world.setGroup(4, world.groupAddress(4), kDevicePassword);
    world.enableAlarmMail(kRecipients);

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    const QList<ReceivedMail> mails = world.smtp().waitForMails(2, 30000);
    ASSERT_EQ(mails.size(), 2) << world.serviceOutput().toStdString();

    // Collected and compared without order after the loop, since either group's mail may arrive
    // first.
    QStringList subjects;
    for (const ReceivedMail &mail : mails) {
        subjects << mail.header("Subject");
        EXPECT_THAT(mail.recipients, UnorderedElementsAre(kRecipients[0], kRecipients[1]));
        EXPECT_EQ(mail.mailFrom, SystemWorld::kSender);
        const QString body = QString::fromUtf8(mail.decodedBody()).trimmed();
        // The creation time is matched by its shape only. The subject is escaped because it must
        // appear literally, and the anchors reject any extra text around the message.
        const QRegularExpression expected(
            QStringLiteral("^<HTML><STYLE> BODY \\{ font-family: Trebuchet MS, Helvetica, sans-serif; font-size: 12px; \\} "
                           "</STYLE>This email was created at \\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}<br /><br />")
            + QRegularExpression::escape(mail.header("Subject")) + QStringLiteral("</HTML>$"));
        EXPECT_TRUE(expected.match(body).hasMatch()) << body.toStdString();
    }
    EXPECT_THAT(subjects, UnorderedElementsAre(title(QStringLiteral("disconnection"), 2),
                                               title(QStringLiteral("disconnection"), 4)));

    // The groups have reported "0" at every cycle since: still one event.
    EXPECT_THAT(world.groupValues(2, {QStringLiteral("ConnStatus"), QStringLiteral("PwStatus")}), ElementsAre("0", "1"));
    // PwStatus tells the two causes apart: "1" after a wrong password, "0" here, where no dongle
    // ever answered with one.
    EXPECT_THAT(world.groupValues(4, {QStringLiteral("ConnStatus"), QStringLiteral("PwStatus")}), ElementsAre("0", "0"));
    EXPECT_THAT(world.deviceEvents(2), ElementsAre(kDisconnectionEvent));
    EXPECT_THAT(world.deviceEvents(4), ElementsAre(kDisconnectionEvent));
    // A refused identity stores nothing about the dongle.
    EXPECT_EQ(world.rowCount(QStringLiteral("tb_IPDongle")), 0);
    // Sent mails leave the queue.
    EXPECT_TRUE(world.waitFor([&] { return world.rowCount(QStringLiteral("tb_SMTPList")) == 0; }));
    EXPECT_EQ(world.errorLogText(), QString());
}

TEST_F(ServiceGroupsTest, DroppedConnectionIsIdentifiedAgainWithoutEvent)
{
    DongleSimulator &dongle = dongleFor(0);
    world.enableAlarmMail(kRecipients);
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    // The link must be up before the drop, or there would be no connection to cut and the counts
    // below would not reach two.
    ASSERT_TRUE(world.waitFor([&] { return connStatus(0) == "1"; }));
    // Marks where the history stands before the drop, so that the changes made while first
    // connecting are left out of the later checks.
    const int historyBefore = int(world.groupHistory(0).size());

    dongle.dropConnections();

    // A new connection, a new identity answer, and the group back to idle
    // search status with its password accepted.
    ASSERT_TRUE(world.waitFor([&] {
        // The last entry may already read 1, 0, 0 from the first identification. Requiring two
        // further entries makes sure the group left that state and came back to it. The counts of
        // 2 include the first connection and search.
        const QList<QStringList> history = world.groupHistory(0);
        return dongle.connectionsAccepted() == 2 && dongle.searchesReceived() == 2 && history.size() >= historyBefore + 2
               && history.last() == QStringList({"1", "0", "0"});
    })) << "connections " << dongle.connectionsAccepted() << ", searches " << dongle.searchesReceived();
    const QList<QStringList> history = world.groupHistory(0);
    // Looks at each change recorded since the drop, not just the final one, so even a brief "0" in
    // ConnStatus fails the test.
    for (qsizetype i = historyBefore; i < history.size(); ++i)
        EXPECT_EQ(history[i].value(0), QStringLiteral("1")) << "ConnStatus left 1 after the drop, change " << i;
    EXPECT_THAT(world.deviceEvents(0), IsEmpty());
    EXPECT_EQ(world.rowCount(QStringLiteral("tb_SMTPList")), 0);
    EXPECT_THAT(world.smtp().mails(), IsEmpty());
    EXPECT_EQ(world.errorLogText(), QString());
}

TEST_F(ServiceGroupsTest, ThirtyGroupsConnectAtMostThreeAtATime)
{
    constexpr int kGroups = 30;
    for (int g = 0; g < kGroups; ++g)
        dongleFor(g);

    ASSERT_TRUE(world.startServiceAndWait(30000)) << world.serviceOutput().toStdString();
    ASSERT_TRUE(world.waitFor(
        [&] {
            return world.database().value(QStringLiteral("SELECT COUNT(*) FROM \"tb_IPDGroup\" WHERE \"ConnStatus\" = '1'"))
                   == QString::number(kGroups);
        },
        60000));

    std::vector<qint64> connects;
    for (int g = 0; g < kGroups; ++g) {
        // Being fatal, this also guards front() below against an empty list and ensures one time
        // per group.
        ASSERT_EQ(world.dongle(g)->connectionsAccepted(), 1) << "group index " << g;
        connects.push_back(world.dongle(g)->connectionTimes().front());
    }
    // Groups may connect in any order, and the window check below needs ascending times.
    std::sort(connects.begin(), connects.end());
    // Slots are granted at the links' 200 ms ticks: a fourth attempt can
    // only start at a later tick, after one of three has given its slot back.
    QStringList offsets;
    // Times relative to the first connection, used only in the failure message.
    for (qint64 time : connects)
        offsets << QString::number(time - connects.front());
    // Compares each attempt with the third one after it, 27 pairs for 30 groups. Times of 0, 5, 10
    // and 200 ms pass with a gap of 200, while 0, 5, 10 and 15 fail. The limit of half a tick
    // leaves room for jitter.
    for (int i = 0; i + 3 < kGroups; ++i)
        EXPECT_GE(connects[i + 3] - connects[i], 100) << "four attempts within one tick; connect times (ms): "
                                                       << offsets.join(QLatin1Char(' ')).toStdString();
    EXPECT_THAT(world.database().value(QStringLiteral("SELECT COUNT(*) FROM \"tb_IPDongle\"")), QStringLiteral("30"));
    EXPECT_EQ(world.errorLogText(), QString());
}

} // namespace
} // namespace kwx::test
