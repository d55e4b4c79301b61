// `kwx02 --create-database` as scripts/run.sh runs it at every start: the
// first run makes the database, later runs change nothing and succeed, and
// a login with another password stops it before anything is made.
#include "database/InstallationSettings.h"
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
    EXPECT_EQ(pg.execAsSuperuser(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = 'db_KWX-02'")), 1);
    // Made again by the fixture, whose own connection died with the drop.
    pg.recreateDatabase();
    const QString tables = tableIdentities();
    EXPECT_EQ(tables.count(QLatin1Char(',')), 105);

    run = createDatabaseCommand(home.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString();
    EXPECT_EQ(tableIdentities(), tables) << "a second run makes nothing again";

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

} // namespace
} // namespace kwx
