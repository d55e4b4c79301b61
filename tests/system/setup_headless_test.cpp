// The wizard without a window, end to end: the kwx02 binary started with
// Setup=0 and no display on a machine tree where Apache, PHP and PostgreSQL
// are all detected, against the test program's cluster. Commands are
// harmless recording scripts in a temporary folder placed first in PATH.
#include "setup/FixtureTree.h"
#include "common/IniFile.h"
#include "setup/SetupWorld.h"
#include "system/SystemWorld.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace kwx::test {
namespace {

const QStringList kCommands = {QStringLiteral("apt-get"), QStringLiteral("systemctl"), QStringLiteral("a2ensite"),
                               QStringLiteral("a2dissite"), QStringLiteral("runuser")};

// Scripts that append their name and arguments to commands.log and succeed;
// a command that inherits the superuser password says so in its line.
void writeRecordingCommands(const QString &folder)
{
    for (const QString &name : kCommands) {
        QFile script(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$(basename \"$0\") $*${KWX_SUPERUSER_PASSWORD:+ (password in environment)}\" >> \""
                     + folder.toUtf8() + "/commands.log\"\nexit 0\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

QString roleValue(PgFixture &pg, const QString &statement)
{
    const QString name = QStringLiteral("kwx_setup_headless_check");
    QString value;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
        database.setDatabaseName(toBuildConnectionString(pg.roleParameters()));
        if (database.open()) {
            QSqlQuery query(database);
            if (query.exec(statement) && query.next())
                value = query.value(0).toString();
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

TEST(HeadlessSetup, InstallsOverDetectedComponentsCreatesTheDatabaseAndStartsTheService)
{
    FixtureTree machine;
    machine.copyFixture(QStringLiteral("debian-apache"), QString());
    machine.write(QStringLiteral("/usr/sbin/apache2"), "binary");
    machine.write(QStringLiteral("/etc/php/8.2/apache2/php.ini"), "[PHP]\nengine = On\n");
    machine.write(QStringLiteral("/usr/lib/postgresql/15/bin/pg_ctl"), "binary");
    machine.makeFolder(QStringLiteral("/run/systemd/system"));
    QTemporaryDir commands;
    writeRecordingCommands(commands.path());

    SystemWorld::Options options;
    options.environment.insert(QStringLiteral("PATH"), commands.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    options.environment.insert(QStringLiteral("KWX_SYSTEM_ROOT"), machine.root());
    options.environment.insert(QStringLiteral("KWX_SUPERUSER_PASSWORD"), WizardSuperuser::kPassword);
    SystemWorld world(options);
    ASSERT_EQ(world.setupError(), QString());
    world.setConfigValue(QStringLiteral("KWX"), QStringLiteral("Setup"), QStringLiteral("0"));
    WizardSuperuser superuser(world.database());
    superuser.dropDatabaseAndLogin();

    ASSERT_TRUE(world.startService());
    ASSERT_TRUE(world.waitFor([&] { return world.serviceOutput().contains(QLatin1String("kwx02: running")); }, 60000))
        << world.serviceOutput().toStdString();
    const QString output = world.serviceOutput();
    EXPECT_TRUE(output.contains(QLatin1String("kwx02 setup: Apache: existing (/usr/sbin)")));
    for (const char *step : {"progress 10", "progress 60", "progress 70", "progress 100", "installed; Config.ini written"})
        EXPECT_TRUE(output.contains(QLatin1String(step))) << step;
    EXPECT_FALSE(output.contains(WizardSuperuser::kPassword));
    EXPECT_FALSE(output.contains(world.database().rolePassword()));

    QString value;
    const QString config = world.home() + QStringLiteral("/Config.ini");
    toGETIniFile(QStringLiteral("KWX"), QStringLiteral("Setup"), value, config, 256);
    EXPECT_EQ(value, QStringLiteral("1"));
    toGETIniFile(QStringLiteral("Apache"), QStringLiteral("Port"), value, config, 256);
    EXPECT_EQ(value, QStringLiteral("8081"));
    toGETIniFile(QStringLiteral("Apache"), QStringLiteral("WebPath"), value, config, 256);
    EXPECT_EQ(value, QStringLiteral("/srv/kwx/www/"));
    toGETIniFile(QStringLiteral("PostgreSQL"), QStringLiteral("Path"), value, config, 256);
    EXPECT_EQ(value, QStringLiteral("/usr/lib/postgresql/15/"));

    EXPECT_EQ(roleValue(world.database(), QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")),
              QStringLiteral("106"));
    EXPECT_TRUE(world.waitFor([&] {
        return roleValue(world.database(), QStringLiteral("SELECT \"Value\" FROM \"tb_SystemStatus\" WHERE \"Idx\" = 'Service'"))
               == QLatin1String("1");
    }));

    world.signalService(SIGTERM);
    ASSERT_TRUE(world.waitForServiceExit());
    EXPECT_EQ(world.serviceExitCode(), 0);

    QFile log(commands.path() + QStringLiteral("/commands.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().toStdString(), "apt-get update\napt-get install -y odbc-postgresql unixodbc\n");
}

TEST(HeadlessSetup, ARefusedInputEndsWithoutInstallingOrStartingTheService)
{
    FixtureTree machine;
    QTemporaryDir commands;
    writeRecordingCommands(commands.path());
    SystemWorld::Options options;
    options.environment.insert(QStringLiteral("PATH"), commands.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    options.environment.insert(QStringLiteral("KWX_SYSTEM_ROOT"), machine.root());
    options.environment.insert(QStringLiteral("KWX_SUPERUSER_PASSWORD"), QStringLiteral("Wiz4rd-Pass_015"));
    SystemWorld world(options);
    ASSERT_EQ(world.setupError(), QString());

    ASSERT_TRUE(world.startService({QStringLiteral("--setup"), QStringLiteral("--port"), QStringLiteral("70000")}));
    ASSERT_TRUE(world.waitForServiceExit(60000));
    EXPECT_EQ(world.serviceExitCode(), 2);
    EXPECT_TRUE(world.serviceOutput().contains(QLatin1String("kwx02 setup: message: Invalid Apache port.")));
    EXPECT_FALSE(QFile::exists(commands.path() + QStringLiteral("/commands.log")));
    EXPECT_FALSE(world.serviceOutput().contains(QLatin1String("kwx02: running")));
}

} // namespace
} // namespace kwx::test
