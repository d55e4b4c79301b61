// The creation procedure against a real server: a first run, re-runs that
// complete what is missing and change nothing that exists, the checks that
// stop before anything is made, and what the logs keep of the passwords.
#include "common/PrintableText.h"
#include "common/SystemRecords.h"
#include "database/DatabaseCreation.h"
#include "database/Schema.h"
#include "database/SqlSession.h"
#include "database/U_Database.h"
#include "support/ErrorLogLines.h"
#include "support/EventLoopWait.h"
#include "support/ForeignOwnedDatabase.h"
#include "support/PgFixture.h"
#include "support/ServerChange.h"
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

bool databaseExists(const QString &name)
{
    return PgFixture::instance().execAsSuperuser(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"), {name}) == 1;
}

bool roleExists(const QString &name)
{
    return PgFixture::instance().execAsSuperuser(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ?"), {name}) == 1;
}

// Every table of db_KWX-02 with its object id, owner and full content: equal
// fingerprints mean that nothing was made again, dropped or changed.
QString fingerprint()
{
    PgFixture &pg = PgFixture::instance();
    QStringList parts;
    QStringList present;
    for (const QStringList &row :
         pg.rows(QStringLiteral("SELECT c.relname, c.oid::text, pg_get_userbyid(c.relowner) FROM pg_class c "
                                "WHERE c.relkind = 'r' AND c.relnamespace = 'public'::regnamespace ORDER BY c.relname"))) {
        parts.append(row.join(QLatin1Char(' ')));
        present.append(row.value(0));
    }
    for (const schema::Table &table : schema::allTables())
        if (present.contains(table.name))
            for (const QStringList &row : pg.rows(schema::selectRowStatement(table) + QStringLiteral(" ORDER BY 1")))
            parts.append(table.name + QLatin1Char(':') + row.join(QLatin1Char('|')));
    return parts.join(QLatin1Char('\n'));
}

// The product database as a restore by the superuser leaves it, the login
// kept and granted its rows in every table, then `statements` as the
// superuser on it. Answers the ownership fingerprint ("" when a step failed).
QString restoredBySuperuser(const QStringList &statements)
{
    PgFixture &pg = PgFixture::instance();
    pg.recreateDatabase();
    if (!test::handDatabaseTo(pg, pg.superuserPassword(), QStringLiteral("postgres"), true)
        || !test::execAsSuperuserOn(pg, pg.superuserPassword(), PgFixture::kDatabase,
                                    QStringList{QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA "
                                                               "public TO \"kwx-02\"")}
                                        + statements))
        return {};
    return test::ownershipFingerprint(pg, pg.superuserPassword());
}

void expectNoSecretInErrorLog()
{
    PgFixture &pg = PgFixture::instance();
    EXPECT_FALSE(test::allErrorLogText().contains(pg.rolePassword()));
    EXPECT_FALSE(test::allErrorLogText().contains(pg.superuserPassword()));
}

TEST(PasswordLiteralTest, EscapesApostrophesAndBackslashes)
{
    EXPECT_EQ(passwordLiteral(QStringLiteral("vnt-58")), QStringLiteral("E'vnt-58'"));
    EXPECT_EQ(passwordLiteral(QStringLiteral("a'b\\c")), QStringLiteral("E'a''b\\\\c'"));
    EXPECT_EQ(passwordLiteral(QStringLiteral("'; DROP ROLE x; --")), QStringLiteral("E'''; DROP ROLE x; --'"));
}

TEST(CreationTest, OnAnEmptyServerMakesTheLoginTheDatabaseEveryTableAndTheDefaultRows)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"db_KWX-02\" WITH (FORCE)"));
    pg.execAsSuperuser(QStringLiteral("DROP ROLE \"kwx-02\""));
    ASSERT_FALSE(roleExists(PgFixture::kRole));

    const CreationResult result = runDatabaseCreation(pg.creation());
    ASSERT_TRUE(result.ok()) << result.errorText.toStdString();
    EXPECT_TRUE(result.roleCreated);
    EXPECT_TRUE(result.databaseCreated);
    QStringList all;
    for (const schema::Table &table : schema::allTables())
        all.append(table.name);
    EXPECT_EQ(result.tablesCreated, all);
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public' AND tableowner = 'kwx-02'")),
              QStringLiteral("106"));
    int rows = 0;
    for (const schema::Table &table : schema::allTables())
        rows += pg.value(QStringLiteral("SELECT count(*) FROM ") + schema::quoted(table.name)).toInt();
    EXPECT_EQ(rows, 50);
    EXPECT_EQ(pg.value(QStringLiteral("SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = 'db_KWX-02'")),
              PgFixture::kRole);
    EXPECT_EQ(result.defaultRowsCreated, 50);
    EXPECT_EQ(describeCreation(pg.creation(), result),
              QStringLiteral("created the login \"kwx-02\", the database \"db_KWX-02\", 106 tables and 50 default rows"));
    EXPECT_TRUE(test::errorLogLines().isEmpty());
}

TEST(CreationTest, ARunOnACompleteDatabaseChangesNothing)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    pg.recreateDatabase();
    // What the service changed since stays as it is.
    pg.exec(QStringLiteral("UPDATE \"tb_SystemSetup\" SET \"Value\" = 'changed' WHERE \"Idx\" = 'TempUnit'"));
    pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES ('keep','01')"));
    const QString before = fingerprint();

    DatabaseCreation creation = pg.creation();
    creation.defaults.now = QStringLiteral("2001/01/01 00:00:00");
    const CreationResult result = runDatabaseCreation(creation);
    ASSERT_TRUE(result.ok()) << result.errorText.toStdString();
    EXPECT_FALSE(result.roleCreated);
    EXPECT_FALSE(result.databaseCreated);
    EXPECT_TRUE(result.tablesCreated.isEmpty());
    EXPECT_EQ(result.defaultRowsCreated, 0);
    EXPECT_EQ(fingerprint(), before);
    EXPECT_EQ(describeCreation(creation, result),
              QStringLiteral("nothing was created: the login \"kwx-02\" and the database \"db_KWX-02\" with its 106 tables "
                             "and their default rows were there already"));
    EXPECT_TRUE(test::errorLogLines().isEmpty());
}

TEST(CreationTest, AHalfMadeDatabaseIsCompletedAndOnlyTheTablesMadeGetDefaultRows)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    pg.recreateDatabase();
    // A run that stopped part-way: two tables with default rows, one
    // without and a per-group table are missing.
    for (const char *table : {"tb_SMTPRecipient", "tb_SystemSetup", "tb_SystemEvent", "tb_FanLogGroup17"})
        pg.exec(QStringLiteral("DROP TABLE \"%1\"").arg(QLatin1String(table)));
    pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"UserID\" = 'renamed' WHERE \"SystemUserID\" = '01'"));
    pg.exec(QStringLiteral("INSERT INTO \"tb_SystemStatus\" VALUES ('Extra','1')"));
    const QList<QStringList> keptUsers = pg.rows(QStringLiteral("SELECT * FROM \"tb_SystemUser\" ORDER BY 1"));

    DatabaseCreation creation = pg.creation();
    creation.defaults.now = QStringLiteral("2001/01/01 00:00:00");
    const CreationResult result = runDatabaseCreation(creation);
    ASSERT_TRUE(result.ok()) << result.errorText.toStdString();
    EXPECT_EQ(result.tablesCreated, (QStringList{QStringLiteral("tb_SystemSetup"), QStringLiteral("tb_SMTPRecipient"),
                                                 QStringLiteral("tb_SystemEvent"), QStringLiteral("tb_FanLogGroup17")}));
    EXPECT_EQ(result.defaultRowsCreated, 8);
    EXPECT_EQ(describeCreation(creation, result),
              QStringLiteral("created 4 tables (tb_SystemSetup, tb_SMTPRecipient, tb_SystemEvent, tb_FanLogGroup17) and 8 "
                             "default rows; the login \"kwx-02\" and the database \"db_KWX-02\" with its other 102 tables "
                             "were there already"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_SystemSetup\"")), QStringLiteral("3"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_SMTPRecipient\" WHERE \"LastDateModified\" = '2001/01/01 00:00:00'")),
              QStringLiteral("5"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_FanLogGroup17\"")), QStringLiteral("0"));
    // The tables that were there keep their rows, changed or added, and get
    // no default row again.
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"UserID\" FROM \"tb_SystemUser\" WHERE \"SystemUserID\" = '01'")),
              QStringLiteral("renamed"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_SystemStatus\"")), QStringLiteral("6"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_IPDGroup\" WHERE \"LastDateModified\" = '2001/01/01 00:00:00'")),
              QStringLiteral("0"));
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT * FROM \"tb_SystemUser\" ORDER BY 1")), keptUsers);
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public' AND tableowner = 'kwx-02'")),
              QStringLiteral("106"));
}

TEST(CreationTest, ATableWhoseDefaultRowsFailIsNotLeftBehindAndTheNextRunMakesIt)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    pg.recreateDatabase();
    pg.exec(QStringLiteral("DROP TABLE \"tb_BackupSetting\""));
    pg.exec(QStringLiteral("DROP TABLE \"tb_SystemEvent\""));
    // A backup folder longer than its column: the table's insert fails.
    DatabaseCreation tooLong = pg.creation();
    tooLong.defaults.programFolder = QStringLiteral("/") + QString(5100, QLatin1Char('x'));
    CreationResult result = runDatabaseCreation(tooLong);
    EXPECT_EQ(result.failure, CreationFailure::Incomplete);
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("table \"tb_BackupSetting\""))) << result.errorText.toStdString();
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("first error: "))) << result.errorText.toStdString();
    EXPECT_EQ(result.tablesCreated, QStringList{QStringLiteral("tb_SystemEvent")}) << "the run went on after the failure";
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM pg_tables WHERE tablename = 'tb_BackupSetting'")), QStringLiteral("0"));

    result = runDatabaseCreation(pg.creation());
    ASSERT_TRUE(result.ok()) << result.errorText.toStdString();
    EXPECT_EQ(result.tablesCreated, QStringList{QStringLiteral("tb_BackupSetting")});
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_BackupSetting\"")), QStringLiteral("1"));
    EXPECT_EQ(describeCreation(pg.creation(), result),
              QStringLiteral("created the table \"tb_BackupSetting\" and 1 default row; the login \"kwx-02\" and the "
                             "database \"db_KWX-02\" with its other 105 tables were there already"));
}

TEST(CreationTest, WhatStaysMissingIsAFailureNamingIt)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    pg.recreateDatabase();
    // An existing table is never refilled, so its lost default rows stay
    // lost and the run says so.
    pg.exec(QStringLiteral("DELETE FROM \"tb_SystemSetup\" WHERE \"Idx\" = 'AutoScan'"));
    pg.exec(QStringLiteral("DROP TABLE \"tb_SystemEvent\""));
    QString error;
    CreationResult result;
    EXPECT_FALSE(createDatabase(pg.creation(), &error, &result));
    EXPECT_EQ(result.failure, CreationFailure::Incomplete);
    EXPECT_EQ(error.toStdString(), "this run created the table \"tb_SystemEvent\"; still missing: default row AutoScan of "
                                   "table \"tb_SystemSetup\"");
    EXPECT_EQ(describeFailure(result).toStdString(), "the database is not complete: " + error.toStdString());
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_SystemSetup\"")), QStringLiteral("2"));
    const QStringList lines = test::errorLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("createDatabase, "))) << lines[0].toStdString();
    expectNoSecretInErrorLog();
}

TEST(CreationTest, ALoginWithAnotherPasswordStopsTheRunBeforeAnythingIsMade)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    DatabaseCreation creation = pg.creation();
    creation.rolePassword = QStringLiteral("n3w 'pass\\word;");

    // Without the database: it is not made (it would stay behind empty).
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"db_KWX-02\" WITH (FORCE)"));
    CreationResult result = runDatabaseCreation(creation);
    EXPECT_EQ(result.failure, CreationFailure::RoleLoginRefused);
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("\"kwx-02\" exists already"))) << result.errorText.toStdString();
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("nothing was created")));
    EXPECT_FALSE(result.errorText.contains(QStringLiteral("n3w")));
    EXPECT_FALSE(databaseExists(PgFixture::kDatabase));

    // With a half-made database: it stays as it is.
    pg.recreateDatabase();
    pg.exec(QStringLiteral("DROP TABLE \"tb_SystemEvent\""));
    const QString before = fingerprint();
    QString error;
    EXPECT_FALSE(createDatabase(creation, &error));
    EXPECT_EQ(fingerprint(), before);

    // The login kept its own password, and the right one finishes the work.
    {
        U_Database database(pg.server());
        pg.open(database);
        EXPECT_TRUE(database.isOpen());
    }
    result = runDatabaseCreation(pg.creation());
    ASSERT_TRUE(result.ok()) << result.errorText.toStdString();
    EXPECT_EQ(result.tablesCreated, QStringList{QStringLiteral("tb_SystemEvent")});

    const QStringList lines = test::errorLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_FALSE(test::allErrorLogText().contains(QStringLiteral("n3w")));
    expectNoSecretInErrorLog();
}

TEST(CreationTest, ChecksThatFailStopTheRunBeforeAnythingIsMade)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;

    // A database of another owner, where a new login could not make tables
    // (PostgreSQL 15 gives nobody CREATE in "public" by default).
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"kwx_foreign\""));
    pg.execAsSuperuser(QStringLiteral("CREATE DATABASE \"kwx_foreign\""));
    DatabaseCreation foreign = pg.creation();
    foreign.role = QStringLiteral("kwx-foreign-login");
    foreign.database = QStringLiteral("kwx_foreign");
    CreationResult result = runDatabaseCreation(foreign);
    EXPECT_EQ(result.failure, CreationFailure::DatabaseNotUsable);
    EXPECT_FALSE(roleExists(foreign.role));
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE \"kwx_foreign\""));

    // Wrong superuser password, and a server that is not there.
    struct Case {
        const char *name;
        QString superuserPassword;
        int port;
    };
    for (const Case &c : {Case{"wrong superuser password", QStringLiteral("not-it"), pg.server().port},
                          Case{"nothing at the port", pg.superuserPassword(), 1}}) {
        DatabaseCreation creation = pg.creation();
        creation.role = QStringLiteral("kwx-never-made");
        creation.database = QStringLiteral("kwx_never_made");
        creation.superuserPassword = c.superuserPassword;
        creation.server.port = c.port;
        result = runDatabaseCreation(creation);
        EXPECT_EQ(result.failure, CreationFailure::SuperuserConnection) << c.name;
        EXPECT_FALSE(result.errorText.isEmpty()) << c.name;
        EXPECT_FALSE(roleExists(creation.role)) << c.name;
        EXPECT_FALSE(databaseExists(creation.database)) << c.name;
    }
    EXPECT_TRUE(test::errorLogLines().isEmpty()) << "runDatabaseCreation writes no error-log line";
}

struct ForeignOwnerCase {
    const char *name;
    const char *owner;
    bool loginLeftBehind;
    const char *expected; // what the failure says of the login
};

// A database restored by another role, or whose tables were handed over
// with REASSIGN OWNED before its login was dropped: the login may not read
// a table. The run stops before it makes anything, naming the table and the
// privilege, also when an earlier run left the login behind; it never
// raises, and a second run says the same.
TEST(CreationTest, TablesTheLoginMayNotReadStopTheRunBeforeAnythingIsMade)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    const ForeignOwnerCase cases[] = {
        {"restored by the superuser", "postgres", false,
         "a new login \"kwx-02\" would lack the SELECT, INSERT, UPDATE and DELETE privileges on the table \"tb_IPDGroup\" "
         "of the database \"db_KWX-02\" (owned by \"postgres\"); the same for 105 more of its tables"},
        {"login left behind by an earlier run", "postgres", true,
         "the login \"kwx-02\" lacks the SELECT, INSERT, UPDATE and DELETE privileges on the table \"tb_IPDGroup\" of the "
         "database \"db_KWX-02\" (owned by \"postgres\"); the same for 105 more of its tables"},
        {"handed to another role", "kwx-restorer", true,
         "the login \"kwx-02\" lacks the SELECT, INSERT, UPDATE and DELETE privileges on the table \"tb_IPDGroup\" of the "
         "database \"db_KWX-02\" (owned by \"kwx-restorer\"); the same for 105 more of its tables"},
    };
    for (const ForeignOwnerCase &c : cases) {
        SCOPED_TRACE(c.name);
        pg.recreateDatabase();
        ASSERT_TRUE(test::handDatabaseTo(pg, pg.superuserPassword(), QLatin1String(c.owner), c.loginLeftBehind));
        const QString before = test::ownershipFingerprint(pg, pg.superuserPassword());
        for (int run = 0; run < 2; ++run) {
            CreationResult result;
            EXPECT_NO_THROW(result = runDatabaseCreation(pg.creation()));
            EXPECT_EQ(result.failure, CreationFailure::DatabaseNotUsable);
            EXPECT_EQ(result.lack, LoginLack::TableRows);
            EXPECT_EQ(result.errorText.toStdString(),
                      "the database \"db_KWX-02\" exists already but " + std::string(c.expected) + "; nothing was created");
            EXPECT_FALSE(result.roleCreated);
            EXPECT_TRUE(result.tablesCreated.isEmpty());
            EXPECT_EQ(roleExists(PgFixture::kRole), c.loginLeftBehind);
            EXPECT_EQ(test::ownershipFingerprint(pg, pg.superuserPassword()), before);
        }
    }
    // A grant to the login is all it takes.
    ASSERT_TRUE(test::execAsSuperuserOn(pg, pg.superuserPassword(), PgFixture::kDatabase,
                                        {QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public "
                                                        "TO \"kwx-02\"")}));
    const CreationResult granted = runDatabaseCreation(pg.creation());
    EXPECT_TRUE(granted.ok()) << granted.errorText.toStdString();
    EXPECT_TRUE(test::errorLogLines().isEmpty());
    pg.recreateDatabase();
    pg.execAsSuperuser(QStringLiteral("DROP ROLE \"kwx-restorer\""));
}

struct PrivilegeCase {
    const char *name;
    QStringList grants; // on the database handed to "postgres"; %1 is the login, or PUBLIC for a new login
    const char *lacks;  // what the failure says after the login's name and "lacks" / "would lack"
};

// The service reads, adds, changes and deletes rows of every table: a
// login that may only read, or lacks one privilege on one table, is
// refused before anything is made, naming the first table and what it
// lacks there. Each privilege counts on its own (a list of privileges in
// one has_table_privilege call answers "any of them"), for a login that
// exists and for a new one, which would get what PUBLIC has.
TEST(CreationTest, EveryTableNeedsSelectInsertUpdateAndDeleteEachOnItsOwn)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    const QString all = QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1");
    const PrivilegeCase cases[] = {
        {"read only", {QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1")},
         "the INSERT, UPDATE and DELETE privileges on the table \"tb_IPDGroup\" of the database \"db_KWX-02\" (owned by "
         "\"postgres\"); the same for 105 more of its tables"},
        {"no DELETE on one table", {all, QStringLiteral("REVOKE DELETE ON \"tb_SystemEvent\" FROM %1")},
         "the DELETE privilege on the table \"tb_SystemEvent\" of the database \"db_KWX-02\" (owned by \"postgres\")"},
        {"no INSERT on one table, no UPDATE on an earlier one",
         {all, QStringLiteral("REVOKE INSERT ON \"tb_FanLogGroup30\" FROM %1"),
          QStringLiteral("REVOKE UPDATE ON \"tb_SMTPList\" FROM %1")},
         "the UPDATE privilege on the table \"tb_SMTPList\" of the database \"db_KWX-02\" (owned by \"postgres\"); 1 more of "
         "its tables lacks privileges the service needs"},
        {"no SELECT on one table", {all, QStringLiteral("REVOKE SELECT ON \"tb_Process\" FROM %1")},
         "the SELECT privilege on the table \"tb_Process\" of the database \"db_KWX-02\" (owned by \"postgres\")"},
    };
    for (const bool loginExists : {true, false}) {
        const QString grantee = loginExists ? QStringLiteral("\"kwx-02\"") : QStringLiteral("PUBLIC");
        const std::string login = loginExists ? "the login \"kwx-02\" lacks " : "a new login \"kwx-02\" would lack ";
        for (const PrivilegeCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (loginExists ? ", login exists" : ", new login"));
            pg.recreateDatabase();
            ASSERT_TRUE(test::handDatabaseTo(pg, pg.superuserPassword(), QStringLiteral("postgres"), loginExists));
            QStringList grants;
            for (const QString &grant : c.grants)
                grants.append(grant.arg(grantee));
            ASSERT_TRUE(test::execAsSuperuserOn(pg, pg.superuserPassword(), PgFixture::kDatabase, grants));
            const QString before = test::ownershipFingerprint(pg, pg.superuserPassword());

            const CreationResult result = runDatabaseCreation(pg.creation());
            EXPECT_EQ(result.failure, CreationFailure::DatabaseNotUsable);
            EXPECT_EQ(result.lack, LoginLack::TableRows);
            EXPECT_EQ(result.errorText.toStdString(),
                      "the database \"db_KWX-02\" exists already but " + login + c.lacks + "; nothing was created");
            // The database is there: the line does not say it was not made.
            EXPECT_EQ(describeFailure(result).toStdString(),
                      "the database is not ready for the service: " + result.errorText.toStdString());
            EXPECT_FALSE(result.roleCreated);
            EXPECT_TRUE(result.tablesCreated.isEmpty());
            EXPECT_EQ(roleExists(PgFixture::kRole), loginExists);
            EXPECT_EQ(test::ownershipFingerprint(pg, pg.superuserPassword()), before);
        }
        // All four on every table: the run goes through (a new login is made).
        ASSERT_TRUE(test::execAsSuperuserOn(pg, pg.superuserPassword(), PgFixture::kDatabase, {all.arg(grantee)}));
        const CreationResult granted = runDatabaseCreation(pg.creation());
        EXPECT_TRUE(granted.ok()) << granted.errorText.toStdString();
        EXPECT_EQ(granted.roleCreated, !loginExists);
        EXPECT_TRUE(granted.tablesCreated.isEmpty());
    }
    pg.recreateDatabase();
}

// The server checks a login's password before the CONNECT privilege of the
// database: a login refused for the privilege has the right password and
// is told what it lacks, never that its password is another. A wrong
// password, and a login that may not log in at all, are told apart.
TEST(CreationTest, ALoginWithoutConnectIsToldOfThePrivilegeNotOfItsPassword)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    // A database restored by the superuser, its tables granted to the login,
    // CONNECT left to its owner.
    const QString before = restoredBySuperuser({QStringLiteral("REVOKE CONNECT ON DATABASE \"db_KWX-02\" FROM PUBLIC")});
    ASSERT_FALSE(before.isEmpty());

    struct Case {
        const char *name;
        QString rolePassword;
        QString roleStatement; // as the superuser before the run
        CreationFailure failure;
        LoginLack lack;
        QString text;
    };
    const Case cases[] = {
        {"right password", pg.rolePassword(), QString(), CreationFailure::DatabaseNotUsable, LoginLack::Connect,
         QStringLiteral("the database \"db_KWX-02\" exists already but the login \"kwx-02\" lacks the CONNECT privilege on "
                        "the database \"db_KWX-02\"; nothing was created")},
        {"another password", QStringLiteral("an0ther-pass"), QString(), CreationFailure::RoleLoginRefused, LoginLack::None,
         QStringLiteral("the login \"kwx-02\" exists already but does not open with the installation's database password "
                        "(connection to server at \"127.0.0.1\", port %1 failed: FATAL:  password authentication failed for "
                        "user \"kwx-02\"); nothing was created")
             .arg(pg.server().port)},
        {"not permitted to log in", pg.rolePassword(), QStringLiteral("ALTER ROLE \"kwx-02\" NOLOGIN"),
         CreationFailure::RoleLoginFailed, LoginLack::None,
         QStringLiteral("the login \"kwx-02\" exists already but is not permitted to log in; nothing was created")},
        {"password expired", pg.rolePassword(), QStringLiteral("ALTER ROLE \"kwx-02\" VALID UNTIL '2001-02-03 04:05:06+00'"),
         CreationFailure::RoleLoginFailed, LoginLack::None,
         QStringLiteral("the login \"kwx-02\" exists already but its password expired at 2001-02-03 04:05:06+00 (VALID "
                        "UNTIL); nothing was created")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.roleStatement.isEmpty())
            pg.execAsSuperuser(c.roleStatement);
        DatabaseCreation creation = pg.creation();
        creation.rolePassword = c.rolePassword;
        const CreationResult result = runDatabaseCreation(creation);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.lack, c.lack);
        EXPECT_EQ(result.errorText.toStdString(), c.text.toStdString());
        EXPECT_TRUE(result.tablesCreated.isEmpty());
        EXPECT_EQ(test::ownershipFingerprint(pg, pg.superuserPassword()), before);
        pg.execAsSuperuser(QStringLiteral("ALTER ROLE \"kwx-02\" LOGIN VALID UNTIL 'infinity'"));
    }
    // The grant the message names is all it takes.
    ASSERT_TRUE(test::execAsSuperuserOn(pg, pg.superuserPassword(), PgFixture::kDatabase,
                                        {QStringLiteral("GRANT CONNECT ON DATABASE \"db_KWX-02\" TO \"kwx-02\"")}));
    const CreationResult granted = runDatabaseCreation(pg.creation());
    EXPECT_TRUE(granted.ok()) << granted.errorText.toStdString();
    pg.recreateDatabase();
}

// A hardened server revokes CONNECT on its maintenance database "postgres"
// from PUBLIC. The password of a login made beforehand is tried there when
// the product database does not exist yet: refused for the privilege, the
// password was accepted, and the run makes the whole database. A wrong
// password still stops it before anything is made.
TEST(CreationTest, OnAServerThatClosesItsMaintenanceDatabaseALoginMadeBeforehandGetsItsDatabase)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    const test::ServerChange hardened(QStringLiteral("postgres"),
                                      {QStringLiteral("REVOKE CONNECT ON DATABASE postgres FROM PUBLIC")},
                                      {QStringLiteral("GRANT CONNECT ON DATABASE postgres TO PUBLIC")});
    ASSERT_TRUE(hardened.applied());
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"db_KWX-02\" WITH (FORCE)"));
    ASSERT_TRUE(roleExists(PgFixture::kRole));

    DatabaseCreation otherPassword = pg.creation();
    otherPassword.rolePassword = QStringLiteral("an0ther-pass");
    CreationResult result = runDatabaseCreation(otherPassword);
    EXPECT_EQ(result.failure, CreationFailure::RoleLoginRefused) << result.errorText.toStdString();
    EXPECT_FALSE(databaseExists(PgFixture::kDatabase));

    result = runDatabaseCreation(pg.creation());
    ASSERT_TRUE(result.ok()) << result.errorText.toStdString();
    EXPECT_FALSE(result.roleCreated);
    EXPECT_TRUE(result.databaseCreated);
    EXPECT_EQ(result.tablesCreated.size(), 106);
    EXPECT_EQ(describeCreation(pg.creation(), result),
              QStringLiteral("created the database \"db_KWX-02\", 106 tables and 50 default rows; the login \"kwx-02\" was "
                             "there already"));
    U_Database database(pg.server());
    pg.open(database);
    EXPECT_TRUE(database.isOpen());
    EXPECT_TRUE(test::errorLogLines().isEmpty());
}

// The session that makes the tables ends when the table "tb_Request" is
// made: the run made the login, the database and the six tables before, and
// says so with what is still missing; a later run completes it.
TEST(CreationTest, ARunTheServerEndsHalfWaySaysWhatItMadeAndWhatIsStillMissing)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"db_KWX-02\" WITH (FORCE)"));
    pg.execAsSuperuser(QStringLiteral("DROP ROLE \"kwx-02\""));
    CreationResult result;
    {
        const test::SessionEndsAtRequestTable trap;
        ASSERT_TRUE(trap.applied());
        result = runDatabaseCreation(pg.creation());
    }
    EXPECT_EQ(result.failure, CreationFailure::Incomplete);
    EXPECT_TRUE(result.roleCreated);
    EXPECT_TRUE(result.databaseCreated);
    EXPECT_EQ(result.tablesCreated, (QStringList{QStringLiteral("tb_IPDGroup"), QStringLiteral("tb_IPDongle"),
                                                 QStringLiteral("tb_FanUnit"), QStringLiteral("tb_Fan"),
                                                 QStringLiteral("tb_Sensor"), QStringLiteral("tb_SystemStatus")}));
    EXPECT_EQ(result.defaultRowsCreated, 35);
    const QString made = QStringLiteral(
        "this run created the login \"kwx-02\", the database \"db_KWX-02\", 6 tables and 35 default rows; still missing: "
        "table \"tb_Request\", table \"tb_Process\", table \"tb_SystemUser\", table \"tb_SystemUserLoggedin\", table "
        "\"tb_SystemSetup\" and 95 more; first error: ");
    EXPECT_TRUE(result.errorText.startsWith(made)) << result.errorText.toStdString();
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("terminating connection due to administrator command")))
        << result.errorText.toStdString();
    EXPECT_TRUE(describeFailure(result).startsWith(QStringLiteral("the database is not complete: ") + made));

    // The made database holds the trap as well: gone, the next run completes it.
    ASSERT_TRUE(test::execAsSuperuserOn(pg, pg.superuserPassword(), PgFixture::kDatabase,
                                        test::SessionEndsAtRequestTable::kRemove));
    result = runDatabaseCreation(pg.creation());
    ASSERT_TRUE(result.ok()) << result.errorText.toStdString();
    EXPECT_EQ(result.tablesCreated.size(), 100);
    EXPECT_EQ(result.defaultRowsCreated, 15);
    pg.recreateDatabase();
}

// The error-log line of a refused run shows the names the server gives
// exactly as they are: a "%N" in one is not filled, a control character is
// written as \xNN.
TEST(CreationTest, TheErrorLogLineShowsTheServersNamesAsTheyAre)
{
    PgFixture &pg = PgFixture::instance();
    for (const QString &owner : {QStringLiteral("kwx%1restorer"), QStringLiteral("kwx%2%9restorer"),
                                 QStringLiteral("kwx%%restorer"), QStringLiteral("kwx\trestorer%1")}) {
        SCOPED_TRACE(owner.toStdString());
        test::TempProgramFolder folder;
        pg.recreateDatabase();
        ASSERT_TRUE(test::handDatabaseTo(pg, pg.superuserPassword(), owner, true));
        QString error;
        EXPECT_FALSE(createDatabase(pg.creation(), &error));
        const QString text = QStringLiteral("the database \"db_KWX-02\" exists already but the login \"kwx-02\" lacks the "
                                            "SELECT, INSERT, UPDATE and DELETE privileges on the table \"tb_IPDGroup\" of the "
                                            "database \"db_KWX-02\" (owned by \"")
                             + owner + QStringLiteral("\"); the same for 105 more of its tables; nothing was created");
        EXPECT_EQ(error.toStdString(), text.toStdString());
        EXPECT_EQ(test::errorLogLines(), QStringList{QStringLiteral("createDatabase, 3146, ") + printableText(text)});
        pg.recreateDatabase();
        pg.execAsSuperuser(QStringLiteral("DROP ROLE ") + schema::quotedServerObject(owner));
    }
}

struct DefinitionCase {
    const char *name;
    QStringList statements; // as the login on the complete database
    const char *difference;
};

// An existing table is compared with the schema before anything is made:
// a renamed, narrowed, retyped or nullable column, a column of its own, or
// another primary key stops the run with status 1 and names the first
// difference; the missing table beside it is not made.
TEST(CreationTest, AnExistingTableThatDiffersFromTheSchemaIsNamedAndNothingIsMade)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    const DefinitionCase cases[] = {
        {"renamed column", {QStringLiteral("ALTER TABLE \"tb_SystemSetup\" RENAME COLUMN \"Idx\" TO \"Key\"")},
         "its table \"tb_SystemSetup\" differs from the service's: column \"Idx\" is missing"},
        {"narrowed column", {QStringLiteral("ALTER TABLE \"tb_FanUnit\" ALTER COLUMN \"Name\" TYPE varchar(8)")},
         "its table \"tb_FanUnit\" differs from the service's: column \"Name\" is character varying(8), not character "
         "varying(16)"},
        {"retyped column", {QStringLiteral("ALTER TABLE \"tb_FanLogGroup07\" ALTER COLUMN \"Date\" TYPE text")},
         "its table \"tb_FanLogGroup07\" differs from the service's: column \"Date\" is text, not character varying(10)"},
        {"nullable column", {QStringLiteral("ALTER TABLE \"tb_Request\" ALTER COLUMN \"Output\" DROP NOT NULL")},
         "its table \"tb_Request\" differs from the service's: column \"Output\" accepts NULL (it is NOT NULL)"},
        {"a column of its own", {QStringLiteral("ALTER TABLE \"tb_Process\" ADD COLUMN \"Note\" varchar(5) NOT NULL DEFAULT ''")},
         "its table \"tb_Process\" differs from the service's: it has a column \"Note\" that the service does not know"},
        {"no primary key", {QStringLiteral("ALTER TABLE \"tb_SMTPList\" DROP CONSTRAINT \"tb_SMTPList_pkey\"")},
         "its table \"tb_SMTPList\" differs from the service's: it has no primary key (it is \"Idx\")"},
        {"another primary key",
         {QStringLiteral("ALTER TABLE \"tb_SystemEvent\" DROP CONSTRAINT \"tb_SystemEvent_pkey\""),
          QStringLiteral("ALTER TABLE \"tb_SystemEvent\" ADD PRIMARY KEY (\"Idx\", \"Date\")")},
         "its table \"tb_SystemEvent\" differs from the service's: its primary key is \"Idx\", \"Date\", not \"Idx\""},
    };
    for (const DefinitionCase &c : cases) {
        SCOPED_TRACE(c.name);
        pg.recreateDatabase();
        for (const QString &statement : c.statements)
            pg.exec(statement);
        pg.exec(QStringLiteral("DROP TABLE \"tb_FanLogGroup30\""));
        const QString before = test::ownershipFingerprint(pg, pg.superuserPassword());
        CreationResult result;
        EXPECT_NO_THROW(result = runDatabaseCreation(pg.creation()));
        EXPECT_EQ(result.failure, CreationFailure::DatabaseNotUsable);
        EXPECT_EQ(result.lack, LoginLack::TableDefinition);
        EXPECT_EQ(result.errorText.toStdString(),
                  "the database \"db_KWX-02\" exists already but " + std::string(c.difference) + "; nothing was created");
        EXPECT_TRUE(result.tablesCreated.isEmpty());
        EXPECT_EQ(test::ownershipFingerprint(pg, pg.superuserPassword()), before);
    }
    pg.recreateDatabase();
}

struct SettingCase {
    const char *name;
    QString database;   // as the superuser on this database
    QStringList statements;
    QStringList undo;
    bool dropDatabase;  // the run makes the database
    LoginLack lack;
    QString text;
};

// The login's sessions would be read-only, or would not find the tables
// under their search_path: named with where the setting comes from, before
// anything is made. A search_path that leads to a schema the login may use
// gets the tables made there.
TEST(CreationTest, ALoginSettingThatMakesTheDatabaseUnusableIsNamedAndNothingIsMade)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    const QString postgres = QStringLiteral("postgres");
    const QString product = PgFixture::kDatabase;
    const QString exists = QStringLiteral("the database \"db_KWX-02\" exists already but ");
    const QString resetRole = QStringLiteral("ALTER ROLE \"kwx-02\" RESET ALL");
    const SettingCase cases[] = {
        {"read-only login", postgres, {QStringLiteral("ALTER ROLE \"kwx-02\" SET default_transaction_read_only = on")},
         {resetRole}, false, LoginLack::Setting,
         exists + QStringLiteral("the login \"kwx-02\" has the setting default_transaction_read_only = on (ALTER ROLE "
                                 "\"kwx-02\" SET), under which the service cannot write; nothing was created")},
        {"read-only login in its database", postgres,
         {QStringLiteral("ALTER ROLE \"kwx-02\" IN DATABASE \"db_KWX-02\" SET default_transaction_read_only = true")},
         {QStringLiteral("ALTER ROLE \"kwx-02\" IN DATABASE \"db_KWX-02\" RESET ALL")}, false, LoginLack::Setting,
         exists + QStringLiteral("the login \"kwx-02\" has the setting default_transaction_read_only = true (ALTER ROLE "
                                 "\"kwx-02\" IN DATABASE \"db_KWX-02\" SET), under which the service cannot write; nothing "
                                 "was created")},
        {"read-only database", postgres, {QStringLiteral("ALTER DATABASE \"db_KWX-02\" SET default_transaction_read_only = on")},
         {QStringLiteral("ALTER DATABASE \"db_KWX-02\" RESET ALL")}, false, LoginLack::Setting,
         exists + QStringLiteral("the login \"kwx-02\" has the setting default_transaction_read_only = on (ALTER DATABASE "
                                 "\"db_KWX-02\" SET), under which the service cannot write; nothing was created")},
        {"search_path without a schema", postgres, {QStringLiteral("ALTER ROLE \"kwx-02\" SET search_path = kwx_nowhere")},
         {resetRole}, false, LoginLack::SearchPath,
         exists + QStringLiteral("the login \"kwx-02\" has the setting search_path = kwx_nowhere (ALTER ROLE \"kwx-02\" SET), "
                                 "which names no schema of the database \"db_KWX-02\"; nothing was created")},
        {"search_path past the tables", product,
         {QStringLiteral("CREATE SCHEMA kwx_other AUTHORIZATION \"kwx-02\""),
          QStringLiteral("ALTER ROLE \"kwx-02\" SET search_path = kwx_other")},
         {resetRole}, false, LoginLack::SearchPath,
         exists + QStringLiteral("the login \"kwx-02\" has the setting search_path = kwx_other (ALTER ROLE \"kwx-02\" SET), "
                                 "under which its table \"tb_IPDGroup\" in the schema \"public\" of the database "
                                 "\"db_KWX-02\" is not found; nothing was created")},
        {"read-only login, new database", postgres,
         {QStringLiteral("ALTER ROLE \"kwx-02\" SET default_transaction_read_only = on")}, {resetRole}, true,
         LoginLack::Setting,
         QStringLiteral("the database \"db_KWX-02\" would be made from the template database \"template1\", but the login "
                        "\"kwx-02\" would have the setting default_transaction_read_only = on (ALTER ROLE \"kwx-02\" SET), "
                        "under which the service cannot write; nothing was created")},
    };
    for (const SettingCase &c : cases) {
        SCOPED_TRACE(c.name);
        pg.recreateDatabase();
        if (c.dropDatabase)
            pg.execAsSuperuser(QStringLiteral("DROP DATABASE \"db_KWX-02\" WITH (FORCE)"));
        const test::ServerChange change(c.database, c.statements, c.undo);
        ASSERT_TRUE(change.applied());
        const QString before = c.dropDatabase ? QString() : test::ownershipFingerprint(pg, pg.superuserPassword());
        const CreationResult result = runDatabaseCreation(pg.creation());
        EXPECT_EQ(result.failure, CreationFailure::DatabaseNotUsable);
        EXPECT_EQ(result.lack, c.lack);
        EXPECT_EQ(result.errorText.toStdString(), c.text.toStdString());
        EXPECT_FALSE(result.databaseCreated);
        EXPECT_EQ(databaseExists(PgFixture::kDatabase), !c.dropDatabase);
        if (!c.dropDatabase) {
            EXPECT_EQ(test::ownershipFingerprint(pg, pg.superuserPassword()), before);
        }
    }

    // A search_path whose first schema the login may use: the tables are
    // made there, and the service's sessions find them.
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"db_KWX-02\" WITH (FORCE)"));
    {
        // The schema and its grant in template1, so that a new database has
        // them.
        const test::ServerChange schemaInTemplate(
            QStringLiteral("template1"),
            {QStringLiteral("CREATE SCHEMA kwx_home"), QStringLiteral("GRANT ALL ON SCHEMA kwx_home TO PUBLIC")},
            {QStringLiteral("DROP SCHEMA IF EXISTS kwx_home")});
        ASSERT_TRUE(schemaInTemplate.applied());
        const test::ServerChange path(postgres, {QStringLiteral("ALTER ROLE \"kwx-02\" SET search_path = kwx_home, public")},
                                      {resetRole});
        ASSERT_TRUE(path.applied());
        const CreationResult result = runDatabaseCreation(pg.creation());
        ASSERT_TRUE(result.ok()) << result.errorText.toStdString();
        EXPECT_EQ(result.tablesCreated.size(), 106);
        QString schemaOfTables;
        ASSERT_TRUE(test::execAsSuperuserOn(pg, pg.superuserPassword(), PgFixture::kDatabase,
                                            {QStringLiteral("SELECT string_agg(DISTINCT schemaname, ',') FROM pg_tables "
                                                            "WHERE tablename LIKE 'tb%'")},
                                            &schemaOfTables));
        EXPECT_EQ(schemaOfTables, QStringLiteral("kwx_home"));
        // The login's own sessions find them.
        SqlSession session(QStringLiteral("database connection"));
        session.open(pg.roleParameters());
        {
            SqlRows rows = session.select(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemSetup\" WHERE \"Idx\" = ?"),
                                          {QStringLiteral("AutoRefresh")});
            ASSERT_TRUE(rows.next());
            EXPECT_EQ(rows.value(0).toString(), QStringLiteral("10"));
        }
        session.close();
        pg.execAsSuperuser(QStringLiteral("DROP DATABASE \"db_KWX-02\" WITH (FORCE)"));
    }
    pg.recreateDatabase();
}

// Without USAGE on the schema (REVOKE ALL ON SCHEMA public FROM PUBLIC on a
// database of another owner, the table grants in place) the login finds no
// table: named as USAGE, not as CREATE for tables that all exist.
TEST(CreationTest, ALoginWithoutUsageOnTheSchemaIsToldOfUsage)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    const QString before = restoredBySuperuser({QStringLiteral("ALTER DATABASE \"db_KWX-02\" OWNER TO postgres"),
                                                QStringLiteral("REVOKE ALL ON SCHEMA public FROM PUBLIC")});
    ASSERT_FALSE(before.isEmpty());
    CreationResult result = runDatabaseCreation(pg.creation());
    EXPECT_EQ(result.failure, CreationFailure::DatabaseNotUsable);
    EXPECT_EQ(result.lack, LoginLack::SchemaUsage);
    EXPECT_EQ(result.errorText.toStdString(),
              "the database \"db_KWX-02\" exists already but the login \"kwx-02\" lacks the USAGE privilege on the schema "
              "\"public\" of the database \"db_KWX-02\"; nothing was created");
    EXPECT_EQ(test::ownershipFingerprint(pg, pg.superuserPassword()), before);
    // The grant the message names is all it takes.
    ASSERT_TRUE(test::execAsSuperuserOn(pg, pg.superuserPassword(), PgFixture::kDatabase,
                                        {QStringLiteral("GRANT USAGE ON SCHEMA public TO \"kwx-02\"")}));
    result = runDatabaseCreation(pg.creation());
    EXPECT_TRUE(result.ok()) << result.errorText.toStdString();
    EXPECT_TRUE(result.tablesCreated.isEmpty());
    pg.recreateDatabase();
}

// A template database whose schema public refuses CREATE to the owner of a
// new database: found before the login and the database are made.
TEST(CreationTest, ATemplateThatWouldRefuseTheTablesIsFoundBeforeAnythingIsMade)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"db_KWX-02\" WITH (FORCE)"));
    pg.execAsSuperuser(QStringLiteral("DROP ROLE \"kwx-02\""));
    {
        const test::ServerChange refusing(QStringLiteral("template1"),
                                          {QStringLiteral("REVOKE CREATE ON SCHEMA public FROM pg_database_owner")},
                                          {QStringLiteral("GRANT CREATE ON SCHEMA public TO pg_database_owner")});
        ASSERT_TRUE(refusing.applied());
        const CreationResult result = runDatabaseCreation(pg.creation());
        EXPECT_EQ(result.failure, CreationFailure::DatabaseNotUsable);
        EXPECT_EQ(result.lack, LoginLack::SchemaCreate);
        EXPECT_EQ(result.errorText.toStdString(),
                  "the database \"db_KWX-02\" would be made from the template database \"template1\", but a new login "
                  "\"kwx-02\" would lack the CREATE privilege on the schema \"public\" of the database \"db_KWX-02\" and "
                  "could not make its missing tables; nothing was created");
        EXPECT_FALSE(roleExists(PgFixture::kRole));
        EXPECT_FALSE(databaseExists(PgFixture::kDatabase));
    }
    const CreationResult result = runDatabaseCreation(pg.creation());
    EXPECT_TRUE(result.ok()) << result.errorText.toStdString();
    pg.recreateDatabase();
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

TEST(CreationTest, WithStatementLoggingOnTheServerLogShowsStatementsButNeverAPasswordOrDigest)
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
    creation.defaults.defaultPasswordDigest = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    ASSERT_TRUE(createDatabase(creation));
    EXPECT_TRUE(roleExists(creation.role));

    // A login refused for another password.
    DatabaseCreation otherPassword = creation;
    otherPassword.rolePassword = QStringLiteral("Other'pa\\ss") + QString::number(logStart);
    EXPECT_FALSE(createDatabase(otherPassword));

    // A role statement the server refuses: role names beginning "pg_" are
    // reserved.
    DatabaseCreation refused = creation;
    refused.role = QStringLiteral("pg_kwx_refused");
    refused.database = QStringLiteral("kwx_refused");
    refused.rolePassword = QStringLiteral("Refused'pa\\ss") + QString::number(logStart);
    QString error;
    EXPECT_FALSE(createDatabase(refused, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("reserved"))) << error.toStdString();
    EXPECT_FALSE(databaseExists(refused.database));

    const QString log = serverLog().mid(logStart);
    // The log does record statements and failures of these runs...
    EXPECT_TRUE(log.contains(QStringLiteral("pg_table_is_visible"))) << log.left(2000).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("role name \"pg_kwx_refused\" is reserved")));
    EXPECT_TRUE(log.contains(QStringLiteral("password authentication failed for user \"kwx-logged-login\"")));
    // ...but no role statement, no password and no digest.
    for (const QString &secret : {creation.rolePassword, otherPassword.rolePassword, refused.rolePassword,
                                  QStringLiteral("L0gged"), QStringLiteral("Other'"), QStringLiteral("Refused'"),
                                  QStringLiteral("PASSWORD"), creation.defaults.defaultPasswordDigest, pg.superuserPassword()})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
    for (const QString &secret : {creation.rolePassword, otherPassword.rolePassword, refused.rolePassword})
        EXPECT_FALSE(test::allErrorLogText().contains(secret));

    pg.execAsSuperuser(QStringLiteral("DROP DATABASE \"kwx_logged\" WITH (FORCE)"));
    pg.execAsSuperuser(QStringLiteral("DROP ROLE \"kwx-logged-login\""));
}

} // namespace
} // namespace kwx
