// The creation procedure against a real server: role, database, re-runs and
// what the server log keeps of the role password.
#include "common/SystemRecords.h"
#include "database/DatabaseCreation.h"
#include "database/U_Database.h"
#include "support/ErrorLogLines.h"
#include "support/PgFixture.h"
#include "support/TempProgramFolder.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::PgFixture;

QString serverLog()
{
    QFile file(PgFixture::instance().baseFolder() + QStringLiteral("/data/server.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(PasswordLiteralTest, EscapesApostrophesAndBackslashes)
{
    EXPECT_EQ(passwordLiteral(QStringLiteral("vnt-58")), QStringLiteral("E'vnt-58'"));
    EXPECT_EQ(passwordLiteral(QStringLiteral("a'b\\c")), QStringLiteral("E'a''b\\\\c'"));
    EXPECT_EQ(passwordLiteral(QStringLiteral("'; DROP ROLE x; --")), QStringLiteral("E'''; DROP ROLE x; --'"));
}

TEST(CreationTest, ExistingDatabaseIsRefusedAndNothingIsDropped)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    pg.recreateDatabase();
    pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES ('keep','01')"));
    QString error;
    EXPECT_FALSE(createDatabase(pg.creation(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("already exists"))) << error.toStdString();
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"Idx\" FROM \"tb_Process\"")), QStringLiteral("keep"));
    const QStringList lines = test::errorLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("createDatabase, "))) << lines[0].toStdString();
    EXPECT_FALSE(test::allErrorLogText().contains(pg.rolePassword()));
    EXPECT_FALSE(test::allErrorLogText().contains(pg.superuserPassword()));
}

TEST(CreationTest, AnExistingRoleKeepsItsPasswordAndNoPasswordReachesTheServerLog)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    // The role exists from the fixture's first creation; only the database
    // is new. Another password neither replaces the role's nor opens it.
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"kwx_second\" WITH (FORCE)"));
    DatabaseCreation creation = pg.creation();
    creation.database = QStringLiteral("kwx_second");
    creation.rolePassword = QStringLiteral("n3w 'pass\\word;");
    EXPECT_FALSE(createDatabase(creation)) << "the tables cannot be made as the role with another password";
    {
        U_Database database(pg.server());
        pg.open(database); // the role's own password
        EXPECT_TRUE(database.isOpen()) << "the existing role kept its password";
    }

    // Wrong superuser password: a clean failure.
    creation.superuserPassword = QStringLiteral("not-it");
    QString error;
    EXPECT_FALSE(createDatabase(creation, &error));
    EXPECT_FALSE(error.isEmpty());

    // Back to the fixture's password for the other tests.
    creation.superuserPassword = pg.superuserPassword();
    creation.rolePassword = pg.rolePassword();
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE \"kwx_second\" WITH (FORCE)"));
    creation.database = QStringLiteral("kwx_second");
    ASSERT_TRUE(createDatabase(creation));
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE \"kwx_second\" WITH (FORCE)"));
    pg.recreateDatabase();
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_IPDGroup\"")), QStringLiteral("30"));

    const QString log = serverLog();
    EXPECT_FALSE(log.isEmpty());
    EXPECT_FALSE(log.contains(pg.rolePassword())) << "the role statement never reaches the server log";
    EXPECT_FALSE(log.contains(QStringLiteral("n3w")));
    EXPECT_FALSE(log.contains(QStringLiteral("PASSWORD")));
}

} // namespace
} // namespace kwx
