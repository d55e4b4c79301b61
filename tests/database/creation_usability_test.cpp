// A database is reported complete only when the service can use it: the
// connection limits of the login and the database leave room for the
// service's two sessions, a refused login is blamed on its password only
// when the server says so, row level security, triggers and rules do not
// change what the service's writes do, and a login whose sessions switch to
// another role is checked as that role. When the run made nothing, its line
// says what it found and what is missing.
#include "database/DatabaseCreation.h"
#include "database/U_Database.h"
#include "support/ForeignOwnedDatabase.h"
#include "support/PgFixture.h"
#include "support/ServerChange.h"
#include "support/TempProgramFolder.h"

#include <QSqlDatabase>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::PgFixture;

const QString kRemovedNothing = QStringLiteral("; nothing was created");

struct UsabilityCase {
    const char *name;
    QString database;       // where the statements run, as the superuser
    QStringList statements;
    QStringList undo;
    CreationFailure failure;
    LoginLack lack;
    QString text;
};

void expectRefusedAndUntouched(const UsabilityCase &c)
{
    SCOPED_TRACE(c.name);
    PgFixture &pg = PgFixture::instance();
    pg.recreateDatabase();
    const test::ServerChange change(c.database, c.statements, c.undo);
    ASSERT_TRUE(change.applied());
    const QString before = test::ownershipFingerprint(pg, pg.superuserPassword());
    CreationResult result;
    EXPECT_NO_THROW(result = runDatabaseCreation(pg.creation()));
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.lack, c.lack);
    EXPECT_EQ(result.errorText.toStdString(), c.text.toStdString());
    // It names what it found: the database is there.
    EXPECT_EQ(describeFailure(result).toStdString(),
              ("the database is not ready for the service: " + c.text).toStdString());
    EXPECT_TRUE(result.tablesCreated.isEmpty());
    EXPECT_EQ(test::ownershipFingerprint(pg, pg.superuserPassword()), before);
}

// A CONNECTION LIMIT below the two sessions the service opens (its own and
// its mail component's) is named, before the login is tried: 0 is not
// taken for a wrong password, and 1, which lets one check pass, is not
// reported complete. A limit of 2 is enough.
TEST(CreationUsabilityTest, AConnectionLimitBelowTheServicesSessionsIsNamed)
{
    test::TempProgramFolder folder;
    const QString postgres = QStringLiteral("postgres");
    const QString allowsLogin = QStringLiteral("the login \"kwx-02\" exists already but allows %1 (CONNECTION LIMIT %2), fewer "
                                               "than the 2 the service opens (its own and its mail component's)");
    const QString resetLogin = QStringLiteral("ALTER ROLE \"kwx-02\" CONNECTION LIMIT -1");
    const UsabilityCase cases[] = {
        {"login limit 0", postgres, {QStringLiteral("ALTER ROLE \"kwx-02\" CONNECTION LIMIT 0")}, {resetLogin},
         CreationFailure::DatabaseNotUsable, LoginLack::ConnectionLimit,
         allowsLogin.arg(QStringLiteral("0 connections")).arg(0) + kRemovedNothing},
        {"login limit 1", postgres, {QStringLiteral("ALTER ROLE \"kwx-02\" CONNECTION LIMIT 1")}, {resetLogin},
         CreationFailure::DatabaseNotUsable, LoginLack::ConnectionLimit,
         allowsLogin.arg(QStringLiteral("1 connection")).arg(1) + kRemovedNothing},
        {"database limit 1", postgres, {QStringLiteral("ALTER DATABASE \"db_KWX-02\" CONNECTION LIMIT 1")}, {},
         CreationFailure::DatabaseNotUsable, LoginLack::ConnectionLimit,
         QStringLiteral("the database \"db_KWX-02\" exists already but allows 1 connection (CONNECTION LIMIT 1), fewer than "
                        "the 2 the service opens (its own and its mail component's)")
             + kRemovedNothing},
    };
    for (const UsabilityCase &c : cases)
        expectRefusedAndUntouched(c);

    PgFixture &pg = PgFixture::instance();
    pg.recreateDatabase();
    const test::ServerChange two(postgres, {QStringLiteral("ALTER ROLE \"kwx-02\" CONNECTION LIMIT 2")}, {resetLogin});
    ASSERT_TRUE(two.applied());
    const CreationResult result = runDatabaseCreation(pg.creation());
    EXPECT_TRUE(result.ok()) << result.errorText.toStdString();
    pg.recreateDatabase();
}

// A server whose connection slots are all taken refuses the login for that
// (SQLSTATE 53300), not for its password: the line gives the server's
// reason. The superuser's own sessions still get the slots kept for
// superusers.
TEST(CreationUsabilityTest, AServerWithoutAFreeSlotIsNotTakenForAWrongPassword)
{
    test::TempProgramFolder folder;
    PgFixture &pg = PgFixture::instance();
    pg.recreateDatabase();
    // 8 connections, 3 of them kept for superusers.
    pg.execAsSuperuser(QStringLiteral("ALTER SYSTEM SET max_connections = 8"));
    pg.restartServer();
    QStringList fillers;
    for (int i = 0; i < 8; ++i) {
        const QString name = QStringLiteral("kwx_filler_%1").arg(i);
        QSqlDatabase filler = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
        filler.setDatabaseName(toBuildConnectionString(pg.roleParameters()));
        const bool opened = filler.open();
        fillers.append(name);
        if (!opened)
            break;
    }

    const CreationResult result = runDatabaseCreation(pg.creation());
    EXPECT_EQ(result.failure, CreationFailure::RoleLoginFailed);
    EXPECT_TRUE(result.errorText.startsWith(QStringLiteral("the login \"kwx-02\" exists already but cannot log in (")))
        << result.errorText.toStdString();
    // "remaining connection slots are reserved …" or "sorry, too many
    // clients already", as the server counts.
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("connection slots"))
                || result.errorText.contains(QStringLiteral("too many clients")))
        << result.errorText.toStdString();

    for (const QString &name : fillers) {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    pg.execAsSuperuser(QStringLiteral("ALTER SYSTEM RESET max_connections"));
    pg.restartServer();
}

// What changes the service's writes without failing them: row level
// security that binds the login (forced, or on a table it does not own),
// and a BEFORE … FOR EACH ROW trigger or a DO INSTEAD rule that drops them. Each is named as a difference of
// its table; nothing is made, and the database is not reported complete.
TEST(CreationUsabilityTest, RowSecurityTriggersAndRulesOfTheTablesAreNamed)
{
    test::TempProgramFolder folder;
    const QString product = PgFixture::kDatabase;
    const QString differs = QStringLiteral("the database \"db_KWX-02\" exists already but its table %1 differs from the "
                                           "service's: %2");
    const QString dropsUpdates = QStringLiteral("CREATE FUNCTION public.kwx_keep() RETURNS trigger LANGUAGE plpgsql AS "
                                                "$$ BEGIN RETURN NULL; END $$");
    const UsabilityCase cases[] = {
        {"forced row level security with a SELECT-only policy", product,
         {QStringLiteral("ALTER TABLE \"tb_SystemStatus\" ENABLE ROW LEVEL SECURITY"),
          QStringLiteral("ALTER TABLE \"tb_SystemStatus\" FORCE ROW LEVEL SECURITY"),
          QStringLiteral("CREATE POLICY kwx_read ON \"tb_SystemStatus\" FOR SELECT USING (true)")},
         {},
         CreationFailure::DatabaseNotUsable, LoginLack::WriteRules,
         differs.arg(QStringLiteral("\"tb_SystemStatus\""),
                     QStringLiteral("row level security (FORCE ROW LEVEL SECURITY) applies to the login \"kwx-02\""))
             + kRemovedNothing},
        {"row level security on a table the login does not own", product,
         {QStringLiteral("ALTER TABLE \"tb_SystemSetup\" OWNER TO postgres"),
          QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON \"tb_SystemSetup\" TO \"kwx-02\""),
          QStringLiteral("ALTER TABLE \"tb_SystemSetup\" ENABLE ROW LEVEL SECURITY")},
         {},
         CreationFailure::DatabaseNotUsable, LoginLack::WriteRules,
         differs.arg(QStringLiteral("\"tb_SystemSetup\""),
                     QStringLiteral("row level security (ENABLE ROW LEVEL SECURITY on a table it does not own) applies "
                                    "to the login \"kwx-02\""))
             + kRemovedNothing},
        {"a trigger that drops the updates", product,
         {dropsUpdates, QStringLiteral("CREATE TRIGGER kwx_keep BEFORE UPDATE ON \"tb_SystemStatus\" FOR EACH ROW EXECUTE "
                                       "FUNCTION public.kwx_keep()")},
         {},
         CreationFailure::DatabaseNotUsable, LoginLack::WriteRules,
         differs.arg(QStringLiteral("\"tb_SystemStatus\""),
                     QStringLiteral("it has a trigger \"kwx_keep\" that is not the system's own"))
             + kRemovedNothing},
        {"a rule that drops the updates", product,
         {QStringLiteral("CREATE RULE kwx_keep AS ON UPDATE TO \"tb_SystemSetup\" DO INSTEAD NOTHING")},
         {},
         CreationFailure::DatabaseNotUsable, LoginLack::WriteRules,
         differs.arg(QStringLiteral("\"tb_SystemSetup\""), QStringLiteral("it has a rule \"kwx_keep\" that is not the system's own"))
             + kRemovedNothing},
    };
    for (const UsabilityCase &c : cases)
        expectRefusedAndUntouched(c);

    // What leaves the writes as they are is not named: a disabled trigger,
    // an AFTER trigger that records them, a DO ALSO rule, and the foreign
    // keys' own triggers.
    PgFixture &pg = PgFixture::instance();
    pg.recreateDatabase();
    const test::ServerChange disabled(
        product,
        {dropsUpdates,
         QStringLiteral("CREATE TRIGGER kwx_keep BEFORE UPDATE ON \"tb_SystemStatus\" FOR EACH ROW EXECUTE FUNCTION "
                        "public.kwx_keep()"),
         QStringLiteral("ALTER TABLE \"tb_SystemStatus\" DISABLE TRIGGER kwx_keep"),
         QStringLiteral("CREATE TABLE public.kwx_audit (n serial PRIMARY KEY, value text)"),
         QStringLiteral("CREATE FUNCTION public.kwx_record() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO "
                        "public.kwx_audit (value) VALUES (NEW.\"Value\"); RETURN NEW; END $$"),
         QStringLiteral("CREATE TRIGGER kwx_record AFTER UPDATE ON \"tb_SystemStatus\" FOR EACH ROW EXECUTE FUNCTION "
                        "public.kwx_record()"),
         QStringLiteral("CREATE RULE kwx_also AS ON UPDATE TO \"tb_SystemSetup\" DO ALSO INSERT INTO public.kwx_audit "
                        "(value) VALUES (NEW.\"Value\")")},
        {});
    ASSERT_TRUE(disabled.applied());
    const CreationResult result = runDatabaseCreation(pg.creation());
    EXPECT_TRUE(result.ok()) << result.errorText.toStdString();
    pg.recreateDatabase();
}

// ALTER ROLE "kwx-02" SET role = …: the login's sessions work with that
// role's privileges. Checked as that role: named while it may only read,
// accepted once it may write; with tables still to make (they would be
// the login's, not the role's), the setting is named.
TEST(CreationUsabilityTest, ALoginWhoseSessionsSwitchRoleIsCheckedAsThatRole)
{
    test::TempProgramFolder folder;
    PgFixture &pg = PgFixture::instance();
    pg.recreateDatabase();
    const QString postgres = QStringLiteral("postgres");
    const test::ServerChange reader(
        postgres,
        {QStringLiteral("CREATE ROLE kwx_reader NOLOGIN"), QStringLiteral("GRANT kwx_reader TO \"kwx-02\""),
         QStringLiteral("ALTER ROLE \"kwx-02\" SET role = 'kwx_reader'")},
        // The role's grants go with the database.
        {QStringLiteral("ALTER ROLE \"kwx-02\" RESET role"), QStringLiteral("DROP DATABASE IF EXISTS \"db_KWX-02\" WITH (FORCE)"),
         QStringLiteral("DROP ROLE IF EXISTS kwx_reader")});
    ASSERT_TRUE(reader.applied());
    ASSERT_TRUE(test::execAsSuperuserOn(pg, pg.superuserPassword(), PgFixture::kDatabase,
                                        {QStringLiteral("GRANT USAGE ON SCHEMA public TO kwx_reader"),
                                         QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO kwx_reader")}));
    const QString before = test::ownershipFingerprint(pg, pg.superuserPassword());

    CreationResult result = runDatabaseCreation(pg.creation());
    EXPECT_EQ(result.failure, CreationFailure::DatabaseNotUsable);
    EXPECT_EQ(result.lack, LoginLack::TableRows);
    EXPECT_EQ(result.errorText.toStdString(),
              "the database \"db_KWX-02\" exists already but the role \"kwx_reader\", which the sessions of the login "
              "\"kwx-02\" act as (setting role = kwx_reader, ALTER ROLE \"kwx-02\" SET), lacks the INSERT, UPDATE and "
              "DELETE privileges on the table \"tb_IPDGroup\" of the database \"db_KWX-02\" (owned by \"kwx-02\"); the same "
              "for 105 more of its tables; nothing was created");
    EXPECT_EQ(test::ownershipFingerprint(pg, pg.superuserPassword()), before);

    // The role may write: the check passes as that role.
    ASSERT_TRUE(test::execAsSuperuserOn(pg, pg.superuserPassword(), PgFixture::kDatabase,
                                        {QStringLiteral("GRANT INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO "
                                                        "kwx_reader")}));
    result = runDatabaseCreation(pg.creation());
    EXPECT_TRUE(result.ok()) << result.errorText.toStdString();

    // A table to make: it would be the login's, which the role cannot use.
    ASSERT_TRUE(test::execAsSuperuserOn(pg, pg.superuserPassword(), PgFixture::kDatabase,
                                        {QStringLiteral("DROP TABLE \"tb_SystemEvent\"")}));
    result = runDatabaseCreation(pg.creation());
    EXPECT_EQ(result.failure, CreationFailure::DatabaseNotUsable);
    EXPECT_EQ(result.lack, LoginLack::Setting);
    EXPECT_EQ(result.errorText.toStdString(),
              "the database \"db_KWX-02\" exists already but the login \"kwx-02\" has the setting role = kwx_reader (ALTER "
              "ROLE \"kwx-02\" SET), under which its sessions act as the role \"kwx_reader\", which could not use the "
              "tables this run would make for the login; nothing was created");
    EXPECT_TRUE(result.tablesCreated.isEmpty());
}

// A run that made nothing says what it found: a database that is there and
// lacks only rows is "not ready", not "not created".
TEST(CreationUsabilityTest, ARunThatMadeNothingSaysWhatItFoundAndWhatIsMissing)
{
    test::TempProgramFolder folder;
    PgFixture &pg = PgFixture::instance();
    pg.recreateDatabase();
    pg.exec(QStringLiteral("DELETE FROM \"tb_SystemSetup\" WHERE \"Idx\" = 'AutoScan'"));
    CreationResult result = runDatabaseCreation(pg.creation());
    EXPECT_EQ(result.failure, CreationFailure::Incomplete);
    EXPECT_EQ(describeFailure(result).toStdString(),
              "the database is not ready for the service: the login \"kwx-02\" and the database \"db_KWX-02\" were there "
              "already; still missing: default row AutoScan of table \"tb_SystemSetup\"");

    // A login whose limit stops the run before its database is made: the
    // database was not created.
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE \"db_KWX-02\" WITH (FORCE)"));
    {
        const test::ServerChange limited(QStringLiteral("postgres"), {QStringLiteral("ALTER ROLE \"kwx-02\" CONNECTION LIMIT 1")},
                                         {QStringLiteral("ALTER ROLE \"kwx-02\" CONNECTION LIMIT -1")});
        ASSERT_TRUE(limited.applied());
        result = runDatabaseCreation(pg.creation());
        EXPECT_TRUE(describeFailure(result).startsWith(
            QStringLiteral("the database was not created: the login \"kwx-02\" exists already but allows 1 connection")))
            << describeFailure(result).toStdString();
    }
    pg.recreateDatabase();
}

} // namespace
} // namespace kwx
