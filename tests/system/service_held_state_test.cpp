// The kwx02 binary stopped while another session holds the service state's
// row or its whole table (an operator's LOCK TABLE, a long transaction of
// the web interface): the stop tries the stopped state again within its
// bound, and when it still cannot be written, the error log says what the
// web interface still reads.
#include "system/SystemWorld.h"

#include "support/OpenTransaction.h"

#include <QSet>

#include <gtest/gtest.h>

#include <signal.h>

namespace kwx::test {
namespace {

constexpr int kStopBoundMs = 60000;

class ServiceHeldStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(world.setupError(), QString());
        ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    }

    // When the service's session began a statement that now waits for a
    // lock on tb_SystemStatus ("" while none waits).
    QString waitingSince()
    {
        return world.database().value(
            QStringLiteral("SELECT a.query_start::text FROM pg_stat_activity a WHERE a.application_name = 'kwx02' "
                           "AND a.wait_event_type = 'Lock' AND a.query LIKE '%tb_SystemStatus%'"));
    }

    SystemWorld world;
};

// The row is held while the closing state and the first stopped state give
// up at the lock bound, and let go while the stopped state is tried again:
// the service ends with "0" stored.
TEST_F(ServiceHeldStateTest, AStoppedStateHeldBackForAWhileIsStoredByALaterTry)
{
    OpenTransaction web(world.database(), 120000);
    web.exec(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemStatus\" WHERE \"Idx\" = 'Service' FOR UPDATE"));
    world.signalService(SIGTERM);
    // Each write is one wait of the lock bound: "3", then "0", then "0"
    // again. The row goes free during the third.
    QSet<QString> waits;
    world.waitFor([&] {
        const QString since = waitingSince();
        if (!since.isEmpty())
            waits.insert(since);
        return waits.size() >= 3 || !world.isServiceRunning();
    }, kStopBoundMs);
    EXPECT_EQ(waits.size(), 3) << "the stopped state was not tried again";
    EXPECT_TRUE(web.commit());

    ASSERT_TRUE(world.waitForServiceExit(kStopBoundMs)) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.serviceExitCode(), 0);
    EXPECT_EQ(world.serviceState(), QStringLiteral("0"));
    EXPECT_FALSE(world.errorLogText().contains(QLatin1String("could not be stored"))) << world.errorLogText().toStdString();
}

// The whole table held for longer than the stop waits: the service still
// ends within its bound, and one line says that the stored state still
// reads "1".
TEST_F(ServiceHeldStateTest, AStoppedStateThatCannotBeStoredIsLoggedWithWhatTheWebInterfaceStillReads)
{
    {
        OpenTransaction operatorSession(world.database(), 120000);
        operatorSession.exec(QStringLiteral("LOCK TABLE \"tb_SystemStatus\""));
        world.signalService(SIGTERM);
        ASSERT_TRUE(world.waitForServiceExit(kStopBoundMs)) << world.serviceOutput().toStdString();
        EXPECT_TRUE(operatorSession.commit());
    }
    EXPECT_EQ(world.serviceExitCode(), 0);
    EXPECT_EQ(world.serviceState(), QStringLiteral("1"));
    const QStringList lines = world.errorLogLines().filter(QLatin1String("could not be stored"));
    ASSERT_EQ(lines.size(), 1) << world.errorLogText().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral(
        "tmr_Closing_Timer, 0, The stopped state \"0\" could not be stored; the service state in tb_SystemStatus still "
        "reads \"1\" (running) for the web interface")))
        << lines[0].toStdString();
}

} // namespace
} // namespace kwx::test
