// The kwx02 binary while the server process behind one of its connections
// stops answering in the middle of the run (SIGSTOP: the server's own bounds
// do not run, and its host still acknowledges what the service sends): the
// waiting statement is given up after a bound, one line names the server,
// the connection is opened again, polling goes on and a stop signal is
// carried out.
#include "database/SqlSession.h"
#include "system/SystemWorld.h"

#include "support/StoppedBackend.h"

#include <gtest/gtest.h>

#include <signal.h>

namespace kwx::test {
namespace {

const QByteArray kDevicePassword = "1234";

// What a statement waits at most before the service gives the connection
// up: the service's statement bound and the answer margin. The test's
// deadlines add room for a busy machine.
constexpr int kAnswerBoundSeconds = (5000 + SqlSession::kAnswerMarginMs) / 1000;
constexpr int kSlackMs = 30000;

class ServiceStalledDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(world.setupError(), QString()); }

    qsizetype commandsReceived() const
    {
        return dongle->framesOf(DongleSimulator::Channel::Tcp, DongleSimulator::Direction::Received).size();
    }

    // The server processes of the service's connection named `application`
    // (a stopped one stays among them).
    QList<qint64> backendsOf(const QString &application)
    {
        QList<qint64> pids;
        const QList<QStringList> rows = world.database().rows(
            QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name = ? AND usename = 'kwx-02'"), {application});
        for (const QStringList &row : rows)
            pids.append(row.value(0).toLongLong());
        return pids;
    }
    qint64 backendOf(const QString &application)
    {
        const QList<qint64> pids = backendsOf(application);
        return pids.size() == 1 ? pids.first() : 0;
    }

    QString noAnswerLine()
    {
        return QStringLiteral("the server at %1:%2 gave no answer within %3 seconds; the connection is closed and opened again")
            .arg(world.database().server().host)
            .arg(world.database().server().port)
            .arg(kAnswerBoundSeconds);
    }

    // Starts the service polling one group; false when it did not get so far.
    bool startPolling()
    {
        dongle = &world.addPolledGroup(0, kDevicePassword);
        return world.startServiceAndWait() && world.waitFor([&] { return commandsReceived() > 0; });
    }

    SystemWorld world;
    DongleSimulator *dongle = nullptr;
};

class ServiceStalledConnectionTest : public ServiceStalledDatabaseTest,
                                     public ::testing::WithParamInterface<const char *> {};

// The database component's connection ("kwx02") and the mail component's
// ("kwx02-mail"): each is used at every second.
TEST_P(ServiceStalledConnectionTest, AStoppedServerProcessCostsOneBoundThenPollingGoesOnAndTheStopIsCarriedOut)
{
    ASSERT_TRUE(startPolling()) << world.serviceOutput().toStdString();
    const QString application = QLatin1String(GetParam());
    ASSERT_TRUE(world.waitFor([&] { return backendOf(application) > 0; }));
    StoppedBackend backend(backendOf(application));
    ASSERT_TRUE(backend.stopped());

    EXPECT_TRUE(world.waitFor([&] { return world.errorLogText().contains(noAnswerLine()); },
                              kAnswerBoundSeconds * 1000 + kSlackMs))
        << world.errorLogText().toStdString();
    EXPECT_EQ(world.errorLogText().count(noAnswerLine()), 1) << world.errorLogText().toStdString();
    // A new server process serves the connection.
    EXPECT_TRUE(world.waitFor([&] { return backendsOf(application).size() == 2; }, kSlackMs)) << backendsOf(application).size();
    const qsizetype polled = commandsReceived();
    EXPECT_TRUE(world.waitFor([&] { return commandsReceived() >= polled + 10; }, kSlackMs))
        << "polling stopped: " << polled << " then " << commandsReceived();

    world.signalService(SIGTERM);
    ASSERT_TRUE(world.waitForServiceExit(kSlackMs)) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.serviceExitCode(), 0);
    EXPECT_EQ(world.serviceState(), QStringLiteral("0"));
    backend.resume();
}

INSTANTIATE_TEST_SUITE_P(Connections, ServiceStalledConnectionTest, ::testing::Values("kwx02", "kwx02-mail"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param == std::string("kwx02") ? "Database" : "Mail");
                         });

// A stop signal that comes while the database's server process is stopped:
// the stop's own statements meet it, and the service still ends within the
// bound, with the stopped state stored through a connection opened again.
TEST_F(ServiceStalledDatabaseTest, AStopSignalWhileTheServerProcessIsStoppedIsCarriedOutWithinTheBound)
{
    ASSERT_TRUE(startPolling()) << world.serviceOutput().toStdString();
    StoppedBackend backend(backendOf(QStringLiteral("kwx02")));
    ASSERT_TRUE(backend.stopped());

    world.signalService(SIGTERM);
    ASSERT_TRUE(world.waitForServiceExit(kAnswerBoundSeconds * 1000 + kSlackMs)) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.serviceExitCode(), 0);
    EXPECT_TRUE(world.serviceOutput().contains(QLatin1String("kwx02: stopped"))) << world.serviceOutput().toStdString();
    EXPECT_TRUE(world.errorLogText().contains(noAnswerLine())) << world.errorLogText().toStdString();
    EXPECT_EQ(world.serviceState(), QStringLiteral("0"));
    backend.resume();
}

} // namespace
} // namespace kwx::test
