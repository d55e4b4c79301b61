// The setup wizard's own connection, its existence checks and the database
// creation it asks for, against a real server.
#include "database/InstallationSettings.h"
#include "database/Schema.h"
#include "setup/WizardDatabase.h"
#include "support/ErrorLogLines.h"
#include "support/PgFixture.h"
#include "support/ServerChange.h"
#include "support/TempProgramFolder.h"

#include <gtest/gtest.h>

namespace kwx::setup {
namespace {

using test::PgFixture;

// Asks the catalogue directly as superuser, without the class under test, so that its answers are
// checked against an independent source. Names are unique in both catalogues, so one row is the
// most there can be.
bool exists(const QString &catalogueQuery, const QString &name)
{
    return PgFixture::instance().execAsSuperuser(catalogueQuery, {name}) == 1;
}
bool databaseExists(const QString &name)
{
    return exists(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"), name);
}
bool roleExists(const QString &name)
{
    return exists(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ?"), name);
}

// The program folder's installation settings name the test server and the
// fixture's login password, as an installed system's would.
struct InstalledFolder {
    // The folder member is constructed before this body runs, so the settings are written into the
    // temporary program folder. Keep the object alive for as long as the settings are read.
    InstalledFolder()
    {
        const InstallationSettings settings;
        EXPECT_TRUE(settings.setDatabaseServer(PgFixture::instance().server()));
        EXPECT_TRUE(settings.setDatabasePassword(PgFixture::instance().rolePassword()));
    }
    test::TempProgramFolder folder;
};

// The database goes first, because PostgreSQL does not drop a role that still owns something.
// FORCE ends the sessions still connected to it, and the quotes keep the capitals and the dash of
// the names.
void dropProductDatabaseAndLogin()
{
    PgFixture &pg = PgFixture::instance();
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"db_KWX-02\" WITH (FORCE)"));
    pg.execAsSuperuser(QStringLiteral("DROP ROLE IF EXISTS \"kwx-02\""));
}

// A failed open keeps the form's text and names its cause on a line of its
// own, which the error log gets too: a wrong password and a server that is
// not there are told apart.
TEST(WizardDatabaseTest, OpenSucceedsOnlyWithTheRightServerAndPasswordAndAFailureNamesItsCause)
{
    PgFixture &pg = PgFixture::instance();
    InstalledFolder installed;
    // Only the port differs from the working server, so the refused connection can be put down to
    // nothing else.
    ServerAddress nowhere = pg.server();
    nowhere.port = 1;
    struct Case {
        const char *name;
        ServerAddress server;
        QString login, password, database;
        bool opens;
        QString cause; // the second line of the message, "" when it opens
    };
    // The first arg() fills %1 with the database, the second puts the port in both places marked
    // %2. The library's own reason is added after it.
    const QString at = QStringLiteral("The login \"postgres\" on the database \"%1\" at 127.0.0.1:%2: connection to server at "
                                      "\"127.0.0.1\", port %2 failed: ");
    const Case cases[] = {
        {"superuser", pg.server(), kSuperuser, pg.superuserPassword(), kMaintenanceDatabase, true, QString()},
        {"service login", pg.server(), PgFixture::kRole, pg.rolePassword(), PgFixture::kDatabase, true, QString()},
        {"wrong superuser password", pg.server(), kSuperuser, QStringLiteral("not-it"), kMaintenanceDatabase, false,
         at.arg(QStringLiteral("postgres")).arg(pg.server().port)
             + QStringLiteral("FATAL:  password authentication failed for user \"postgres\"")},
        {"missing database", pg.server(), kSuperuser, pg.superuserPassword(), QStringLiteral("no_such_db"), false,
         at.arg(QStringLiteral("no_such_db")).arg(pg.server().port)
             + QStringLiteral("FATAL:  database \"no_such_db\" does not exist")},
        {"no server at the port", nowhere, kSuperuser, pg.superuserPassword(), kMaintenanceDatabase, false,
         at.arg(QStringLiteral("postgres")).arg(1) + QStringLiteral("Connection refused")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempProgramFolder caseFolder; // the case's own error log
        // A new object for each case, so no connection from an earlier case can make isOpen()
        // true.
        WizardDatabase connection(c.server);
        const WizardAnswer answer = connection.toOpenConn(c.login, c.password, c.database);
        EXPECT_EQ(answer.value, c.opens);
        EXPECT_EQ(answer.failed, !c.opens);
        // A failure gives two lines parted by "\r\n": the form's fixed text and then the cause.
        // Success leaves the message empty.
        EXPECT_EQ(answer.message.toStdString(),
                  c.opens ? std::string() : (kOpenFailedMessage + QStringLiteral("\r\n") + c.cause).toStdString());
        EXPECT_FALSE(answer.informationIcon);
        EXPECT_EQ(connection.isOpen(), c.opens);
        // The log carries the same cause after its own prefix, without the form's text. A
        // successful open writes no line.
        EXPECT_EQ(test::errorLogLines(),
                  c.opens ? QStringList() : QStringList{QStringLiteral("toOpenConn, 3146, ") + c.cause});
        EXPECT_FALSE(answer.message.contains(pg.superuserPassword()));
    }
    // The default server is the one of the installation settings.
    WizardDatabase fromSettings;
    EXPECT_TRUE(fromSettings.toOpenConn(kSuperuser, pg.superuserPassword(), kMaintenanceDatabase).value);
}

TEST(WizardDatabaseTest, CloseIsHarmlessAnytimeAndASecondOpenReplacesTheFirst)
{
    PgFixture &pg = PgFixture::instance();
    WizardDatabase connection(pg.server());
    // Closing must work before there has been any connection, and twice in a row.
    connection.toCloseConn();
    connection.toCloseConn();
    EXPECT_FALSE(connection.isOpen());
    ASSERT_TRUE(connection.toOpenConn(kSuperuser, pg.superuserPassword(), kMaintenanceDatabase).value);
    // A second open without a close: the new connection is the one used.
    ASSERT_TRUE(connection.toOpenConn(PgFixture::kRole, pg.rolePassword(), PgFixture::kDatabase).value);
    // The role catalogue can be read by the service login too, so a found role shows that the
    // second connection answers queries.
    EXPECT_TRUE(connection.isUserExist().value);
    connection.toCloseConn();
    EXPECT_FALSE(connection.isOpen());
    // A check without a connection is a failed query with its message.
    const WizardAnswer database = connection.isDatabaseExist();
    // failed tells "could not ask" apart from "not there": both have value false, but only the
    // first sets failed and a message.
    EXPECT_TRUE(database.failed);
    EXPECT_FALSE(database.value);
    EXPECT_EQ(database.message, kDatabaseQueryFailedMessage);
    const WizardAnswer user = connection.isUserExist();
    EXPECT_TRUE(user.failed);
    EXPECT_EQ(user.message, kUserQueryFailedMessage);
    // A failed open leaves nothing open; closing after it is harmless.
    EXPECT_TRUE(connection.toOpenConn(kSuperuser, QStringLiteral("not-it"), kMaintenanceDatabase).failed);
    EXPECT_FALSE(connection.isOpen());
    connection.toCloseConn();
}

TEST(WizardDatabaseTest, ChecksFindOnlyTheExactNamesAndStopTheInstallationBeforeAnythingIsMade)
{
    PgFixture &pg = PgFixture::instance();
    struct Case {
        const char *name;
        QStringList setup; // superuser statements after the product database and login are dropped
        bool databaseFound, roleFound;
        QString checkMessage; // "" when the installation may go on
    };
    // Quoted names keep their letter case in PostgreSQL, so "DB_kwx-02" is another database than
    // "db_KWX-02" and must not block the installation. When both the database and the login exist,
    // the message is the one about the database.
    const Case cases[] = {
        {"nothing there", {}, false, false, QString()},
        {"names differing in letter case only",
         {QStringLiteral("CREATE DATABASE \"DB_kwx-02\""), QStringLiteral("CREATE ROLE \"KWX-02\"")},
         false, false, QString()},
        {"login only", {QStringLiteral("CREATE ROLE \"kwx-02\"")}, false, true, userExistsMessage()},
        {"database only", {QStringLiteral("CREATE DATABASE \"db_KWX-02\"")}, true, false, databaseExistsMessage()},
        {"both", {QStringLiteral("CREATE ROLE \"kwx-02\""), QStringLiteral("CREATE DATABASE \"db_KWX-02\"")}, true, true,
         databaseExistsMessage()},
    };
    for (const Case &c : cases) {
        // Each case starts from a server without these names. The variants in other letter case
        // need their own statements, since the helper drops the exact names only.
        dropProductDatabaseAndLogin();
        pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"DB_kwx-02\""));
        pg.execAsSuperuser(QStringLiteral("DROP ROLE IF EXISTS \"KWX-02\""));
        for (const QString &statement : c.setup)
            pg.execAsSuperuser(statement);

        WizardDatabase connection(pg.server());
        ASSERT_TRUE(connection.toOpenConn(kSuperuser, pg.superuserPassword(), kMaintenanceDatabase).value) << c.name;
        const WizardAnswer database = connection.isDatabaseExist();
        const WizardAnswer role = connection.isUserExist();
        EXPECT_EQ(database.value, c.databaseFound) << c.name;
        EXPECT_EQ(role.value, c.roleFound) << c.name;
        EXPECT_FALSE(database.failed || role.failed) << c.name;
        EXPECT_TRUE(database.message.isEmpty() && role.message.isEmpty()) << c.name << ": finding is not failing";
        connection.toCloseConn();

        // Here value means that the installation may go on, the reverse of the two checks above. A
        // name that is found makes this answer failed, although no query failed, and the
        // information icon marks it as such.
        const WizardAnswer check = checkServerIsFree(pg.server(), pg.superuserPassword());
        EXPECT_EQ(check.value, c.checkMessage.isEmpty()) << c.name;
        EXPECT_EQ(check.failed, !c.checkMessage.isEmpty()) << c.name;
        EXPECT_EQ(check.message, c.checkMessage) << c.name;
        EXPECT_EQ(check.informationIcon, !c.checkMessage.isEmpty()) << c.name;
        // The check made nothing.
        EXPECT_EQ(databaseExists(PgFixture::kDatabase), c.databaseFound) << c.name;
        EXPECT_EQ(roleExists(PgFixture::kRole), c.roleFound) << c.name;
    }
    // A refused login comes back through the same answer, but with the open failure's text instead
    // of one about an existing name.
    const WizardAnswer refused = checkServerIsFree(pg.server(), QStringLiteral("not-it"));
    EXPECT_TRUE(refused.failed);
    EXPECT_TRUE(refused.message.startsWith(kOpenFailedMessage + QStringLiteral("\r\nThe login \"postgres\"")))
        << refused.message.toStdString();
    EXPECT_TRUE(refused.message.contains(QStringLiteral("password authentication failed"))) << refused.message.toStdString();

    // The wording is pinned letter by letter, line break included, so any change to these messages
    // has to be made here as well.
    EXPECT_EQ(databaseExistsMessage(),
              QStringLiteral("Database \"db_KWX-02\" is already exist.\r\nPlease rename or delete the databse before "
                             "continue the installation."));
    EXPECT_EQ(userExistsMessage(), QStringLiteral("User role \"kwx-02\" is already exist.\r\nPlease rename or delete the "
                                                  "user role before continue the installation."));

    // Later tests count on the fixture's database and login, so the variants are removed and the
    // product database is made anew.
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"DB_kwx-02\""));
    pg.execAsSuperuser(QStringLiteral("DROP ROLE IF EXISTS \"KWX-02\""));
    dropProductDatabaseAndLogin();
    pg.recreateDatabase();
}

TEST(WizardDatabaseTest, CreationFromTheInstallationSettingsAndItsReRun)
{
    PgFixture &pg = PgFixture::instance();
    InstalledFolder installed;
    // The fixture's database and login carry the product's names, so they have to go before a
    // creation from nothing can be tried.
    dropProductDatabaseAndLogin();

    // Server, login password and program folder come from the settings written by InstalledFolder;
    // only the superuser's password is handed in.
    const WizardCreation creation = wizardCreationFromSettings(pg.superuserPassword());
    EXPECT_EQ(creation.server.port, pg.server().port);
    EXPECT_EQ(creation.databasePassword, pg.rolePassword());
    EXPECT_EQ(creation.defaults.programFolder, installed.folder.path());
    WizardAnswer answer = toCreateDatabase(creation);
    EXPECT_TRUE(answer.value) << answer.message.toStdString();
    EXPECT_FALSE(answer.failed);
    EXPECT_TRUE(answer.message.isEmpty());
    // The exact number of tables in the public schema: a table added to or taken from the schema
    // needs a new number here.
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")), QStringLiteral("106"));
    // One distinct value means that the rows share a single time stamp. An empty table would give
    // 0, so this also proves that there are users.
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(DISTINCT \"LastDateModified\") FROM \"tb_SystemUser\"")), QStringLiteral("1"));

    // Again on the complete database: nothing to do, no message.
    answer = toCreateDatabase(creation);
    EXPECT_TRUE(answer.value);
    EXPECT_TRUE(answer.message.isEmpty());

    // Wrong superuser password: the open failure's message.
    WizardCreation wrongSuperuser = creation;
    wrongSuperuser.superuserPassword = QStringLiteral("not-it");
    answer = toCreateDatabase(wrongSuperuser);
    EXPECT_TRUE(answer.failed);
    EXPECT_TRUE(answer.message.startsWith(kOpenFailedMessage + QStringLiteral("\r\nthe superuser \"postgres\" cannot work on "
                                                                              "the server: ")))
        << answer.message.toStdString();
    // The failed open has written the log's only line so far. The count is taken again at the end
    // to show that the failures in between add none.
    EXPECT_EQ(test::errorLogLines().size(), 1);

    // The login exists with another password: stop, nothing made, a clear
    // message that holds no password.
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE \"db_KWX-02\" WITH (FORCE)"));
    WizardCreation otherPassword = creation;
    otherPassword.databasePassword = QStringLiteral("an0ther-pass");
    answer = toCreateDatabase(otherPassword);
    EXPECT_TRUE(answer.failed);
    EXPECT_FALSE(answer.value);
    EXPECT_TRUE(answer.message.startsWith(QStringLiteral("User role \"kwx-02\" exists already with another password.")))
        << answer.message.toStdString();
    EXPECT_FALSE(answer.message.contains(QStringLiteral("an0ther")));
    EXPECT_FALSE(answer.message.contains(pg.rolePassword()));
    // The password is found not to fit before the database is made, so the server is left as it
    // was.
    EXPECT_FALSE(databaseExists(PgFixture::kDatabase));

    // Something that stays missing: a failure naming it.
    pg.recreateDatabase(); // also opens the fixture's own connection afresh
    // The table stays and only its rows go. The creation does not fill it again, so the database
    // counts as incomplete and the message names the table.
    pg.exec(QStringLiteral("DELETE FROM \"tb_SMTPServer\""));
    answer = toCreateDatabase(creation);
    EXPECT_TRUE(answer.failed);
    EXPECT_TRUE(answer.message.startsWith(QStringLiteral("The database \"db_KWX-02\" is there but not complete.\r\n")))
        << answer.message.toStdString();
    EXPECT_TRUE(answer.message.contains(QStringLiteral("tb_SMTPServer")));

    EXPECT_EQ(test::errorLogLines().size(), 1) << "the wizard writes no other error-log line";
    pg.recreateDatabase();
}

// The causes that are not the password reach the wizard's message with the
// remedy that fits them: a connection limit, a trigger that drops the
// service's writes, and a Port that names no server (the open failure's
// form, with the setting, before anything is tried).
TEST(WizardDatabaseTest, ACauseThatIsNotThePasswordGetsItsOwnRemedy)
{
    PgFixture &pg = PgFixture::instance();
    InstalledFolder installed;
    // Starting from a complete database leaves the obstacle of each case as the only thing that
    // can make the creation fail.
    pg.recreateDatabase();
    const WizardCreation creation = wizardCreationFromSettings(pg.superuserPassword());
    const QString unusable = QStringLiteral("The database \"db_KWX-02\" cannot be used by the user role \"kwx-02\".\r\n");
    // The statements run in the named database: a role belongs to the whole server, so "postgres"
    // will do, while a trigger must be made where its table is. The undo statements take the
    // change back.
    struct Case {
        const char *name;
        QString database;
        QStringList statements;
        QStringList undo;
        QString advice;
    };
    // A row trigger that returns NULL before an update makes PostgreSQL skip the row without an
    // error, so the statement itself succeeds and only its missing effect gives the trigger away.
    // For a role, -1 means no connection limit.
    const Case cases[] = {
        {"connection limit 1", QStringLiteral("postgres"), {QStringLiteral("ALTER ROLE \"kwx-02\" CONNECTION LIMIT 1")},
         {QStringLiteral("ALTER ROLE \"kwx-02\" CONNECTION LIMIT -1")},
         QStringLiteral("\r\nPlease remove the connection limit named above (CONNECTION LIMIT -1) before continue the "
                        "installation.")},
        {"a trigger that drops updates", PgFixture::kDatabase,
         {QStringLiteral("CREATE FUNCTION public.kwx_keep() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NULL; END $$"),
          QStringLiteral("CREATE TRIGGER kwx_keep BEFORE UPDATE ON \"tb_SystemSetup\" FOR EACH ROW EXECUTE FUNCTION "
                         "public.kwx_keep()")},
         {QStringLiteral("DROP TRIGGER IF EXISTS kwx_keep ON \"tb_SystemSetup\""),
          QStringLiteral("DROP FUNCTION IF EXISTS public.kwx_keep()")},
         QStringLiteral("\r\nPlease remove the trigger or rule named above, or turn off the row level security of the table, "
                        "before continue the installation.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const test::ServerChange change(c.database, c.statements, c.undo);
        // Had the server refused the change, the creation would meet no obstacle and the checks
        // below would say nothing about this case.
        ASSERT_TRUE(change.applied());
        const WizardAnswer answer = toCreateDatabase(creation);
        EXPECT_TRUE(answer.failed);
        // The start names what cannot be used and the end gives the remedy. The cause between them
        // is not compared word for word, but must not speak of a password.
        EXPECT_TRUE(answer.message.startsWith(unusable)) << answer.message.toStdString();
        EXPECT_TRUE(answer.message.endsWith(c.advice)) << answer.message.toStdString();
        EXPECT_FALSE(answer.message.contains(QStringLiteral("password")));
    }
    // Unlike a failed open, these failures reach the user through the answer alone and leave the
    // error log empty.
    EXPECT_TRUE(test::errorLogLines().isEmpty());

    WizardCreation noPort = creation;
    // An address with only the reason filled in: a text in unusable stops the work, and that text
    // becomes the second line of the message.
    noPort.server = ServerAddress{};
    noPort.server.unusable = QStringLiteral("Port of [Database] in /x/Installation.ini is \"07777\", not a port number");
    const WizardAnswer answer = toCreateDatabase(noPort);
    EXPECT_TRUE(answer.failed);
    EXPECT_EQ(answer.message, kOpenFailedMessage + QStringLiteral("\r\n") + noPort.server.unusable);
    // The settings check and a direct open must give the same message as the creation, so the user
    // reads one text whichever step finds the bad port first.
    EXPECT_EQ(checkServerSettings(noPort.server).message, kOpenFailedMessage + QStringLiteral("\r\n") + noPort.server.unusable);
    WizardDatabase connection(noPort.server);
    EXPECT_EQ(connection.toOpenConn(QStringLiteral("postgres"), pg.superuserPassword(), QStringLiteral("postgres")).message,
              kOpenFailedMessage + QStringLiteral("\r\n") + noPort.server.unusable);
    pg.recreateDatabase();
}

} // namespace
} // namespace kwx::setup
