// A host and port that accept the connection and never answer hold no
// connection for longer than the connect bound: the open fails after it,
// saying that the server gave no answer within that time.
#include "common/SystemRecords.h"
#include "database/DatabaseCreation.h"
#include "database/U_Database.h"
#include "support/ErrorLogLines.h"
#include "support/PgFixture.h"
#include "support/SilentServer.h"
#include "support/TempProgramFolder.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::SilentServer;

constexpr qint64 kBoundMs = kConnectTimeoutSeconds * 1000 + 3000;

TEST(ConnectionBoundTest, TheCreationGivesUpOnAServerThatNeverAnswersAndSaysSo)
{
    SilentServer silent;
    ASSERT_TRUE(silent.listening());
    DatabaseCreation creation = test::PgFixture::instance().creation();
    creation.server = silent.address();
    QElapsedTimer clock;
    clock.start();
    const CreationResult result = runDatabaseCreation(creation);
    EXPECT_LT(clock.elapsed(), kBoundMs);
    EXPECT_EQ(result.failure, CreationFailure::SuperuserConnection);
    EXPECT_EQ(result.errorText, QStringLiteral("the superuser \"postgres\" cannot work on the server: ") + silent.noAnswer());
}

TEST(ConnectionBoundTest, TheServiceConnectionGivesUpOnAServerThatNeverAnswersAndLogsIt)
{
    test::PgFixture &pg = test::PgFixture::instance();
    test::TempProgramFolder folder;
    SilentServer silent;
    ASSERT_TRUE(silent.listening());
    g_DBConnFailed = false;
    U_Database database(silent.address());
    QElapsedTimer clock;
    clock.start();
    database.toOpenConn(test::PgFixture::kRole, pg.rolePassword(), test::PgFixture::kDatabase, QString());
    EXPECT_LT(clock.elapsed(), kBoundMs);
    EXPECT_FALSE(database.isOpen());
    EXPECT_TRUE(g_DBConnFailed);
    EXPECT_EQ(test::errorLogLines(), QStringList{QStringLiteral("toOpenConn, 3146, ") + silent.noAnswer()});
    g_DBConnFailed = false;
}

} // namespace
} // namespace kwx
