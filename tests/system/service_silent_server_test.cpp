// A database server that accepts connections and never answers (a hung
// server, a port another program holds): the service's start and its stop
// are each held for a connect bound or two (its own connection and the mail
// component's), not for one at every statement, and the error log says
// why.
#include "database/ConnectionString.h"
#include "database/InstallationSettings.h"
#include "system/SystemWorld.h"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <signal.h>

namespace kwx::test {
namespace {

TEST(ServiceSilentServerTest, AStopSignalDuringTheStartIsCarriedOutWithinAFewConnectBounds)
{
    // The kernel accepts the connections into the listen queue; nobody
    // answers them.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    SystemWorld world;
    ASSERT_EQ(world.setupError(), QString());
    ASSERT_TRUE(InstallationSettings(world.home())
                    .setDatabaseServer(ServerAddress{QStringLiteral("127.0.0.1"), silent.serverPort()}));

    ASSERT_TRUE(world.startService());
    // From this line on a stop signal takes the orderly path.
    ASSERT_TRUE(world.waitFor([&] { return world.serviceOutput().contains(QLatin1String("kwx02: starting")); }))
        << world.serviceOutput().toStdString();
    world.signalService(SIGTERM);
    // Two connect bounds and the work between them; a connect bound at
    // every statement of the start and of the stop took well over a minute.
    ASSERT_TRUE(world.waitForServiceExit(8 * kConnectTimeoutSeconds * 1000)) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.serviceExitCode(), 0);
    EXPECT_TRUE(world.serviceOutput().contains(QLatin1String("kwx02: stopped"))) << world.serviceOutput().toStdString();
    EXPECT_TRUE(world.errorLogText().contains(QStringLiteral("toOpenConn, 3146, the server at 127.0.0.1:%1 gave no answer "
                                                             "within %2 seconds")
                                                  .arg(silent.serverPort())
                                                  .arg(kConnectTimeoutSeconds)))
        << world.errorLogText().toStdString();
}

} // namespace
} // namespace kwx::test
