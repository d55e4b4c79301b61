// `kwx02 --create-database` as scripts/run.sh runs it at every start: the
// first run makes the database, later runs change nothing and succeed, each
// saying what it did; a login with another password, or a database whose
// tables the login may not use, stops it before anything is made, with exit
// status 1 and the reason; a run the server ends half-way says what it made
// and what is missing. The superuser password it is given in the
// environment does not stay there.
#include "common/KwxError.h"
#include "database/DatabaseCreation.h"
#include "database/InstallationSettings.h"
#include "database/SqlSession.h"
#include "support/ForeignOwnedDatabase.h"
#include "support/LockHolder.h"
#include "support/PgFixture.h"
#include "support/ServerChange.h"
#include "support/SilentServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::PgFixture;

bool SqlSessionOpens(const ConnectionParameters &parameters)
{
    SqlSession session(QStringLiteral("check"));
    try {
        session.open(parameters);
    } catch (const KwxError &) {
        return false;
    }
    return session.isOpen();
}

struct CommandRun {
    int status = -1;
    QString output;
};

// kwx02 --create-database on `home`, started in `process`.
void startCreateDatabaseCommand(QProcess &process, const QString &home, const QString &superuserPassword)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The superuser password goes through the environment, never the
    // command line.
    environment.insert(QStringLiteral("KWX_SUPERUSER_PASSWORD"), superuserPassword);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(KWX_BINARY_DIR "/src/kwx02"),
                  {QStringLiteral("--home"), home, QStringLiteral("--create-database")});
}

CommandRun createDatabaseCommand(const QString &home)
{
    QProcess process;
    startCreateDatabaseCommand(process, home, PgFixture::instance().superuserPassword());
    CommandRun run;
    if (!process.waitForFinished(120000))
        return run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// Installation.ini of the program folder `home`: the fixture's cluster and
// the login's password.
bool writeClusterSettings(const QString &home)
{
    const InstallationSettings settings(home);
    return settings.setDatabaseServer(PgFixture::instance().server())
           && settings.setDatabasePassword(PgFixture::instance().rolePassword());
}

QString tableIdentities()
{
    return PgFixture::instance()
        .rows(QStringLiteral("SELECT string_agg(c.oid::text, ',' ORDER BY c.relname) FROM pg_class c "
                             "WHERE c.relkind = 'r' AND c.relnamespace = 'public'::regnamespace"))
        .value(0)
        .value(0);
}

TEST(CreationCommandTest, RunsAtEveryStartAndStopsOnALoginWithAnotherPassword)
{
    PgFixture &pg = PgFixture::instance();
    QTemporaryDir home;
    ASSERT_TRUE(writeClusterSettings(home.path()));
    const InstallationSettings settings(home.path());
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"db_KWX-02\" WITH (FORCE)"));

    CommandRun run = createDatabaseCommand(home.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString();
    EXPECT_EQ(run.output.toStdString(), "kwx02: created the database \"db_KWX-02\", 106 tables and 50 default rows; the login "
                                        "\"kwx-02\" was there already\n");
    EXPECT_EQ(pg.execAsSuperuser(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = 'db_KWX-02'")), 1);
    // Made again by the fixture, whose own connection died with the drop.
    pg.recreateDatabase();
    const QString tables = tableIdentities();
    EXPECT_EQ(tables.count(QLatin1Char(',')), 105);

    run = createDatabaseCommand(home.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString();
    EXPECT_EQ(tableIdentities(), tables) << "a second run makes nothing again";
    EXPECT_EQ(run.output.toStdString(), "kwx02: nothing was created: the login \"kwx-02\" and the database \"db_KWX-02\" with "
                                        "its 106 tables and their default rows were there already\n");

    ASSERT_TRUE(settings.setDatabasePassword(QStringLiteral("an0ther-pass")));
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE \"db_KWX-02\" WITH (FORCE)"));
    run = createDatabaseCommand(home.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.contains(QStringLiteral("exists already"))) << run.output.toStdString();
    for (const QString &secret : {QStringLiteral("an0ther-pass"), pg.rolePassword(), pg.superuserPassword()})
        EXPECT_FALSE(run.output.contains(secret));
    EXPECT_EQ(pg.execAsSuperuser(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = 'db_KWX-02'")), 0);
    pg.recreateDatabase();
}

// A database restored by the superuser (or handed to it with REASSIGN OWNED
// before the login was dropped): every run ends with status 1 and says
// which table the login may not read; none makes the login.
TEST(CreationCommandTest, ADatabaseTheLoginMayNotReadEndsWithStatusOneAndTheReason)
{
    PgFixture &pg = PgFixture::instance();
    QTemporaryDir home;
    ASSERT_TRUE(writeClusterSettings(home.path()));
    pg.recreateDatabase();
    ASSERT_TRUE(test::handDatabaseTo(pg, pg.superuserPassword(), QStringLiteral("postgres"), false));

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const CommandRun result = createDatabaseCommand(home.path());
        EXPECT_EQ(result.status, 1) << result.output.toStdString();
        EXPECT_EQ(result.output.toStdString(),
                  "kwx02: the database is not ready for the service: the database \"db_KWX-02\" exists already but a "
                  "new login \"kwx-02\" would lack the SELECT, INSERT, UPDATE and DELETE privileges on the table \"tb_IPDGroup\" of "
                  "the database \"db_KWX-02\" (owned by \"postgres\"); the same for 105 more of its tables; nothing was "
                  "created\n");
        EXPECT_EQ(pg.execAsSuperuser(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = 'kwx-02'")), 0);
    }
    pg.recreateDatabase();
}

// The server ends the session while the tables are made: the run says what
// it made and what is still missing, with status 1; the next run completes
// the database.
TEST(CreationCommandTest, ARunTheServerEndsHalfWaySaysWhatItMadeAndWhatIsStillMissing)
{
    PgFixture &pg = PgFixture::instance();
    QTemporaryDir home;
    ASSERT_TRUE(writeClusterSettings(home.path()));
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"db_KWX-02\" WITH (FORCE)"));
    pg.execAsSuperuser(QStringLiteral("DROP ROLE \"kwx-02\""));

    CommandRun run;
    {
        const test::SessionEndsAtRequestTable trap;
        ASSERT_TRUE(trap.applied());
        run = createDatabaseCommand(home.path());
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.startsWith(QStringLiteral(
        "kwx02: the database is not complete: this run created the login \"kwx-02\", the database \"db_KWX-02\", 6 tables "
        "and 35 default rows; still missing: table \"tb_Request\", table \"tb_Process\", table \"tb_SystemUser\", table "
        "\"tb_SystemUserLoggedin\", table \"tb_SystemSetup\" and 95 more; first error: ")))
        << run.output.toStdString();
    EXPECT_EQ(run.output.count(QLatin1Char('\n')), 1) << run.output.toStdString();

    ASSERT_TRUE(test::execAsSuperuserOn(pg, pg.superuserPassword(), PgFixture::kDatabase,
                                        test::SessionEndsAtRequestTable::kRemove));
    run = createDatabaseCommand(home.path());
    EXPECT_EQ(run.status, 0) << run.output.toStdString();
    EXPECT_EQ(run.output.toStdString(), "kwx02: created 100 tables and 15 default rows; the login \"kwx-02\" and the database "
                                        "\"db_KWX-02\" with its other 6 tables were there already\n");
    pg.recreateDatabase();
}

// A database the service could not write to (the login's sessions are
// read-only) is no success: status 1, the setting named, nothing made.
TEST(CreationCommandTest, ALoginWhoseSessionsAreReadOnlyEndsWithStatusOneAndTheSetting)
{
    PgFixture &pg = PgFixture::instance();
    QTemporaryDir home;
    ASSERT_TRUE(writeClusterSettings(home.path()));
    pg.recreateDatabase();
    const QString tables = tableIdentities();
    {
        const test::ServerChange readOnly(QStringLiteral("postgres"),
                                          {QStringLiteral("ALTER ROLE \"kwx-02\" SET default_transaction_read_only = on")},
                                          {QStringLiteral("ALTER ROLE \"kwx-02\" RESET ALL")});
        ASSERT_TRUE(readOnly.applied());
        const CommandRun run = createDatabaseCommand(home.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output.toStdString(),
                  "kwx02: the database is not ready for the service: the database \"db_KWX-02\" exists already but the "
                  "login \"kwx-02\" has the setting default_transaction_read_only = on (ALTER ROLE \"kwx-02\" SET), under which the service "
                  "cannot write; nothing was created\n");
    }
    EXPECT_EQ(tableIdentities(), tables);
    pg.recreateDatabase();
}

// A password in Installation.ini written in UTF-8 with characters beyond
// ASCII: the login is made with the password the file shows, and opens
// with it.
TEST(CreationCommandTest, ALoginGetsTheNonAsciiPasswordTheFileShows)
{
    PgFixture &pg = PgFixture::instance();
    QTemporaryDir home;
    const QString typed = QStringLiteral("Gr\u00fc\u00dfe-\u20ac-2024");
    {
        QFile file(InstallationSettings(home.path()).filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[Database]\nHost=127.0.0.1\nPort=%1\nPassword=%2\n")
                       .arg(pg.server().port)
                       .arg(typed)
                       .toUtf8());
    }
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"db_KWX-02\" WITH (FORCE)"));
    pg.execAsSuperuser(QStringLiteral("DROP ROLE \"kwx-02\""));
    const CommandRun run = createDatabaseCommand(home.path());
    EXPECT_EQ(run.status, 0) << run.output.toStdString();
    EXPECT_TRUE(SqlSessionOpens(connectionTo(pg.server(), PgFixture::kDatabase, PgFixture::kRole, typed)));
    pg.execAsSuperuser(QStringLiteral("ALTER ROLE \"kwx-02\" PASSWORD %1").arg(passwordLiteral(pg.rolePassword())));
    pg.recreateDatabase();
}

// A server that accepts the connection and never answers ends the command
// after the connect bound, saying so.
TEST(CreationCommandTest, AServerThatNeverAnswersEndsTheCommandWithinTheBound)
{
    test::SilentServer silent;
    ASSERT_TRUE(silent.listening());
    QTemporaryDir home;
    ASSERT_TRUE(InstallationSettings(home.path()).setDatabaseServer(silent.address()));
    QElapsedTimer clock;
    clock.start();
    const CommandRun run = createDatabaseCommand(home.path());
    EXPECT_LT(clock.elapsed(), (kConnectTimeoutSeconds + 10) * 1000);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output.toStdString(),
              (QStringLiteral("kwx02: the database could not be looked at: the superuser \"postgres\" cannot work on the server: ")
               + silent.noAnswer() + QLatin1Char('\n'))
                  .toStdString());
}

// The program's driver list cannot be kept in odbc/ (here a link planted in
// its place): the command says so, opens no connection under the machine's
// driver entry and ends with status 1; nothing is written through the link.
TEST(CreationCommandTest, ADriverFolderThatIsALinkStopsEveryConnectionWithALine)
{
    PgFixture &pg = PgFixture::instance();
    QTemporaryDir home;
    ASSERT_TRUE(writeClusterSettings(home.path()));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), home.filePath(QStringLiteral("odbc"))));
    pg.recreateDatabase();

    const CommandRun run = createDatabaseCommand(home.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.startsWith(QStringLiteral("kwx02: %1 is not a folder of this user; no database connection can "
                                                     "be opened\n")
                                          .arg(home.filePath(QStringLiteral("odbc")))))
        << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("kwx02: the database could not be looked at: the program's "
                                                   "own driver configuration is not in use")))
        << run.output.toStdString();
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// A program folder without Installation.ini: the command names the folder,
// the file and what makes it, and tries no server (the shipped defaults
// would name one that is not this installation's).
TEST(CreationCommandTest, AFolderWithoutInstallationSettingsIsNamedAndNoServerIsTried)
{
    QTemporaryDir home;
    const CommandRun run = createDatabaseCommand(home.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output.toStdString(),
              QStringLiteral("kwx02: the program folder %1 has no Installation.ini, which names the database server (Host, "
                             "Port) and holds the passwords; scripts/run.sh makes it with its own cluster, or write it as "
                             "docs/program-folder.md shows (\"Installation.ini\"); nothing was created\n")
                  .arg(home.path())
                  .toStdString());
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("Installation.ini"))));
    // A connection tried and refused would have its error-log line.
    EXPECT_FALSE(QDir(home.filePath(QStringLiteral("Error"))).exists());
}

// Port values that name no port, or another one than meant: the command
// ends with the line naming the file, the key and the value, and reaches
// no server. "0" followed by the cluster's port once reached the cluster
// (as its decimal value) and made the database there.
TEST(CreationCommandTest, AnInvalidPortIsNamedAndNoServerIsReached)
{
    PgFixture &pg = PgFixture::instance();
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"db_KWX-02\" WITH (FORCE)"));
    for (const QString &port : {QStringLiteral("0") + QString::number(pg.server().port), QStringLiteral("24311x"),
                                QStringLiteral("70000"), QStringLiteral("0")}) {
        SCOPED_TRACE(port.toStdString());
        QTemporaryDir home;
        ASSERT_TRUE(writeClusterSettings(home.path()));
        {
            QFile file(InstallationSettings(home.path()).filePath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            QByteArray content = file.readAll();
            file.close();
            content.replace("Port=\"" + QByteArray::number(pg.server().port) + '"', "Port=" + port.toUtf8());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
        }
        const CommandRun run = createDatabaseCommand(home.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output.toStdString(),
                  QStringLiteral("kwx02: the database could not be looked at: Port of [Database] in %1/Installation.ini is "
                                 "\"%2\", not a port number: write a whole number from 1 to 65535 without leading zeros\n")
                      .arg(home.path(), port)
                      .toStdString());
        EXPECT_EQ(pg.execAsSuperuser(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = 'db_KWX-02'")), 0);
    }
    pg.recreateDatabase();
}

// Another session's uncommitted CREATE ROLE of the login: the command's own
// role statement waits for it, shows only the password's verifier to
// whoever reads pg_stat_activity meanwhile, and is cancelled at the lock
// bound; the command ends with status 1 naming the session, and the login
// is not made (not even once the other session has ended).
TEST(CreationCommandTest, AnUncommittedRoleOfAnotherSessionEndsTheCommandAtTheLockBound)
{
    PgFixture &pg = PgFixture::instance();
    QTemporaryDir home;
    ASSERT_TRUE(writeClusterSettings(home.path()));
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"db_KWX-02\" WITH (FORCE)"));
    pg.execAsSuperuser(QStringLiteral("DROP ROLE \"kwx-02\""));
    CommandRun run;
    QString holderNamed;
    QStringList waitingTexts;
    {
        // The holder lets go by itself after a minute: a command without a
        // bound would then make the login and end with status 0.
        const test::LockHolder holder(QStringLiteral("postgres"), {QStringLiteral("CREATE ROLE \"kwx-02\" LOGIN")}, 60000);
        ASSERT_TRUE(holder.holding());
        holderNamed = holder.named();
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        startCreateDatabaseCommand(process, home.path(), pg.superuserPassword());
        // What every member of pg_read_all_stats sees of the waiting
        // statement.
        const auto waiting = [&] {
            QString text;
            test::execAsSuperuserOn(pg, pg.superuserPassword(), QStringLiteral("postgres"),
                                    {QStringLiteral("SELECT COALESCE(string_agg(query, ' | '), '') FROM pg_stat_activity "
                                                    "WHERE wait_event_type = 'Lock' AND pid <> %1")
                                         .arg(holder.pid())},
                                    &text);
            return text;
        };
        while (clock.elapsed() < 30000 && process.state() != QProcess::NotRunning && waitingTexts.isEmpty()) {
            const QString text = waiting();
            if (!text.isEmpty())
                waitingTexts.append(text);
            process.waitForFinished(100);
        }
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_LT(clock.elapsed(), 30000);
        run.status = process.exitCode();
        run.output = QString::fromUtf8(process.readAll());
    }
    ASSERT_EQ(waitingTexts.size(), 1) << "the role statement was seen waiting";
    EXPECT_TRUE(waitingTexts.first().contains(QStringLiteral("CREATE ROLE \"kwx-02\""))) << waitingTexts.first().toStdString();
    EXPECT_TRUE(waitingTexts.first().contains(QStringLiteral("SCRAM-SHA-256$4096:"))) << waitingTexts.first().toStdString();
    EXPECT_FALSE(waitingTexts.first().contains(pg.rolePassword()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output.toStdString(),
              QStringLiteral("kwx02: the database was not created: a statement on the login \"kwx-02\" waited 10 s for a lock "
                             "held by %1; nothing was created\n")
                  .arg(holderNamed)
                  .toStdString());
    EXPECT_EQ(pg.execAsSuperuser(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = 'kwx-02'")), 0);

    ASSERT_EQ(createDatabaseCommand(home.path()).status, 0);
    pg.recreateDatabase();
}

// The superuser password given in KWX_SUPERUSER_PASSWORD is wiped from the
// process's environment block once read: /proc/<pid>/environ, which the
// process's user can read while it runs, no longer shows it. The command
// waits here on a server that accepts the connection and never answers.
TEST(CreationCommandTest, TheSuperuserPasswordLeavesTheProcessEnvironmentOnceRead)
{
    test::SilentServer silent;
    ASSERT_TRUE(silent.listening());
    QTemporaryDir home;
    const InstallationSettings settings(home.path());
    ASSERT_TRUE(settings.setDatabaseServer(silent.address()));
    const QString password = QStringLiteral("Env-Secret-") + QString::number(QCoreApplication::applicationPid());

    QProcess process;
    startCreateDatabaseCommand(process, home.path(), password);
    ASSERT_TRUE(process.waitForStarted());
    // The password is read before anything else: once the command connects,
    // it has been taken.
    ASSERT_TRUE(silent.server().waitForNewConnection(60000));
    QFile environment(QStringLiteral("/proc/%1/environ").arg(process.processId()));
    ASSERT_TRUE(environment.open(QIODevice::ReadOnly));
    const QByteArray block = environment.readAll();
    EXPECT_TRUE(block.contains("PATH=")) << "the environment block was read";
    EXPECT_FALSE(block.contains(password.toUtf8()));
    process.kill();
    process.waitForFinished();
}

} // namespace
} // namespace kwx
