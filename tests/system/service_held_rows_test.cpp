// The kwx02 binary against a database that another session holds: the web
// interface (or an operator's psql) keeping a request row locked in an open
// transaction, and a column of the request table widened while the service
// runs. Polling, the intake of the other rows and the stop go on within the
// service's lock bound, and what is carried out is what the row holds when
// it is taken.
#include "system/SystemWorld.h"
#include "system/WebRequests.h"

#include "support/OpenTransaction.h"
#include "support/QtPrinters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

namespace kwx::test {
namespace {

using ::testing::ElementsAre;

const QByteArray kDevicePassword = "1234";
const QByteArray kAdminPassword = "web-pass-1";

class ServiceHeldRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(world.setupError(), QString());
        setAdministratorPassword(world, kAdminPassword);
    }

    static qsizetype commandsReceived(const DongleSimulator &dongle)
    {
        return dongle.framesOf(DongleSimulator::Channel::Tcp, DongleSimulator::Direction::Received).size();
    }

    void request(const QString &id, const QString &input, const QString &modified)
    {
        world.insertRow(QStringLiteral("tb_Request"),
                        {{QStringLiteral("RequestID"), id}, {QStringLiteral("Input"), input},
                         {QStringLiteral("Status"), QStringLiteral("1")}, {QStringLiteral("Timeout"), QStringLiteral("0")},
                         {QStringLiteral("UserID"), QStringLiteral("admin")}, {QStringLiteral("LastDateModified"), modified}});
    }

    QString status(const QString &id)
    {
        return world.database().value(QStringLiteral("SELECT \"Status\" FROM \"tb_Request\" WHERE \"RequestID\"=?"), {id});
    }

    // A new row that `web` changes to `changedInput` and keeps locked; the
    // running service takes new rows every second, so the row is made again
    // under another id until the lock comes first. Answers its id;
    // `takenFirst` gets the number of rows the service took (and carries
    // out with `input`) before.
    QString lockNewRequest(OpenTransaction &web, const QString &input, const QString &changedInput, int *takenFirst = nullptr)
    {
        for (int attempt = 1; attempt <= 50; ++attempt) {
            const QString id = QStringLiteral("H%1").arg(attempt);
            // The oldest of the new rows: taken first.
            request(id, input, QStringLiteral("2000/01/01 00:00:00"));
            if (web.exec(QStringLiteral("UPDATE \"tb_Request\" SET \"Input\"=? WHERE \"RequestID\"=? AND \"Status\"='1'"),
                         {changedInput, id})
                == 1) {
                if (takenFirst)
                    *takenFirst = attempt - 1;
                return id;
            }
        }
        ADD_FAILURE() << "the service took every row before it could be locked";
        return QString();
    }

    SystemWorld world;
};

TEST_F(ServiceHeldRowsTest, ARowLockedByAnotherSessionHoldsNeitherPollingNorTheIntakeOfOtherRowsNorTheStop)
{
    DongleSimulator &dongle = world.addPolledGroup(0, kDevicePassword);
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(world.waitFor([&] { return commandsReceived(dongle) > 0; }));

    OpenTransaction web(world.database());
    const QString logout = webSubRequest(QStringLiteral("0x002"), {QStringLiteral("ticket-none")});
    const QString held = lockNewRequest(web, logout, logout);
    ASSERT_FALSE(held.isEmpty());

    // Rows behind the held one are taken, one after the other.
    for (const char *id : {"O1", "O2"}) {
        request(QLatin1String(id), logout, QStringLiteral("2000/01/01 00:00:01"));
        EXPECT_TRUE(world.waitFor([&] { return status(QLatin1String(id)) == QLatin1String("0"); }, 15000))
            << id << " was not taken while another row was held";
    }
    const qsizetype polled = commandsReceived(dongle);
    EXPECT_TRUE(world.waitFor([&] { return commandsReceived(dongle) >= polled + 5; }, 15000))
        << "polling stopped: " << polled << " then " << commandsReceived(dongle);
    EXPECT_EQ(status(held), QStringLiteral("1")) << "the held row waits for its session";

    // The stop clears the request table: that statement gives up on the
    // held row after the bound, with one line, and the stop goes on.
    world.signalService(SIGTERM);
    EXPECT_TRUE(world.waitForServiceExit(30000)) << world.serviceOutput().toStdString();
    EXPECT_TRUE(world.serviceExitedNormally());
    EXPECT_EQ(world.serviceExitCode(), 0) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.serviceStates().last(), QStringLiteral("0"));
    EXPECT_TRUE(web.commit());
    const QString log = world.errorLogText();
    EXPECT_EQ(log.count(QStringLiteral("lock timeout")), 1) << log.toStdString();
    EXPECT_TRUE(log.startsWith(QStringLiteral("toSETDatabase, "))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("cycle waits"))) << log.toStdString();
}

// The web interface changes a waiting row's Input in a transaction that is
// still open when the intake comes by: the row is left until the change is
// committed, then taken as it stands, and its new Input is carried out.
TEST_F(ServiceHeldRowsTest, ARowChangedWhileTheIntakeRunsIsCarriedOutAsItStandsWhenTaken)
{
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(loginAdministrator(world, QStringLiteral("L1"), QStringLiteral("ticket-A"),
                                   SystemWorld::passwordDigest(kAdminPassword)));
    const auto refresh = [&] {
        return world.database().value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemSetup\" WHERE \"Idx\"='AutoRefresh'"));
    };
    ASSERT_NE(refresh(), QStringLiteral("20"));
    ASSERT_NE(refresh(), QStringLiteral("30"));

    int takenFirst = 0;
    {
        OpenTransaction web(world.database());
        const QString held = lockNewRequest(web, webSubRequest(QStringLiteral("GEN01"), {QStringLiteral("20")}),
                                            webSubRequest(QStringLiteral("GEN01"), {QStringLiteral("30")}), &takenFirst);
        ASSERT_FALSE(held.isEmpty());
        // An intake has come by while the change was open.
        request(QStringLiteral("O1"), webSubRequest(QStringLiteral("0x002"), {QStringLiteral("ticket-none")}),
                QStringLiteral("2000/01/01 00:00:01"));
        EXPECT_TRUE(world.waitFor([&] { return status(QStringLiteral("O1")) == QLatin1String("0"); }, 15000));
        EXPECT_EQ(status(held), QStringLiteral("1"));
        EXPECT_TRUE(web.commit());
        EXPECT_TRUE(world.waitFor([&] { return status(held) == QLatin1String("0"); }, 15000));
    }
    EXPECT_TRUE(world.waitFor([&] { return refresh() == QLatin1String("30"); }, 15000)) << refresh().toStdString();
    // Its event is written just after the value: a request the next intake
    // takes comes after it.
    request(QStringLiteral("O2"), webSubRequest(QStringLiteral("0x002"), {QStringLiteral("ticket-none")}),
            QStringLiteral("2000/01/01 00:00:02"));
    EXPECT_TRUE(world.waitFor([&] { return status(QStringLiteral("O2")) == QLatin1String("0"); }, 15000));
    // One event for each row taken before the lock came first, one for the
    // held row: none for the Input it held before the change.
    EXPECT_EQ(world.database().rows(QStringLiteral("SELECT \"Description\" FROM \"tb_SystemEvent\"")),
              (QList<QStringList>(1 + takenFirst, {"[ admin ] : Change refresh mode time rate"})))
        << "the Input read before the change was carried out too";
    EXPECT_EQ(world.errorLogText(), QString());
}

// A column of the request table widened while the service runs: the intake
// fails once with one line, prepares its statement again and takes the rows.
TEST_F(ServiceHeldRowsTest, AColumnWidenedUnderTheServiceCostsTheIntakeOneLineAndNoRequest)
{
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(loginAdministrator(world, QStringLiteral("L1"), QStringLiteral("ticket-A"),
                                   SystemWorld::passwordDigest(kAdminPassword)));
    ASSERT_EQ(world.database().exec(QStringLiteral("ALTER TABLE \"tb_Request\" ALTER COLUMN \"Input\" TYPE VARCHAR(6000)")), 0);
    insertWebRequest(world, QStringLiteral("W1"), webSubRequest(QStringLiteral("GEN01"), {QStringLiteral("20")}));
    EXPECT_TRUE(world.waitFor([&] {
        return world.database().value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemSetup\" WHERE \"Idx\"='AutoRefresh'")) == "20";
    })) << world.errorLogText().toStdString();
    const QStringList lines = world.errorLogLines();
    ASSERT_EQ(lines.size(), 1) << world.errorLogText().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toGETUserRequest, ")) && lines[0].contains(QStringLiteral("cached plan")))
        << lines[0].toStdString();

    world.signalService(SIGTERM);
    ASSERT_TRUE(world.waitForServiceExit());
    EXPECT_EQ(world.serviceExitCode(), 0);
    world.database().exec(QStringLiteral("ALTER TABLE \"tb_Request\" ALTER COLUMN \"Input\" TYPE VARCHAR(5000)"));
}

} // namespace
} // namespace kwx::test
