// The creation procedure against a real server: role, database, re-runs and
// what the server log keeps of the role password.
#include "common/SystemRecords.h"
#include "database/DatabaseCreation.h"
#include "database/U_Database.h"
#include "support/ErrorLogLines.h"
#include "support/EventLoopWait.h"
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

// Statement logging of every session on (ALTER SYSTEM, so that the sessions
// of the creation get it too); off again when the scope ends.
class StatementLogging {
public:
    StatementLogging()
    {
        set(QStringLiteral("ALTER SYSTEM SET log_statement = 'all'"),
            QStringLiteral("ALTER SYSTEM SET log_min_error_statement = 'error'"), QStringLiteral("all"));
    }
    ~StatementLogging()
    {
        set(QStringLiteral("ALTER SYSTEM RESET log_statement"), QStringLiteral("ALTER SYSTEM RESET log_min_error_statement"),
            QStringLiteral("none"));
    }

private:
    static void set(const QString &statements, const QString &errorStatements, const QString &expected)
    {
        PgFixture &pg = PgFixture::instance();
        pg.execAsSuperuser(statements);
        pg.execAsSuperuser(errorStatements);
        pg.execAsSuperuser(QStringLiteral("SELECT pg_reload_conf()"));
        // The server reloads its settings before it tells the sessions, so
        // once a session sees the value every new session has it.
        EXPECT_TRUE(test::waitUntil(
            [&] { return pg.value(QStringLiteral("SELECT current_setting('log_statement')")) == expected; }, 30000));
    }
};

TEST(CreationTest, WithStatementLoggingOnTheServerLogShowsStatementsButNeverARolePassword)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    const qsizetype logStart = serverLog().size();
    StatementLogging logging;

    // A new login, so that the role statement really runs.
    DatabaseCreation creation = pg.creation();
    creation.role = QStringLiteral("kwx-logged-login");
    creation.database = QStringLiteral("kwx_logged");
    creation.rolePassword = QStringLiteral("L0gged'pa\\ss;{x}=") + QString::number(logStart);
    ASSERT_TRUE(createDatabase(creation));
    EXPECT_EQ(pg.execAsSuperuser(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = 'kwx-logged-login'")), 1);

    // A role statement the server refuses: role names beginning "pg_" are
    // reserved.
    DatabaseCreation refused = creation;
    refused.role = QStringLiteral("pg_kwx_refused");
    refused.database = QStringLiteral("kwx_refused");
    refused.rolePassword = QStringLiteral("Refused'pa\\ss") + QString::number(logStart);
    QString error;
    EXPECT_FALSE(createDatabase(refused, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("reserved"))) << error.toStdString();

    const QString log = serverLog().mid(logStart);
    // The log does record statements and failures of this run...
    EXPECT_TRUE(log.contains(QStringLiteral("statement: CREATE TABLE \"tb_IPDGroup\""))) << log.left(2000).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("role name \"pg_kwx_refused\" is reserved")));
    // ...but no role statement and no password, neither of the role made
    // nor of the one refused.
    for (const QString &secret : {creation.rolePassword, refused.rolePassword, QStringLiteral("L0gged"),
                                  QStringLiteral("Refused'"), QStringLiteral("PASSWORD")})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
    EXPECT_FALSE(test::allErrorLogText().contains(creation.rolePassword));
    EXPECT_FALSE(test::allErrorLogText().contains(refused.rolePassword));

    pg.execAsSuperuser(QStringLiteral("DROP DATABASE \"kwx_logged\" WITH (FORCE)"));
    pg.execAsSuperuser(QStringLiteral("DROP ROLE \"kwx-logged-login\""));
}

} // namespace
} // namespace kwx
