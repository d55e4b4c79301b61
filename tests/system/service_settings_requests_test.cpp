// Settings requests as the web interface sends them, against the running
// kwx02 binary: a confirmed login, then tb_Request rows. What counts is what
// the service leaves outside: the rows, the system events to the letter,
// the simulated dongles' connections and the mails at the SMTP server.
#include "system/SystemWorld.h"
#include "system/WebRequests.h"

#include "support/QtPrinters.h"

#include <QDateTime>
#include <QDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kwx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

const QByteArray kAdminPassword = "web-pass-1";
const QByteArray kDevicePassword = "1234";

QString sub(const QString &code, const QStringList &parameters)
{
    return webSubRequest(code, parameters);
}

// Builds the expected row in the column order that systemEvents() selects: Event, Description,
// Result, Remark. For example ("Backup", "Disable daily backup") becomes "Backup", "[ admin ] :
// Disable daily backup", "1", "-". The name in brackets is the user that request() enters.
QStringList systemEvent(const char *kind, const QString &description)
{
    return {QLatin1String(kind), QStringLiteral("[ admin ] : ") + description, QStringLiteral("1"), QStringLiteral("-")};
}

class ServiceSettingsRequestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(world.setupError(), QString());
        setAdministratorPassword(world, kAdminPassword);
    }

    void request(const QString &id, const QString &input)
    {
        insertWebRequest(world, id, input, QStringLiteral("admin"));
    }
    // Inserts the request and waits until `condition` shows its outcome.
    bool requestAndWait(const QString &id, const QString &input, const std::function<bool()> &condition,
                        int timeoutMs = 20000)
    {
        // The condition must describe a state that did not hold before the insert. Otherwise the
        // wait could end before the service has read the row, and the checks after it would see
        // old values.
        request(id, input);
        return world.waitFor(condition, timeoutMs);
    }

    // The row id and the ticket are fixed, so this is meant for one login per test, made once the
    // service is up.
    bool loginAdmin()
    {
        return loginAdministrator(world, QStringLiteral("L1"), QStringLiteral("ticket-A"),
                                  SystemWorld::passwordDigest(kAdminPassword));
    }

    // ctid is PostgreSQL's physical row position. It gives the order of insertion as long as rows
    // are only added, and the ordered comparisons in the tests rely on that.
    QList<QStringList> systemEvents()
    {
        return world.database().rows(QStringLiteral("SELECT \"Event\",\"Description\",\"Result\",\"Remark\" FROM "
                                                    "\"tb_SystemEvent\" ORDER BY ctid"));
    }
    // Values come back in the order of `columns`. The index counts from zero while requests and
    // GroupID count from one, so index 0 is group "01" and index 2 is group "03".
    QStringList group(int groupIndex, const QStringList &columns) { return world.groupValues(groupIndex, columns); }
    // This is the address in the dongle's own row, not the configured one in the group. The tests
    // use it to tell that the dongle at that address was really identified.
    QString dongleAddressOf(const char *groupId)
    {
        return world.database().value(QStringLiteral("SELECT \"IPAddress\" FROM \"tb_IPDongle\" WHERE \"GroupID\"=?"),
                                      {QLatin1String(groupId)});
    }

    SystemWorld world;
};

TEST_F(ServiceSettingsRequestsTest, GroupSetupMovesTheLinkToANewDongleRefusesANewPasswordStopsAndStartsIt)
{
    DongleSimulator &first = world.addDongle(0);
    first.identity().password = kDevicePassword;
    // A second dongle, at the address of group index 5 (not configured).
    DongleSimulator &second = world.addDongle(5);
    // Both dongles share the password, so the move to the new address needs no second setting to
    // succeed.
    second.identity().password = kDevicePassword;
    world.setGroup(0, world.groupAddress(0), kDevicePassword);

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(loginAdmin());
    // The first dongle must be identified before the address changes. Otherwise the next step
    // could not tell a moved link from a first connection.
    ASSERT_TRUE(world.waitFor([&] { return dongleAddressOf("01") == world.groupAddress(0); }));

    // A new address: the link starts over and identifies the dongle there.
    ASSERT_TRUE(requestAndWait(QStringLiteral("S1"), sub("SET03", {"01", world.groupAddress(5)}), [&] {
        // ConnStatus alone would not do, as it can still be 1 from the first dongle. The search
        // count and the dongle row tie the state to the second one.
        return second.searchesReceived() >= 1 && dongleAddressOf("01") == world.groupAddress(5)
               && group(0, {"ConnStatus"}).value(0) == "1";
    })) << "searches at the new address " << second.searchesReceived();
    EXPECT_EQ(group(0, {"IPAddress"}).value(0), world.groupAddress(5));

    // A new password that the dongle does not report: refused at the login.
    ASSERT_TRUE(requestAndWait(QStringLiteral("S2"), sub("SET04", {"01", "9876"}), [&] {
        return group(0, {"PwStatus"}).value(0) == "1" && group(0, {"ConnStatus"}).value(0) == "0";
    }));
    // The new password is stored, as its digest, even though the dongle refuses it.
    EXPECT_EQ(group(0, {"DevicePw"}).value(0), SystemWorld::passwordDigest("9876"));

    // Deactivated: the group is reset and its dongle row gone.
    const int connectionsBefore = first.connectionsAccepted() + second.connectionsAccepted();
    ASSERT_TRUE(requestAndWait(QStringLiteral("S3"), sub("SET01", {"01", "0"}), [&] {
        // Counting the whole table works because group 01 is the only group set up in this test.
        return group(0, {"Enable"}).value(0) == "0" && world.rowCount(QStringLiteral("tb_IPDongle")) == 0;
    }));
    EXPECT_THAT(group(0, {"Enable", "IPAddress", "DevicePw", "CmdPwControl", "ConnStatus", "FanStatus"}),
                ElementsAre("0", "0.0.0.0", "-", "0", "0", "0"));
    // Unlike DevicePw, which goes back to "-", CmdPw holds the digest of a fixed value after the
    // reset.
    EXPECT_EQ(group(0, {"CmdPw"}).value(0), SystemWorld::passwordDigest("73619428"));

    // Activated with the first dongle again: connected and identified.
    ASSERT_TRUE(requestAndWait(QStringLiteral("S4"),
                               sub("SET02", {"01", "1", world.groupAddress(0), QString::fromLatin1(kDevicePassword)}), [&] {
                                   return group(0, {"ConnStatus"}).value(0) == "1"
                                          && dongleAddressOf("01") == world.groupAddress(0);
                               }));
    // The counts are summed over both dongles and were taken just before the deactivation, so a
    // higher sum shows that a connection was accepted since then.
    EXPECT_GT(first.connectionsAccepted() + second.connectionsAccepted(), connectionsBefore);
    // PwStatus has to be back at 0 here, because the refused 9876 had set it to 1.
    EXPECT_THAT(group(0, {"Enable", "IPAddress", "DevicePw", "PwStatus"}),
                ElementsAre("1", world.groupAddress(0), SystemWorld::passwordDigest(kDevicePassword), "0"));

    // Each of the four requests leaves one event, in the order they were sent, and the login adds
    // none. The password change is recorded although the dongle refused it, and its text does not
    // carry the password.
    EXPECT_THAT(systemEvents(),
                ElementsAre(systemEvent("Setup", "Change Master IP group 01 IP address or password - IP address"),
                            systemEvent("Setup", "Change Master IP group 01 IP address or password - Password"),
                            systemEvent("Setup", "Deactivate Master IP group 01"),
                            systemEvent("Setup", "Activate Master IP group 01")));
    // A password refused by the dongle shows in PwStatus and leaves no line in the error log.
    EXPECT_EQ(world.errorLogText(), QString());
}

TEST_F(ServiceSettingsRequestsTest, TheNextAlarmMailUsesTheChangedServerSenderAndRecipients)
{
    // Alarm mail on, but at a port where nothing listens.
    world.enableAlarmMail({QStringLiteral("ops@example.com")}, 1);
    // Group index 2 is not set up beforehand. The SET02 at the end of the request activates it as
    // group 03, and only then does this dongle come into play.
    DongleSimulator &dongle = world.addDongle(2);
    dongle.identity().password = "4321";  // the group will store another one
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(loginAdmin());

    // One request: the right port, a new sender and a second recipient, then
    // the group whose refused password raises the alarm mail.
    request(QStringLiteral("A1"), sub("ALA04", {QString::number(world.smtp().port())})
                                      + sub("ALA07", {"alarm-desk@example.com"})
                                      + sub("ALA11", {"01", "night@example.com"})
                                      + sub("SET02", {"03", "1", world.groupAddress(2), QString::fromLatin1(kDevicePassword)}));

    // The sub-requests take effect in the order they are written. The mail settings are therefore
    // in place when group 03 offers 1234 to a dongle holding 4321, and a mail arriving here at all
    // proves that the port was changed.
    const QList<ReceivedMail> mails = world.smtp().waitForMails(1, 30000);
    ASSERT_EQ(mails.size(), 1) << world.serviceOutput().toStdString();
    EXPECT_EQ(mails[0].mailFrom, QStringLiteral("alarm-desk@example.com"));
    // The recipient from the start is kept and the new one is added. Their order at the server
    // does not matter.
    EXPECT_THAT(mails[0].recipients, UnorderedElementsAre("ops@example.com", "night@example.com"));
    EXPECT_EQ(mails[0].header("Subject"), QStringLiteral("Master IP disconnection - Master IP group 03"));

    EXPECT_THAT(world.database().rows(QStringLiteral("SELECT \"SMTPPort\",\"UserEmail\" FROM \"tb_SMTPServer\"")),
                ElementsAre(QStringList{QString::number(world.smtp().port()), "alarm-desk@example.com"}));
    // ALA11 counts its recipients from zero, so the parameter "01" is logged as recipient 02.
    // Group numbers count from one, so "03" stays 03.
    EXPECT_THAT(systemEvents(),
                ElementsAre(systemEvent("Alarm", "Change alarm email server setting - SMTP port"),
                            systemEvent("Alarm", "Change alarm email server setting - User email"),
                            systemEvent("Alarm", "Add alarm mail recipient - Alarm mail recipient 02 - night@example.com"),
                            systemEvent("Setup", "Activate Master IP group 03")));
}

TEST_F(ServiceSettingsRequestsTest, AccountsWebPagesAndBackupWriteTheirRowsAndEvents)
{
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(loginAdmin());
    const QString backupFolder = world.home() + QStringLiteral("/backup-two/");
    ASSERT_TRUE(QDir().mkpath(backupFolder));

    // The order matters in two places. USE03 creates the operator whose password USE06 then
    // replaces, and USE02 comes last because changing the administrator's own password ends the
    // login. GEN01 with 9 is the one refused, and the sub-requests after it are still carried out.
    request(QStringLiteral("U1"), sub("USE03", {"02", "1", "oper2", "oper2-pw"}) + sub("USE06", {"02", "oper2-pw2"})
                                      + sub("GEN03", {"1"}) + sub("GEN01", {"9"}) + sub("BAC01", {"0"})
                                      + sub("BAC03", {QStringLiteral(" ") + backupFolder}) + sub("USE02", {"00", "new-admin"}));
    // The last request logs the administrator out.
    ASSERT_TRUE(world.waitFor([&] { return world.rowCount(QStringLiteral("tb_SystemUserLoggedin")) == 0; }));

    // Operator 02 must hold the digest of oper2-pw2, the later of its two passwords.
    EXPECT_THAT(world.database().rows(QStringLiteral("SELECT \"Enable\",\"UserID\",\"Password\" FROM \"tb_SystemUser\" "
                                                     "WHERE \"SystemUserID\" IN ('00','02') ORDER BY \"SystemUserID\"")),
                ElementsAre(QStringList{"1", "admin", SystemWorld::passwordDigest("new-admin")},
                            QStringList{"1", "oper2", SystemWorld::passwordDigest("oper2-pw2")}));
    EXPECT_EQ(world.database().value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemSetup\" WHERE \"Idx\"='TempUnit'")),
              "1");
    // The refused 9 must not reach the table, so the refresh value reads 10.
    EXPECT_EQ(world.database().value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemSetup\" WHERE \"Idx\"='AutoRefresh'")),
              "10");
    // The path was sent with a leading space and is stored without it.
    EXPECT_THAT(world.database().rows(QStringLiteral("SELECT \"DataControl\",\"Path\" FROM \"tb_BackupSetting\"")),
                ElementsAre(QStringList{"0", backupFolder}));
    // The logout comes with the saved password, its event after them.
    EXPECT_TRUE(world.waitFor([&] { return systemEvents().size() == 6; }));
    // Seven sub-requests give six events, because the refused GEN01 leaves none.
    EXPECT_THAT(systemEvents(),
                ElementsAre(systemEvent("User", "Add operator - Operator 02 - oper2"),
                            systemEvent("User", "Change user login password - Operator 02 - oper2"),
                            systemEvent("General", "Change temperature unit - Fahrenheit"),
                            systemEvent("Backup", "Disable daily backup"), systemEvent("Backup", "Change backup path"),
                            systemEvent("User", "Change user login password - Administrator - admin")));
    // The refused refresh rate: one line, and no password anywhere in the log.
    const QString log = world.errorLogText();
    // The log line names the request id and the code of the sub-request, which tells the refused
    // part from the six others in the same row.
    EXPECT_TRUE(log.contains(QStringLiteral("request U1 GEN01"))) << log.toStdString();
    // "oper2-pw" is also the beginning of "oper2-pw2", so this one search covers both operator
    // passwords.
    for (const char *secret : {"oper2-pw", "new-admin"})
        EXPECT_FALSE(log.contains(QLatin1String(secret)));
}

} // namespace
} // namespace kwx::test
