// `kwx02 --create-database` as scripts/run.sh runs it at every start: the
// first run makes the database, later runs change nothing and succeed, each
// saying what it did; a login with another password, or a database whose
// tables the login may not read, stops it before anything is made, with
// exit status 1 and the reason.
#include "database/InstallationSettings.h"
#include "support/ForeignOwnedDatabase.h"
#include "support/PgFixture.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::PgFixture;

struct CommandRun {
    int status = -1;
    QString output;
};

CommandRun createDatabaseCommand(const QString &home)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The superuser password goes through the environment, never the
    // command line.
    environment.insert(QStringLiteral("KWX_SUPERUSER_PASSWORD"), PgFixture::instance().superuserPassword());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(KWX_BINARY_DIR "/src/kwx02"),
                  {QStringLiteral("--home"), home, QStringLiteral("--create-database")});
    CommandRun run;
    if (!process.waitForFinished(120000))
        return run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAll());
    return run;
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
    const InstallationSettings settings(home.path());
    ASSERT_TRUE(settings.setDatabaseServer(pg.server()));
    ASSERT_TRUE(settings.setDatabasePassword(pg.rolePassword()));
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
    const InstallationSettings settings(home.path());
    ASSERT_TRUE(settings.setDatabaseServer(pg.server()));
    ASSERT_TRUE(settings.setDatabasePassword(pg.rolePassword()));
    pg.recreateDatabase();
    ASSERT_TRUE(test::handDatabaseTo(pg, pg.superuserPassword(), QStringLiteral("postgres"), false));

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const CommandRun result = createDatabaseCommand(home.path());
        EXPECT_EQ(result.status, 1) << result.output.toStdString();
        EXPECT_EQ(result.output.toStdString(),
                  "kwx02: the database was not created: the database \"db_KWX-02\" exists already but a new login "
                  "\"kwx-02\" would lack the SELECT privilege on the table \"tb_IPDGroup\" of the database \"db_KWX-02\" "
                  "(owned by \"postgres\"), so it may not read it; the same for 105 more of its tables; nothing was "
                  "created\n");
        EXPECT_EQ(pg.execAsSuperuser(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = 'kwx-02'")), 0);
    }
    pg.recreateDatabase();
}

} // namespace
} // namespace kwx
