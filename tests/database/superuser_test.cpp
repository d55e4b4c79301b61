// The creation works as the server's superuser "postgres" on the database
// "postgres". A cluster without that role, with a "postgres" that is no
// superuser, or without the database "postgres" is named as such (this test
// program's own cluster is changed for it, and mended again, by a second
// superuser).
#include "database/DatabaseCreation.h"
#include "support/ForeignOwnedDatabase.h"
#include "support/PgFixture.h"
#include "support/TempProgramFolder.h"

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::PgFixture;

const QString kAdmin = QStringLiteral("kwx_second_superuser");
const QString kAdminPassword = QStringLiteral("Second-Super-1");

// Statements as the second superuser on template1; false at the first that fails.
bool asAdmin(const QStringList &statements)
{
    return test::execAsSuperuserOn(PgFixture::instance(), kAdminPassword, QStringLiteral("template1"), statements, nullptr, kAdmin);
}

class SuperuserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        PgFixture &pg = PgFixture::instance();
        pg.execAsSuperuser(QStringLiteral("CREATE ROLE %1 SUPERUSER LOGIN PASSWORD %2").arg(kAdmin, passwordLiteral(kAdminPassword)));
    }
    test::TempProgramFolder folder_;
};

TEST_F(SuperuserTest, EachCaseOfAnUnfitSuperuserIsNamed)
{
    PgFixture &pg = PgFixture::instance();
    const QString refused = QStringLiteral("connection to server at \"127.0.0.1\", port %1 failed: FATAL:  ").arg(pg.server().port);
    struct Case {
        const char *name;
        QStringList change;
        QStringList undo;
        QString text;
    };
    const Case cases[] = {
        {"no role postgres", {QStringLiteral("ALTER ROLE postgres RENAME TO kwx_bootstrap")},
         {QStringLiteral("ALTER ROLE kwx_bootstrap RENAME TO postgres"),
          QStringLiteral("ALTER ROLE postgres PASSWORD %1").arg(passwordLiteral(pg.superuserPassword()))},
         QStringLiteral("the server has no role \"postgres\", the superuser the creation works as (") + refused
             + QStringLiteral("password authentication failed for user \"postgres\")")},
        {"postgres no superuser", {QStringLiteral("ALTER ROLE postgres NOSUPERUSER")},
         {QStringLiteral("ALTER ROLE postgres SUPERUSER")},
         QStringLiteral("the role \"postgres\" is not a superuser of the server")},
        {"no database postgres",
         {QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = 'postgres'"),
          QStringLiteral("ALTER DATABASE postgres RENAME TO kwx_maintenance_away")},
         {QStringLiteral("ALTER DATABASE kwx_maintenance_away RENAME TO postgres")},
         QStringLiteral("the server has no database \"postgres\", which the superuser \"postgres\" connects to (") + refused
             + QStringLiteral("database \"postgres\" does not exist)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pg.recreateDatabase();
        ASSERT_TRUE(asAdmin(c.change));
        const CreationResult result = runDatabaseCreation(pg.creation());
        EXPECT_TRUE(asAdmin(c.undo));
        EXPECT_EQ(result.failure, CreationFailure::SuperuserConnection);
        EXPECT_EQ(result.errorText.toStdString(), c.text.toStdString());
        EXPECT_TRUE(result.tablesCreated.isEmpty());
        // The fixture's own connections may have been ended.
        pg.restartServer();
    }
    const CreationResult mended = runDatabaseCreation(pg.creation());
    EXPECT_TRUE(mended.ok()) << mended.errorText.toStdString();
}

} // namespace
} // namespace kwx
