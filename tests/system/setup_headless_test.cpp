// The wizard without a window, end to end: the kwx02 binary started with
// Setup=0 and no display, or with --setup, on a machine tree (detected
// components, or none), against the test program's cluster. Commands are
// harmless recording scripts in a temporary folder placed first in PATH.
#include "setup/FixtureTree.h"
#include "common/IniFile.h"
#include "setup/SetupWorld.h"
#include "support/ForeignOwnedDatabase.h"
#include "support/CommandStandIns.h"
#include "support/ProcessProbe.h"
#include "platform/ProcessGroup.h"
#include "system/SystemWorld.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

namespace kwx::test {
namespace {

const QStringList kCommands = {QStringLiteral("apt-get"), QStringLiteral("systemctl"), QStringLiteral("a2ensite"),
                               QStringLiteral("a2dissite"), QStringLiteral("runuser")};

// Scripts that append their name and arguments to commands.log and succeed;
// a command that inherits the superuser password says so in its line. With
// a machine tree, installing the package postgresql leaves its pg_ctl there.
void writeRecordingCommands(const QString &folder, const FixtureTree *machine = nullptr)
{
    // The scripts share one text and find their own name through basename, so a line in the log
    // starts with the command as it was called.
    for (const QString &name : kCommands) {
        QFile script(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The shell's ${NAME:+text} gives the text only if the variable is set and not empty. A
        // test that compares the log exactly thereby also proves that the password was not handed
        // on to the command.
        QByteArray text = "#!/bin/sh\necho \"$(basename \"$0\") $*${KWX_SUPERUSER_PASSWORD:+ (password in environment)}\" >> \""
                          + folder.toUtf8() + "/commands.log\"\n";
        if (machine && name == QLatin1String("apt-get")) {
            const QByteArray bin = machine->path(QStringLiteral("/usr/lib/postgresql/15/bin")).toUtf8();
            // The arguments are wrapped in spaces so that postgresql matches as a whole word:
            // "install -y postgresql" creates pg_ctl, while "install -y odbc-postgresql unixodbc"
            // does not, since a hyphen and not a space precedes the word there.
            text += "case \" $* \" in *\" postgresql \"*) mkdir -p \"" + bin + "\" && : > \"" + bin + "/pg_ctl\";; esac\n";
        }
        script.write(text + "exit 0\n");
        // Closing writes out the buffered text before anything can run the script.
        script.close();
        // Without the execute bit the search through PATH would pass over the script and could
        // reach the machine's real command.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// The world of a setup run: the recording commands first on PATH, the
// fixture tree as the machine, the superuser password for the headless form.
SystemWorld::Options setupOptions(const QTemporaryDir &commands, FixtureTree &machine,
                                  const QString &superuserPassword = WizardSuperuser::kPassword)
{
    SystemWorld::Options options;
    options.environment.insert(QStringLiteral("PATH"), commands.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    // The program gets the tree as a path, so the FixtureTree has to outlive the run.
    options.environment.insert(QStringLiteral("KWX_SYSTEM_ROOT"), machine.root());
    options.environment.insert(QStringLiteral("KWX_SUPERUSER_PASSWORD"), superuserPassword);
    return options;
}

// Gives the first column of the first row, read with the product's own login and not as superuser,
// so an expected value also proves that this login works. A failed open, a failed statement and an
// empty result all give an empty string; callers therefore compare with a value that is not empty.
QString roleValue(PgFixture &pg, const QString &statement)
{
    const QString name = QStringLiteral("kwx_setup_headless_check");
    QString value;
    {
        // The inner block destroys the query and the database object before removeDatabase is
        // called; Qt otherwise warns that the connection is still in use. The connection name is
        // fixed, so calls must not overlap.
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

// The full path through the setup, with Apache and PostgreSQL already on the machine: their
// settings are taken over, and the ODBC packages are all that gets installed.
TEST(HeadlessSetup, InstallsOverDetectedComponentsCreatesTheDatabaseAndStartsTheService)
{
    FixtureTree machine;
    const QString webFolder = fillDetectedMachine(machine);
    // Checks the fixture itself: the web folder expected below must be the one that the enabled
    // site names.
    ASSERT_TRUE(machine.read(QStringLiteral("/etc/apache2/sites-enabled/000-default.conf")).contains(webFolder.toUtf8()));
    QTemporaryDir commands;
    writeRecordingCommands(commands.path());

    SystemWorld world(setupOptions(commands, machine));
    ASSERT_EQ(world.setupError(), QString());
    // The service is started without arguments here, so this value is what leads it into the
    // setup.
    world.setConfigValue(QStringLiteral("KWX"), QStringLiteral("Setup"), QStringLiteral("0"));
    WizardSuperuser superuser(world.database());
    // Removes the database and the login, so that finding them later proves the setup created
    // them.
    superuser.dropDatabaseAndLogin();

    ASSERT_TRUE(world.startService());
    ASSERT_TRUE(world.waitFor([&] { return world.serviceOutput().contains(QLatin1String("kwx02: running")); }, 60000))
        << world.serviceOutput().toStdString();
    const QString output = world.serviceOutput();
    EXPECT_TRUE(output.contains(QLatin1String("kwx02 setup: Apache: existing (/usr/sbin)")));
    EXPECT_TRUE(output.contains(
        QStringLiteral("kwx02 setup: web folder %1/ and port 8081, of the existing Apache\nkwx02 setup: progress 10\n").arg(webFolder)))
        << output.toStdString();
    QStringList progress;
    // The prefix "kwx02 setup: progress " is 22 characters long, so mid(22) leaves just the
    // number, such as "10".
    for (const QString &line : output.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("kwx02 setup: progress ")))
            progress.append(line.mid(22));
    EXPECT_EQ(progress.join(QLatin1Char(' ')).toStdString(), "10 20 30 40 50 60 70 100");
    EXPECT_TRUE(output.contains(QLatin1String("installed; Config.ini written")));
    // Neither the superuser's password nor the new login's may appear in the output.
    EXPECT_FALSE(output.contains(WizardSuperuser::kPassword));
    EXPECT_FALSE(output.contains(world.database().rolePassword()));

    QString value;
    const QString config = world.home() + QStringLiteral("/Config.ini");
    toGETIniFile(QStringLiteral("KWX"), QStringLiteral("Setup"), value, config, 256);
    EXPECT_EQ(value, QStringLiteral("1"));
    toGETIniFile(QStringLiteral("Apache"), QStringLiteral("Port"), value, config, 256);
    // Port and web folder come from the detected Apache, as no option was given.
    EXPECT_EQ(value, QStringLiteral("8081"));
    toGETIniFile(QStringLiteral("Apache"), QStringLiteral("WebPath"), value, config, 256);
    EXPECT_EQ(value, webFolder + QLatin1Char('/'));
    toGETIniFile(QStringLiteral("PostgreSQL"), QStringLiteral("Path"), value, config, 256);
    EXPECT_EQ(value, QStringLiteral("/usr/lib/postgresql/15/"));

    EXPECT_EQ(roleValue(world.database(), QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")),
              QStringLiteral("106"));
    // Asked repeatedly, since the stored state need not be there yet when the running line is
    // printed.
    EXPECT_TRUE(world.waitFor([&] {
        return roleValue(world.database(), QStringLiteral("SELECT \"Value\" FROM \"tb_SystemStatus\" WHERE \"Idx\" = 'Service'"))
               == QLatin1String("1");
    }));
    EXPECT_TRUE(QFile::exists(webFolder + QStringLiteral("/KWX-02/index.php"))) << "the web interface is in the machine tree";

    world.signalService(SIGTERM);
    ASSERT_TRUE(world.waitForServiceExit());
    EXPECT_EQ(world.serviceExitCode(), 0);

    QFile log(commands.path() + QStringLiteral("/commands.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The comparison is exact: a call of systemctl, a2ensite or runuser, a different order or an
    // inherited password would all show up as a difference.
    EXPECT_EQ(log.readAll().toStdString(), "apt-get update\napt-get install -y odbc-postgresql unixodbc\n");
}

// 70000 lies above 65535, the highest TCP port. The refusal has its own exit code, 2, while an
// installation that fails or is stopped ends with 1.
TEST(HeadlessSetup, ARefusedInputEndsWithoutInstallingOrStartingTheService)
{
    FixtureTree machine;
    QTemporaryDir commands;
    writeRecordingCommands(commands.path());
    SystemWorld world(setupOptions(commands, machine, QStringLiteral("Wiz4rd-Pass_015")));
    ASSERT_EQ(world.setupError(), QString());

    ASSERT_TRUE(world.startService({QStringLiteral("--setup"), QStringLiteral("--port"), QStringLiteral("70000")}));
    ASSERT_TRUE(world.waitForServiceExit(60000));
    EXPECT_EQ(world.serviceExitCode(), 2);
    EXPECT_TRUE(world.serviceOutput().contains(QLatin1String("kwx02 setup: message: Invalid Apache port.")));
    // The scripts create the log with their first line, so a missing file means that none of them
    // was called.
    EXPECT_FALSE(QFile::exists(commands.path() + QStringLiteral("/commands.log")));
    EXPECT_FALSE(world.serviceOutput().contains(QLatin1String("kwx02: running")));
}

// A log that does not exist gives an empty string, which the callers read as no command called.
QString commandLog(const QTemporaryDir &commands)
{
    QFile log(commands.path() + QStringLiteral("/commands.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// The README's headless command on a machine without Apache, PHP and
// PostgreSQL, in a program folder without the installation kit: it stops
// before its first command, naming the missing file.
TEST(HeadlessSetup, AMissingKitFileStopsBeforeAnythingIsInstalled)
{
    FixtureTree machine;
    // This folder is the usual sign of a machine that was booted with systemd; the tree holds
    // nothing else.
    machine.makeFolder(QStringLiteral("/run/systemd/system"));
    QTemporaryDir commands;
    writeRecordingCommands(commands.path(), &machine);
    SystemWorld world(setupOptions(commands, machine));
    ASSERT_EQ(world.setupError(), QString());
    // The precondition of the test: a kit in the program folder would let the setup go on to its
    // first command.
    ASSERT_FALSE(QFile::exists(world.home() + QStringLiteral("/ServerParts")));
    // Opens the file anew at each call, so the two results are the bytes before and after the run.
    const auto config = [&world] {
        QFile file(world.home() + QStringLiteral("/Config.ini"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray configBefore = config();

    ASSERT_TRUE(world.startService({QStringLiteral("--setup")}));
    ASSERT_TRUE(world.waitForServiceExit(60000));
    EXPECT_EQ(world.serviceExitCode(), 1);
    const QString output = world.serviceOutput();
    // One connected text, so it also proves that nothing is printed between the first progress
    // value and the reason.
    EXPECT_TRUE(output.contains(QStringLiteral("kwx02 setup: progress 10\nkwx02 setup: the installation kit's file "
                                               "%1/ServerParts/apache/kwx02.conf is missing; nothing was installed\n"
                                               "kwx02 setup: message: CAN NOT install Apache.\n"
                                               "kwx02 setup: Installation is unsuccessful\n")
                                    .arg(world.home())))
        << output.toStdString();
    EXPECT_EQ(commandLog(commands), QString()) << "no command ran";
    EXPECT_FALSE(output.contains(QLatin1String("progress 20")));
    EXPECT_FALSE(output.contains(QLatin1String("kwx02: running")));
    EXPECT_EQ(config(), configBefore);
}

// A new PostgreSQL whose server already holds the product database, restored
// by the superuser so that the login may not read its tables: the setup
// ends with status 1 and the reason, makes no login and starts no service.
TEST(HeadlessSetup, ADatabaseTheLoginMayNotReadEndsWithStatusOneAndTheReason)
{
    FixtureTree machine;
    machine.copyFixture(QStringLiteral("debian-apache"), QString());
    // With Apache and PHP in the tree, PostgreSQL is the component left to install. The recording
    // apt-get then leaves pg_ctl behind, so the setup finds a server and gets as far as the
    // database step.
    machine.write(QStringLiteral("/usr/sbin/apache2"), "binary");
    machine.write(QStringLiteral("/etc/php/8.2/apache2/php.ini"), "[PHP]\nengine = On\n");
    machine.makeFolder(QStringLiteral("/run/systemd/system"));
    QTemporaryDir commands;
    writeRecordingCommands(commands.path(), &machine);

    SystemWorld world(setupOptions(commands, machine));
    ASSERT_EQ(world.setupError(), QString());
    world.setConfigValue(QStringLiteral("KWX"), QStringLiteral("Setup"), QStringLiteral("0"));
    WizardSuperuser superuser(world.database());
    // Prepared before the start: the product's tables then belong to postgres, which is the owner
    // the expected message names.
    ASSERT_TRUE(handDatabaseTo(world.database(), WizardSuperuser::kPassword, QStringLiteral("postgres"), false));

    ASSERT_TRUE(world.startService());
    ASSERT_TRUE(world.waitForServiceExit(60000)) << world.serviceOutput().toStdString();
    EXPECT_TRUE(world.serviceExitedNormally());
    EXPECT_EQ(world.serviceExitCode(), 1);
    const QString output = world.serviceOutput();
    // The message names one table and counts the others: tb_IPDGroup and 105 more are the 106
    // tables that a complete database holds.
    EXPECT_TRUE(output.contains(QStringLiteral(
        "kwx02 setup: progress 70\nkwx02 setup: Creating the database\n"
        "kwx02 setup: message: The database \"db_KWX-02\" cannot be used by the user role \"kwx-02\".\nthe database "
        "\"db_KWX-02\" exists already but a new login \"kwx-02\" would lack the SELECT, INSERT, UPDATE and DELETE "
        "privileges on the table \"tb_IPDGroup\" of the database \"db_KWX-02\" (owned by \"postgres\"); the same for 105 "
        "more of its tables; nothing was created\nPlease grant the user role the SELECT, INSERT, UPDATE and DELETE "
        "privileges on the tables of the database before continue the installation.\nkwx02 setup: Installation is "
        "unsuccessful\n")))
        << output.toStdString();
    EXPECT_FALSE(output.contains(QLatin1String("kwx02: running")));
    // Shows that the refusal came after the PostgreSQL package was installed and not at an earlier
    // step.
    EXPECT_TRUE(commandLog(commands).contains(QLatin1String("apt-get install -y postgresql\n"))) << "step E ran";
    // The block raises an error if the role exists, which turns the question into the success or
    // failure of the statement.
    EXPECT_TRUE(superuser.exec(QStringLiteral("DO $$BEGIN IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kwx-02') "
                                              "THEN RAISE 'the login was made'; END IF; END$$")));
    QString value;
    toGETIniFile(QStringLiteral("KWX"), QStringLiteral("Setup"), value, world.home() + QStringLiteral("/Config.ini"), 256);
    // The value stays 0, so the setup is not recorded as done.
    EXPECT_EQ(value, QStringLiteral("0"));
    // The cluster is shared with the program's other tests, which need the usual database back.
    superuser.recreateDatabase();
}

// A stop while a command runs (SIGTERM, Ctrl+C, a closed terminal, Ctrl+\):
// the command ends with its whole group (a child that ignores SIGTERM
// included, and a first process that ignores it too: killed after the
// runner's grace, well within the command's time limit), then the
// installation, with one line and status 1; Config.ini is left as it was.
struct StopCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char *name;
    // Sent to the wizard, not to the command it runs.
    int signalNumber;
    // Whether the command's first process ignores SIGTERM as well; its child does so in either
    // case.
    bool leaderIgnoresTerm;
};

// GoogleTest finds this through the namespace of StopCase; without it a failure would show the raw
// bytes of the struct.
void PrintTo(const StopCase &stopCase, std::ostream *out)
{
    *out << stopCase.name;
}

class HeadlessSetupStops : public ::testing::TestWithParam<StopCase> {};

// The order matters: Config.ini is read first, the signal is sent once the command is known to
// run, and the processes are looked for after the wizard has ended.
TEST_P(HeadlessSetupStops, AStopWhileACommandRunsEndsItAndTheWizardInOrder)
{
    const StopCase &c = GetParam();
    FixtureTree machine;
    machine.makeFolder(QStringLiteral("/run/systemd/system"));
    QTemporaryDir commands;
    ASSERT_TRUE(writeLastingAptGet(commands.path(), c.leaderIgnoresTerm));
    SystemWorld world(setupOptions(commands, machine));
    ASSERT_EQ(world.setupError(), QString());
    // Without the kit the setup would end before its first command, and there would be nothing to
    // interrupt.
    ASSERT_TRUE(copyApacheKit(world.home()));
    QFile config(world.home() + QStringLiteral("/Config.ini"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray configBefore = config.readAll();
    // The same QFile is opened again after the run, which fails while it is still open.
    config.close();

    ASSERT_TRUE(world.startService({QStringLiteral("--setup")}));
    const QString child = commands.filePath(QStringLiteral("child"));
    const QString leader = commands.filePath(QStringLiteral("leader"));
    // Both process ids must be there before the signal, or the stop could come before the command
    // has its child. The second condition ends the wait early if the wizard gives up by itself.
    ASSERT_TRUE(world.waitFor([&] { return (pidInFile(child) > 0 && pidInFile(leader) > 0) || !world.isServiceRunning(); }))
        << world.serviceOutput().toStdString();
    world.signalService(c.signalNumber);
    ASSERT_TRUE(world.waitForServiceExit(60000)) << world.serviceOutput().toStdString();
    EXPECT_TRUE(world.serviceExitedNormally());
    EXPECT_EQ(world.serviceExitCode(), 1);
    // Compares the end of the output, so nothing may be printed after the line that reports the
    // stop.
    EXPECT_TRUE(world.serviceOutput().endsWith(
        QStringLiteral("kwx02 setup: apt-get update\nkwx02 setup: stopped by %1; the running command was ended: apt-get update; "
                       "Config.ini is unchanged\n")
            .arg(platform::signalName(c.signalNumber))))
        << world.serviceOutput().toStdString();
    // A process that is still there is killed before the failure is reported, so a failed run
    // leaves nothing behind and the second file is still checked.
    for (const QString &file : {leader, child}) {
        const bool gone = waitUntilProcessGone(pidInFile(file));
        if (!gone)
            ::kill(pid_t(pidInFile(file)), SIGKILL);
        EXPECT_TRUE(gone) << "a process of the command was left running: " << file.toStdString();
    }
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_EQ(config.readAll(), configBefore);
}

// Six cases: four signals to a command whose first process obeys SIGTERM, and two where it does
// not, so that the end has to come from the later kill.
INSTANTIATE_TEST_SUITE_P(Signals, HeadlessSetupStops,
                         ::testing::Values(StopCase{"Sigterm", SIGTERM, false}, StopCase{"CtrlC", SIGINT, false},
                                           StopCase{"TerminalClosed", SIGHUP, false}, StopCase{"CtrlBackslash", SIGQUIT, false},
                                           StopCase{"SigtermToACommandThatIgnoresIt", SIGTERM, true},
                                           StopCase{"CtrlBackslashToACommandThatIgnoresSigterm", SIGQUIT, true}),
                         [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

// The wizard killed outright (SIGKILL: nothing of it can act) while a
// command runs whose first process and child ignore SIGTERM: the command's
// whole group still ends, within the runner's grace.
TEST(HeadlessSetup, AKilledWizardLeavesNoProcessOfItsCommand)
{
    FixtureTree machine;
    machine.makeFolder(QStringLiteral("/run/systemd/system"));
    QTemporaryDir commands;
    // The first process ignores SIGTERM too, so a polite request alone cannot make this test pass.
    ASSERT_TRUE(writeLastingAptGet(commands.path(), true));
    SystemWorld world(setupOptions(commands, machine));
    ASSERT_EQ(world.setupError(), QString());
    ASSERT_TRUE(copyApacheKit(world.home()));

    ASSERT_TRUE(world.startService({QStringLiteral("--setup")}));
    const QString child = commands.filePath(QStringLiteral("child"));
    const QString leader = commands.filePath(QStringLiteral("leader"));
    ASSERT_TRUE(world.waitFor([&] { return (pidInFile(child) > 0 && pidInFile(leader) > 0) || !world.isServiceRunning(); }))
        << world.serviceOutput().toStdString();
    // SIGKILL cannot be caught, so there is no closing line or exit code to check; what counts is
    // which processes remain.
    world.signalService(SIGKILL);
    ASSERT_TRUE(world.waitForServiceExit());
    for (const QString &file : {leader, child}) {
        // The grace (5 s) before SIGKILL, on a busy machine.
        const bool gone = waitUntilProcessGone(pidInFile(file), 30000);
        if (!gone)
            ::kill(pid_t(pidInFile(file)), SIGKILL);
        EXPECT_TRUE(gone) << "a process of the command outlived the wizard: " << file.toStdString();
    }
    // The two files cover the command's own processes; this waits until the program folder has
    // none left either.
    EXPECT_TRUE(world.waitFor([&] { return world.programFolderProcesses().isEmpty(); }, 30000));
}

// Before the first step that changes the machine the wizard names the web
// folder and the port it goes on with: the typed ones (or the presets) for a
// new Apache; an existing Apache's own, naming a typed option it leaves
// unused. The run is then stopped at its first command.
TEST(HeadlessSetup, NamesTheWebFolderAndThePortBeforeTheFirstStep)
{
    struct Case {
        const char *name;
        bool apacheExists;
        // Added after --setup on the command line.
        QStringList options;
        QString line; // %1: the existing Apache's document root
    };
    // The cases cover both ways to write an option, "--port=8080" and "--port 9090". A typed
    // folder is printed with a closing slash: /srv/mine becomes /srv/mine/. In the last case 9090
    // is typed but 8081 is named, because the existing Apache decides.
    const Case cases[] = {
        {"typed, for a new Apache", false,
         {QStringLiteral("--web-folder"), QStringLiteral("/srv/mine"), QStringLiteral("--port=8080")},
         QStringLiteral("kwx02 setup: web folder /srv/mine/ and port 8080, for a new Apache\n")},
        {"the presets, for a new Apache", false, {}, QStringLiteral("kwx02 setup: web folder /var/www/ and port 80, for a new Apache\n")},
        {"an existing Apache's", true, {QStringLiteral("--port"), QStringLiteral("9090")},
         QStringLiteral("kwx02 setup: web folder %1/ and port 8081, of the existing Apache; --port applies to a new Apache "
                        "only\n")},
    };
    // Each round builds its own tree, commands and world, so no case sees what another one left;
    // the trace puts the case's name into a failure.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FixtureTree machine;
        const QString webFolder = c.apacheExists ? fillDetectedMachine(machine) : QString();
        machine.makeFolder(QStringLiteral("/run/systemd/system"));
        QTemporaryDir commands;
        // This apt-get does not return by itself, which holds the run at its first command while
        // the output is read.
        ASSERT_TRUE(writeLastingAptGet(commands.path()));
        SystemWorld world(setupOptions(commands, machine));
        ASSERT_EQ(world.setupError(), QString());
        ASSERT_TRUE(copyApacheKit(world.home()));

        ASSERT_TRUE(world.startService(QStringList{QStringLiteral("--setup")} + c.options));
        const QString leader = commands.filePath(QStringLiteral("leader"));
        ASSERT_TRUE(world.waitFor([&] { return pidInFile(leader) > 0 || !world.isServiceRunning(); }))
            << world.serviceOutput().toStdString();
        const QString output = world.serviceOutput();
        // The placeholder is filled for an existing Apache alone; the other lines have none, and
        // Qt warns about an argument without a place.
        const qsizetype named = output.indexOf(c.apacheExists ? c.line.arg(webFolder) : c.line);
        const qsizetype progress = output.indexOf(QLatin1String("kwx02 setup: progress 10\n"));
        const qsizetype firstCommand = output.indexOf(QLatin1String("kwx02 setup: apt-get update\n"));
        // indexOf gives -1 for a missing text, and -1 would count as lying before the progress
        // line, so presence is checked separately from the order.
        EXPECT_GE(named, 0) << output.toStdString();
        EXPECT_TRUE(named < progress && progress < firstCommand) << output.toStdString();

        world.signalService(SIGTERM);
        ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();
        const qint64 child = pidInFile(commands.filePath(QStringLiteral("child")));
        // The check for a positive id matters: kill with 0 would reach the test program's own
        // process group. A child that outlasts the wait is removed here without failing the test,
        // whose subject is the printed line.
        if (child > 0 && !waitUntilProcessGone(child))
            ::kill(pid_t(child), SIGKILL);
    }
}

} // namespace
} // namespace kwx::test
