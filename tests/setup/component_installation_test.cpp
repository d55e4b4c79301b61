// The installation steps: their order, commands, progress and messages for
// each detection outcome, validation, failures judged by exit status, and
// the database steps against the test program's PostgreSQL cluster.
#include "setup/ComponentInstallation.h"

#include "common/IniFile.h"
#include "common/SystemRecords.h"
#include "setup/SetupWorld.h"
#include "setup/WebFolderCheck.h"
#include "setup/WizardDatabase.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kwx::setup {
namespace {

using test::RecordingRunner;
using test::SetupWorld;
using test::WizardSuperuser;

// Stands in for the wizard's screen. Calls are appended to lists, so a test that compares a whole
// list checks the order of the calls and that no further call was made. Assigning a new
// RecordingFeedback empties the three lists between the rounds of a loop.
class RecordingFeedback : public SetupFeedback {
public:
    void showMessage(const QString &text, Icon icon) override
    {
        // The icon becomes part of the text, so one string comparison covers both: a refused port
        // is recorded as "[i] Invalid Apache port. ..." while a failed step is recorded as plain
        // "CAN NOT install Apache.".
        messages.append((icon == Icon::Information ? QStringLiteral("[i] ") : QString()) + text);
    }
    void setProgress(int value) override { progress.append(value); }
    // Step descriptions are not recorded. The test of a stop request overrides this method to
    // learn when the database step begins.
    void stepStarted(const QString &) override {}
    // Causes have a list of their own because the message of a step stays the same whatever went
    // wrong: "CAN NOT install Apache." goes with a missing kit file as well as with a failed
    // command.
    void failureCause(const QString &text) override { causes.append(text); }
    QStringList messages;
    QList<int> progress;
    QStringList causes;
};

// Inputs that pass validation, so a test changes just the field it is about. newPassword is for a
// PostgreSQL that the wizard installs, existingPassword for logging in to one that was detected;
// both start as the password of the test cluster's superuser.
SetupInputs pagePresets()
{
    SetupInputs inputs;
    inputs.apacheFolder = QStringLiteral("/var/www/");
    // Differs on purpose from the 8081 of the Apache that addApache() puts on the machine. The
    // port in the resulting paths therefore tells whether it came from the page or from the
    // detected configuration.
    inputs.apachePort = QStringLiteral("8088");
    inputs.phpFolder = QStringLiteral("/etc/php/");
    inputs.postgreSQLFolder = QStringLiteral("/usr/lib/postgresql/");
    inputs.newPassword = WizardSuperuser::kPassword;
    inputs.existingPassword = WizardSuperuser::kPassword;
    return inputs;
}

// The order matters: the site and ports files are written after the package is installed and
// before a2ensite runs. The restart is not in this list because it comes after PHP and is left out
// when Apache was detected.
const QStringList kApacheCommands = {
    QStringLiteral("apt-get install -y apache2"), QStringLiteral("a2ensite kwx02"),
    QStringLiteral("a2dissite 000-default"), QStringLiteral("systemctl enable apache2")};
const QString kPhpCommand = QStringLiteral("apt-get install -y php libapache2-mod-php php-pgsql");
// One restart serves both Apache and PHP, so it is expected after the PHP package. Its failure is
// reported but does not end the installation, unlike that of the commands above.
const QString kRestart = QStringLiteral("systemctl restart apache2");
const QStringList kPostgreSQLCommands = {
    QStringLiteral("apt-get install -y postgresql"), QStringLiteral("systemctl enable postgresql"),
    QStringLiteral("systemctl start postgresql")};
// Expected also when PostgreSQL itself was detected, because the driver is installed whatever was
// found on the machine. It follows the PostgreSQL commands when those run.
const QString kDriverCommand = QStringLiteral("apt-get install -y odbc-postgresql unixodbc");

// Runs the installation against a machine tree and a program folder made for the test, with
// commands going to a recording runner. The PostgreSQL cluster is the exception: it is real and
// outlives a test, so a test that drops the database or the login puts them back or leaves them
// made by a successful run.
class Installation : public ::testing::Test {
protected:
    // This folder is what marks the machine as run by systemd. With it the services are handled
    // through systemctl; the test that removes it expects the init scripts instead.
    void SetUp() override { world.machine.makeFolder(QStringLiteral("/run/systemd/system")); }

    DetectionResult detect() const
    {
        return DetectionResult::toAnalyseSoftwareComponent(ComponentDetection(world.machine.root()));
    }
    // One complete run, from detection to results. The inputs are taken by value because the
    // installation changes them: the folder text is cleaned in place, and the changed copy is kept
    // in cleaned for the tests to look at.
    void install(SetupInputs inputs = pagePresets())
    {
        // Detection is made anew on each call, so a second run in the same test sees what the test
        // or the first run changed on the machine.
        const ComponentDetection detection(world.machine.root());
        ComponentInstallation installation(detection, runner, feedback, world.program.path());
        installation.toInstallSoftwareComponent(DetectionResult::toAnalyseSoftwareComponent(detection), inputs);
        // The installation object lives no longer than this call, so its results are copied into
        // the fixture before it goes.
        inputValid = installation.inputValid();
        setupDone = installation.setupDone();
        paths = installation.paths();
        cleaned = inputs;
    }
    // Built at run time because the cluster's port is not known before. -X keeps a startup file of
    // the user from changing the session, and ON_ERROR_STOP=1 makes psql end with a nonzero status
    // at the first SQL error; without it a refused ALTER ROLE would look like success to code that
    // judges by exit status.
    QString psqlCommand() const
    {
        return QStringLiteral("runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -p %1 -d postgres").arg(world.pg.server().port);
    }

    // Must be declared before superuser: members are initialised in the order of declaration, and
    // superuser is built from world.pg. Destruction runs the other way round, so superuser goes
    // first.
    SetupWorld world;
    WizardSuperuser superuser{world.pg};
    // log holds the text of the commands and commands the full objects, in the same order, so an
    // index found in one can be used in the other. A test that clears just log gives up that
    // pairing.
    RecordingRunner runner;
    RecordingFeedback feedback;
    bool inputValid = false;
    // Not enough on its own to tell success: after refused inputs inputValid is false and
    // setupDone is still true. It turns false when a step fails, so a run went through when both
    // are true.
    bool setupDone = false;
    InstalledPaths paths;
    SetupInputs cleaned;
};

// The longest path through the installation: nothing is on the machine, so the three components
// are installed and configured, and the paths at the end come from what the packages brought.
TEST_F(Installation, NothingDetectedInstallsEverythingInOrder)
{
    // Hooks the runner so that a recorded package command also adds the package's files to the
    // machine tree. The later steps need them: the version folders 8.2 and 15 and php.ini are read
    // from there.
    world.installPackagesOnRecord(runner);
    install();
    EXPECT_TRUE(inputValid);
    EXPECT_TRUE(setupDone) << feedback.messages.join(QLatin1Char('|')).toStdString();
    // The package lists are updated once, ahead of the first package. Together with the parts
    // added below that makes 1 + 4 + 1 + 1 + 3 + 1 + 1 = 12 commands, and comparing the whole list
    // also rules out an extra one.
    QStringList expected = {QStringLiteral("apt-get update")};
    expected += kApacheCommands;
    expected += kPhpCommand;
    expected += kRestart;
    expected += kPostgreSQLCommands;
    expected += psqlCommand();
    expected += kDriverCommand;
    EXPECT_EQ(runner.log, expected);
    // A value is set before the work it stands for, so the last one recorded shows where a run
    // ended: Apache fails at 10, PHP at 20, PostgreSQL at 40, the driver at 50, the check for an
    // existing database at 60, Config.ini at 70.
    EXPECT_EQ(feedback.progress, (QList<int>{10, 20, 30, 40, 50, 60, 70, 100}));
    EXPECT_TRUE(feedback.messages.isEmpty());

    EXPECT_EQ(paths.apachePath, QStringLiteral("/etc/apache2/"));
    EXPECT_EQ(paths.apachePort, QStringLiteral("8088"));
    EXPECT_EQ(paths.webPath, QStringLiteral("/var/www/"));
    // The page gave /etc/php/ and /usr/lib/postgresql/ without a version; the version folder is
    // found on the machine after the package is there.
    EXPECT_EQ(paths.phpPath, QStringLiteral("/etc/php/8.2/"));
    EXPECT_EQ(paths.postgreSQLPath, QStringLiteral("/usr/lib/postgresql/15/"));

    // The site, the port and the session folder on the machine.
    const QByteArray site = world.machine.read(QStringLiteral("/etc/apache2/sites-available/kwx02.conf"));
    EXPECT_TRUE(site.contains("DocumentRoot \"/var/www/\"\n")) << site.toStdString();
    EXPECT_FALSE(site.contains("#####"));
    // The line breaks on both sides make this a whole line. Without them "#Listen 8088" or "Listen
    // 80880" would pass as well.
    EXPECT_TRUE(world.machine.read(QStringLiteral("/etc/apache2/ports.conf")).contains("\nListen 8088\n"));
    QString sessionPath;
    // Read with the program's INI reader instead of searching the text, so the key has to stand in
    // the Session section and be in force there, not merely appear somewhere such as in a
    // commented example.
    toGETIniFile(QStringLiteral("Session"), QStringLiteral("session.save_path"), sessionPath,
                 world.machine.path(QStringLiteral("/etc/php/8.2/apache2/php.ini")), 256);
    EXPECT_EQ(sessionPath, QStringLiteral("/var/lib/php/sessions/"));

    // The new superuser password travels on psql's standard input only, as
    // its verifier: the server never sees the password itself.
    const Command &psql = runner.commands.at(runner.log.indexOf(psqlCommand()));
    // What psql prints on an error can quote the line it was given, and that line holds the
    // verifier, so its output must not be passed on.
    EXPECT_FALSE(psql.forwardOutput);
    // A server may be set to log statements, or to log whole transactions by sampling. The two
    // settings turn both off for this session, which keeps the ALTER ROLE with its verifier out of
    // the server's log.
    EXPECT_TRUE(psql.input.contains("SET log_statement = 'none';"));
    EXPECT_TRUE(psql.input.contains("SET log_transaction_sample_rate = 0;"));
    EXPECT_FALSE(psql.input.contains(WizardSuperuser::kPassword.toUtf8()));
    // value(0) gives an empty string when no line matches, so a missing statement ends in the
    // readable failure below and not in an access beyond the list.
    const QString statement = QString::fromUtf8(psql.input).split(QLatin1Char('\n')).filter(QStringLiteral("ALTER ROLE")).value(0);
    ASSERT_TRUE(statement.startsWith(QStringLiteral("ALTER ROLE postgres PASSWORD E'SCRAM-SHA-256$4096:")))
        << statement.toStdString();
    // The server takes it, and the superuser opens with the password.
    ASSERT_TRUE(superuser.exec(statement.chopped(1)));
    // The server stores a well-formed verifier without being able to tell which password it was
    // made from. A login afterwards is what shows that the salt, the keys and the iteration count
    // really fit kPassword.
    EXPECT_TRUE(superuser.exec(QStringLiteral("SELECT 1")));
    // The arguments of a running process can be read by other users of the machine, so the
    // password may not appear in the text of any command, not just of psql.
    for (const Command &command : runner.commands)
        EXPECT_FALSE(command.text().contains(WizardSuperuser::kPassword));
    for (const Command &command : runner.commands) {
        // Package scripts may ask questions through debconf. Nobody is there to answer, so without
        // this variable an installation could wait until its time limit.
        if (command.program == QLatin1String("apt-get")) {
            EXPECT_EQ(command.environment.value(QStringLiteral("DEBIAN_FRONTEND")), QStringLiteral("noninteractive"));
        }
    }
}

// Installation.ini whose Port names no port: the wizard ends with the
// setting's line before it changes anything on the machine.
TEST_F(Installation, AnInvalidPortEndsTheWizardBeforeAnythingIsInstalled)
{
    // 07777 would be a valid port number if the zero were skipped, so this value tests the rule on
    // leading zeros and not the range. The file is truncated, which leaves these two keys as its
    // whole content.
    QFile file(world.program.path() + QStringLiteral("/Installation.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[Database]\r\nHost=127.0.0.1\r\nPort=07777\r\n");
    file.close();
    install();
    // The page's own inputs are in order; what is wrong is a setting in a file. That is why the
    // run counts as a failed setup and not as refused input.
    EXPECT_TRUE(inputValid);
    EXPECT_FALSE(setupDone);
    EXPECT_EQ(runner.log, QStringList());
    EXPECT_EQ(feedback.messages,
              QStringList{kOpenFailedMessage + QStringLiteral("\r\nPort of [Database] in %1 is \"07777\", not a port number: "
                                                              "write a whole number from 1 to 65535 without leading zeros")
                                                   .arg(file.fileName())});
}

// The shortest successful path: with all three components present the wizard installs the driver,
// logs in to the existing server and creates the database and its login there.
TEST_F(Installation, EverythingDetectedInstallsTheDriverChecksAndCreates)
{
    world.addApache();
    world.addPhp();
    world.addPostgreSQL();
    // The cluster may hold the database or the login from another test, and either of them would
    // stop the run at the check for existing ones.
    superuser.dropDatabaseAndLogin();
    install();
    EXPECT_TRUE(inputValid);
    EXPECT_TRUE(setupDone) << feedback.messages.join(QLatin1Char('|')).toStdString();
    // The package lists are still updated, because the driver is yet to be fetched. There is no
    // restart and no psql command: the existing Apache is left as it is, and an existing server
    // keeps its superuser password.
    EXPECT_EQ(runner.log, (QStringList{QStringLiteral("apt-get update"), kDriverCommand}));
    // Every value in turn, also those of the steps not needed.
    EXPECT_EQ(feedback.progress, (QList<int>{10, 20, 30, 40, 50, 60, 70, 100}));
    // The existing Apache's values come from its configuration.
    EXPECT_EQ(paths.apachePath, QStringLiteral("/etc/apache2/"));
    // Neither this port nor the web path below is what the page holds (8088 and /var/www/), so the
    // page's values were set aside for those of the detected Apache.
    EXPECT_EQ(paths.apachePort, QStringLiteral("8081"));
    EXPECT_EQ(paths.webPath, QStringLiteral("/srv/kwx/www/"));
    // Asked of the real cluster, so it shows that the creation ran to its end and not just that it
    // reported success. The number has to be changed whenever the schema gains or loses a table.
    EXPECT_EQ(world.pg.value(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")), QStringLiteral("106"));
}

TEST_F(Installation, ExistingServerHoldingTheDatabaseStopsBeforeCreating)
{
    world.addApache();
    world.addPhp();
    world.addPostgreSQL();
    // Leaves both the database and the login on the server. The message expected below names the
    // database, so that check comes before the one for the login.
    superuser.recreateDatabase();
    install();
    EXPECT_TRUE(inputValid);
    EXPECT_FALSE(setupDone);
    EXPECT_EQ(feedback.messages,
              QStringList{QStringLiteral("[i] Database \"db_KWX-02\" is already exist.\r\nPlease rename or delete the databse "
                                         "before continue the installation.")});
    // Ends at 60: the driver (50) is already installed by then, since the check needs a
    // connection, and the creation (70) has not begun.
    EXPECT_EQ(feedback.progress, (QList<int>{10, 20, 30, 40, 50, 60}));
}

TEST_F(Installation, ExistingServerHoldingOnlyTheLoginStops)
{
    world.addApache();
    world.addPhp();
    world.addPostgreSQL();
    // Drops the database but leaves the login, so the first check finds nothing and the run gets
    // as far as the second one.
    superuser.dropDatabase();
    install();
    EXPECT_FALSE(setupDone);
    EXPECT_EQ(feedback.messages, QStringList{QStringLiteral("[i] User role \"kwx-02\" is already exist.\r\nPlease rename or "
                                                            "delete the user role before continue the installation.")});
    // The cluster is shared with the tests that follow, so the database is put back.
    superuser.recreateDatabase();
}

TEST_F(Installation, WrongSuperuserPasswordOfAnExistingServer)
{
    world.addApache();
    world.addPhp();
    world.addPostgreSQL();
    SetupInputs inputs = pagePresets();
    // Fourteen plain characters, so the text also keeps to the form asked of a new password. What
    // fails is the login at the server, not a validation of the page.
    inputs.existingPassword = QStringLiteral("NotThePassw0rd");
    install(inputs);
    EXPECT_FALSE(setupDone);
    // An assertion that ends the test here, because first() below may not be called on an empty
    // list.
    ASSERT_EQ(feedback.messages.size(), 1);
    EXPECT_TRUE(feedback.messages.first().startsWith(QStringLiteral("Progress toOpenConn - Cannot connect to database\r\nThe "
                                                                    "login \"postgres\" on the database \"postgres\"")))
        << feedback.messages.first().toStdString();
    // The server's own reason is looked for separately from the beginning of the message, which
    // leaves the text between the two free to vary with the host and port.
    EXPECT_TRUE(feedback.messages.first().contains(QStringLiteral("password authentication failed for user \"postgres\"")));
}

// A mixed outcome: each component is judged by itself, so Apache's commands drop out while PHP,
// PostgreSQL and the driver follow in the usual order.
TEST_F(Installation, ApacheOnlyDetectedSkipsItsStepsAndTheRestart)
{
    world.addApache();
    world.installPackagesOnRecord(runner);
    install();
    EXPECT_TRUE(setupDone) << feedback.messages.join(QLatin1Char('|')).toStdString();
    // kRestart is missing here although PHP is installed: an Apache that was already on the
    // machine is not restarted by the wizard.
    QStringList expected = {QStringLiteral("apt-get update"), kPhpCommand};
    expected += kPostgreSQLCommands;
    expected += psqlCommand();
    expected += kDriverCommand;
    EXPECT_EQ(runner.log, expected);
    EXPECT_EQ(feedback.progress, (QList<int>{10, 20, 30, 40, 50, 60, 70, 100}));
    // The configuration of an existing Apache is read and not written, so the wizard's own site
    // file must not appear beside it.
    EXPECT_FALSE(QFile::exists(world.machine.path(QStringLiteral("/etc/apache2/sites-available/kwx02.conf"))));
}

// One way to spoil the kit. damage gets the program folder of the case and changes it after the
// world is built and before the installation starts.
struct KitCase {
    const char *name;
    bool apacheDetected;
    std::function<void(const QString &programFolder)> damage;
    const char *cause; // "" when the installation goes through
};

// The kit is checked before the first step: a file that a chosen step reads
// and that is missing or cannot be read stops the installation before any
// command, with the step's message and the file named; a step that does not
// run needs none of its files.
TEST_F(Installation, TheKitIsCheckedBeforeAnythingIsInstalled)
{
    // Belongs to the fixture's own world, which no case touches. The check at the end shows that
    // the damage went into the world of each case alone.
    const QString siteFile = world.program.file(QStringLiteral("ServerParts/apache/kwx02.conf"));
    const KitCase cases[] = {
        {"site file missing", false, [](const QString &folder) { QFile::remove(folder + QStringLiteral("/ServerParts/apache/kwx02.conf")); },
         "is missing"},
        {"no kit at all", false, [](const QString &folder) { QDir(folder + QStringLiteral("/ServerParts")).removeRecursively(); },
         "is missing"},
        {"a folder in its place", false,
         [](const QString &folder) {
             QFile::remove(folder + QStringLiteral("/ServerParts/apache/kwx02.conf"));
             QDir().mkpath(folder + QStringLiteral("/ServerParts/apache/kwx02.conf"));
         },
         "cannot be read"},
        {"existing Apache needs no kit", true, [](const QString &folder) { QDir(folder + QStringLiteral("/ServerParts")).removeRecursively(); },
         ""},
    };
    for (const KitCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Damage cannot be undone, so each case has its own machine and program folder. This is
        // also why the loop makes the installation itself: install() works on the fixture's world.
        SetupWorld fresh;
        fresh.machine.makeFolder(QStringLiteral("/run/systemd/system"));
        if (c.apacheDetected)
            fresh.addApache();
        // The runner is shared by the cases, so it is hooked to the world of this case; the world
        // of the case before no longer exists.
        fresh.installPackagesOnRecord(runner);
        c.damage(fresh.program.path());
        feedback = RecordingFeedback();
        runner.log.clear();
        const ComponentDetection detection(fresh.machine.root());
        ComponentInstallation installation(detection, runner, feedback, fresh.program.path());
        SetupInputs inputs = pagePresets();
        installation.toInstallSoftwareComponent(DetectionResult::toAnalyseSoftwareComponent(detection), inputs);
        EXPECT_TRUE(installation.inputValid());
        // An empty cause marks the case that goes through. It shows that the whole kit may be gone
        // when Apache was detected, since the steps that still run read nothing from it.
        if (!*c.cause) {
            EXPECT_TRUE(installation.setupDone()) << feedback.messages.join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(feedback.causes.isEmpty());
            continue;
        }
        EXPECT_FALSE(installation.setupDone());
        EXPECT_EQ(feedback.messages, QStringList{QStringLiteral("CAN NOT install Apache.")});
        // The site file is named also when the whole ServerParts folder is gone, because it is the
        // first kit file found wanting. %1 is the program folder and %2 the ending from the table.
        EXPECT_EQ(feedback.causes, QStringList{QStringLiteral("the installation kit's file %1/ServerParts/apache/kwx02.conf %2; "
                                                              "nothing was installed")
                                                   .arg(fresh.program.path(), QLatin1String(c.cause))});
        // The first value is already out when the kit is checked, but the log stays empty: not
        // even apt-get update has run.
        EXPECT_EQ(feedback.progress, QList<int>{10});
        EXPECT_TRUE(runner.log.isEmpty()) << runner.log.join(QLatin1Char('|')).toStdString();
    }
    EXPECT_TRUE(QFile::exists(siteFile)) << "the test's own world keeps its kit";
}

// One pair of inputs and the full text expected for it, with the "[i] " that RecordingFeedback
// puts before information messages.
struct ValidationCase {
    const char *port;
    const char *password;
    const char *message;  // "" when accepted
};

// Kept in one place because many rows share it, and because a row with both inputs wrong has to
// name one rule and not the other.
const char *const kPortRule = "[i] Invalid Apache port.\r\nThe port must be a whole number from 1 to 65535.";
const char *const kPasswordRule = "[i] Invalid PostgreSQL password.\r\nThe password must be 8 to 16 printable ASCII "
                                  "characters without \" # & ' ; \\.";

// Each refusal keeps its message and adds the rule on a second line.
TEST_F(Installation, ValidationMessagesStopBeforeAnything)
{
    // Rows sit just past a limit or break a single rule: 65536 is one above the highest port,
    // "Short7c" has 7 characters and "Seventeen-chars17" has 17. "passéword" has 9 and fails for
    // its accent, and the text with a line break fails for that control character. Where port and
    // password are both wrong, the port is checked first and is the only one reported.
    const ValidationCase cases[] = {
        {"65536", "Wiz4rd-Pass_015", kPortRule},
        {"-1", "Wiz4rd-Pass_015", kPortRule},
        {"80a", "Wiz4rd-Pass_015", kPortRule},
        {"", "Wiz4rd-Pass_015", kPortRule},
        // Apache cannot listen on port 0.
        {"0", "Wiz4rd-Pass_015", kPortRule},
        {"-0", "Wiz4rd-Pass_015", kPortRule},
        {"80", "Short7c", kPasswordRule},
        {"80", "Seventeen-chars17", kPasswordRule},
        {"80", "with\"quote", kPasswordRule},
        {"80", "with#hash", kPasswordRule},
        {"80", "with&amp", kPasswordRule},
        {"80", "with'apos", kPasswordRule},
        {"80", "with;semi", kPasswordRule},
        {"80", "with\\back", kPasswordRule},
        {"80", "pass\xc3\xa9word", kPasswordRule},
        {"65536", "Short7c", kPortRule},
        {"80; rm -rf /", "Wiz4rd-Pass_015", kPortRule},
        {"$(reboot)", "Wiz4rd-Pass_015", kPortRule},
        {"80", "line\nbreak1", kPasswordRule},
    };
    for (const ValidationCase &c : cases) {
        SetupInputs inputs = pagePresets();
        inputs.apachePort = QString::fromUtf8(c.port);
        inputs.newPassword = QString::fromUtf8(c.password);
        feedback = RecordingFeedback();
        runner.log.clear();
        install(inputs);
        EXPECT_FALSE(inputValid) << c.port << " " << c.password;
        // Refused inputs are told by inputValid alone; setupDone turns false for steps that were
        // tried and failed. Code that decides what to do next has to look at inputValid first.
        EXPECT_TRUE(setupDone);
        EXPECT_EQ(feedback.messages, QStringList{QString::fromUtf8(c.message)});
        EXPECT_TRUE(runner.log.isEmpty());
        // Not even the first value, 10, is set, so validation comes before the progress starts and
        // before any command.
        EXPECT_TRUE(feedback.progress.isEmpty());
    }
}

TEST_F(Installation, BoundaryInputsAcceptedAndFoldersCleaned)
{
    // The lowest and the highest port allowed, paired with a password of exactly 8 characters, the
    // shortest one allowed.
    for (const char *port : {"1", "65535"}) {
        SetupInputs inputs = pagePresets();
        inputs.apachePort = QString::fromUtf8(port);
        // Cleaning takes off the outer blanks, joins the doubled slash and adds the closing one,
        // while the blank inside the name stays: "  /srv//kwx web/www " becomes "/srv/kwx
        // web/www/".
        inputs.apacheFolder = QStringLiteral("  /srv//kwx web/www ");
        inputs.newPassword = QStringLiteral("Eight8ch");
        feedback = RecordingFeedback();
        // Fails the Apache package so that the run ends early; this test is about the inputs. The
        // list's contains() compares whole arguments, so "apache2" does not match
        // libapache2-mod-php.
        runner.answer = [](const Command &command, CommandResult &result) {
            if (command.program == QLatin1String("apt-get") && command.arguments.contains(QLatin1String("apache2")))
                result.exitCode = 100;  // stop after validation
        };
        install(inputs);
        EXPECT_TRUE(inputValid) << port;
        EXPECT_EQ(cleaned.apacheFolder, QStringLiteral("/srv/kwx web/www/"));
        // The paths are filled from the cleaned inputs even though the first package fails, which
        // is what lets the test stop there.
        EXPECT_EQ(paths.webPath, QStringLiteral("/srv/kwx web/www/"));
        EXPECT_EQ(paths.postgreSQLPw, QStringLiteral("Eight8ch"));
    }
}

// A row is either refused, with message filled and the last two fields empty, or accepted, with
// message empty and the last two giving the lines that must stand in Apache's files.
struct HostileCase {
    const char *folder;
    const char *port;
    const char *message;       // "" when accepted
    const char *documentRoot;  // the site file's line when accepted
    const char *listen;        // the ports file's line when accepted
};

// Folder and port texts reach the machine only as a document root below "/"
// (never "/" itself, which would publish the whole disk) on one line of the
// site file, and as a port in decimal digits.
TEST_F(Installation, HostileFolderAndPortTexts)
{
    // Shared by the rows where nothing usable is left: blank, empty, relative, or reduced to "/"
    // by the cleaning.
    const char *const absolute = "[i] Invalid Apache folder.\r\nThe folder must be an absolute folder other than \"/\".";
    // Parent steps are dropped, not followed: "/srv/../etc" becomes /srv/etc/, and "/../.." leaves
    // "/" and is refused. Quotes and line breaks are taken out, so the row with "Alias" stays one
    // odd folder name inside the quoted DocumentRoot and cannot become a directive. Ports are
    // written as plain numbers: "+80" gives 80 and "08080" gives 8080.
    const HostileCase cases[] = {
        {"   ", "80", absolute, "", ""},
        {"", "80", absolute, "", ""},
        {"www/relative", "80", absolute, "", ""},
        {"/../..", "80", absolute, "", ""},
        {"/", "80", absolute, "", ""},

        // Config.ini gives the service 255 characters of a value: a longer
        // web path would be read back cut.
        {"/srv/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
         "/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/",
         "80", "[i] Invalid Apache folder.\r\nThe folder may hold at most 255 characters.", "", ""},
        {"/srv/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
         "/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/",
         "80", "", "DocumentRoot \"" "/srv/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
         "/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/" "\"", "Listen 80"},
        {"/srv/../etc", "80", "", "DocumentRoot \"/srv/etc/\"", "Listen 80"},
        // Config.ini holds single-byte text only: such a folder would leave
        // the service without a web path.
        {"/srv/web\xe6\x97\xa5", "80",
         "[i] Invalid Apache folder.\r\nThe folder may hold only single-byte (Latin-1) characters, not \"\xe6\x97\xa5\".", "",
         ""},
        {"/srv/\xf0\x9f\x8c\x80/", "80",
         "[i] Invalid Apache folder.\r\nThe folder may hold only single-byte (Latin-1) characters, not \"\xf0\x9f\x8c\x80\".", "",
         ""},
        {"/srv/caf\xc3\xa9/", "80", "", "DocumentRoot \"/srv/caf\xc3\xa9/\"", "Listen 80"},
        // Published to everybody: never the system's own configuration.
        {"/etc/", "80", "[i] Invalid Apache folder.\r\n/etc/ is a folder of the system; Apache would publish it to everybody.", "",
         ""},
        {"/srv/\"quoted\"\nAlias / /", "80", "", "DocumentRoot \"/srv/quotedAlias / /\"", "Listen 80"},
        {"/var/www/", "+80", "", "DocumentRoot \"/var/www/\"", "Listen 80"},
        {"/var/www/", "08080", "", "DocumentRoot \"/var/www/\"", "Listen 8080"},
    };
    world.installPackagesOnRecord(runner);
    // a2ensite comes right after both files are written, so failing it ends the run at the
    // earliest point where they can be read. Accepted rows therefore also end with "CAN NOT
    // install Apache.".
    runner.answer = [](const Command &command, CommandResult &result) {
        if (command.program == QLatin1String("a2ensite"))
            result.exitCode = 1;  // stop once the site and ports files are written
    };
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(std::string("folder ") + c.folder + ", port " + c.port);
        // Takes away the files of the row before. Otherwise the Apache installed there would be
        // detected in this row, and an old site file could satisfy the checks below.
        QDir(world.machine.path(QStringLiteral("/etc"))).removeRecursively();
        SetupInputs inputs = pagePresets();
        inputs.apacheFolder = QString::fromUtf8(c.folder);
        inputs.apachePort = QString::fromUtf8(c.port);
        feedback = RecordingFeedback();
        runner.log.clear();
        install(inputs);
        if (*c.message) {
            EXPECT_FALSE(inputValid);
            // Joined into one string, so a second message would make the comparison fail too, and
            // a difference is printed as readable text.
            EXPECT_EQ(feedback.messages.join(QLatin1Char('|')).toStdString(), c.message);
            EXPECT_TRUE(runner.log.isEmpty());
            continue;
        }
        EXPECT_TRUE(inputValid);
        EXPECT_EQ(feedback.messages, QStringList{QStringLiteral("CAN NOT install Apache.")});
        const QByteArray site = world.machine.read(QStringLiteral("/etc/apache2/sites-available/kwx02.conf"));
        const QByteArray ports = world.machine.read(QStringLiteral("/etc/apache2/ports.conf"));
        // The line has to be complete and directly followed by the Directory block. Text from the
        // folder that broke out of its line would stand between the two.
        EXPECT_TRUE(site.contains(QByteArray("\n") + c.documentRoot + "\n<Directory ")) << site.toStdString();
        EXPECT_EQ(site.count("DocumentRoot"), 1);
        EXPECT_TRUE(ports.contains(QByteArray("\n") + c.listen + "\n")) << ports.toStdString();
        // The port handed on in the paths must be the cleaned one that Apache listens on, not the
        // text as typed: "08080" has to arrive as 8080.
        EXPECT_EQ("Listen " + paths.apachePort.toStdString(), c.listen);
    }
}

// One command made to fail, with everything that must follow from it: message, cause, progress and
// whether the setup still counts as done.
struct FailureCase {
    const char *name;
    // A beginning is enough, but it has to tell the commands apart: "apt-get install -y
    // postgresql" does not match the driver's command, which goes on with odbc-postgresql.
    const char *failingCommand;  // the first command whose text starts with this fails
    CommandResult::Outcome outcome;
    const char *message;
    QList<int> progress;
    bool setupDone;
    const char *cause;  // what the message's cause says of the command (%port: the cluster's)
};

// Adds a parameter to the Installation fixture, so each row of the table runs as a test of its own
// with a new world, runner and feedback.
class StepFailures : public Installation, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StepFailures, StopWithTheStepsMessage)
{
    const FailureCase &c = GetParam();
    world.installPackagesOnRecord(runner);
    // Holding the row by reference is fine here, since gtest keeps the parameter for as long as
    // the test runs. Commands that do not match are left with the runner's default result.
    runner.answer = [&c](const Command &command, CommandResult &result) {
        if (!command.text().startsWith(QString::fromUtf8(c.failingCommand)))
            return;
        result.outcome = c.outcome;
        // A process that did not finish by itself has no exit status, so -1 goes with the other
        // outcomes. The installation has to look at the outcome first to word the cause.
        result.exitCode = c.outcome == CommandResult::Outcome::Finished ? 1 : -1;
    };
    install();
    EXPECT_TRUE(inputValid);
    EXPECT_EQ(setupDone, c.setupDone);
    EXPECT_EQ(feedback.messages, QStringList{QString::fromUtf8(c.message)});
    EXPECT_EQ(feedback.progress, c.progress);
    // The command is named, with how it failed.
    EXPECT_EQ(feedback.causes,
              QStringList{QString::fromUtf8(c.cause).replace(QStringLiteral("%port"), QString::number(world.pg.server().port))});
}

using Outcome = CommandResult::Outcome;
// The last progress value shows the step that failed. The restart is the one failure that does not
// stop the run: it is reported, the values go on to 100 and the setup counts as done. The package
// time limits differ, 300 s for Apache and 600 s for PostgreSQL. %port is filled in by the test,
// because the table holds fixed text. The names become parts of test names, so they may hold
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Steps, StepFailures,
    ::testing::Values(
        FailureCase{"PackageListsNotUpdated", "apt-get update", Outcome::Finished, "CAN NOT install Apache.", {10}, false,
                    "the command \"apt-get update\" ended with exit status 1"},
        FailureCase{"ApachePackage", "apt-get install -y apache2", Outcome::TimedOut, "CAN NOT install Apache.", {10}, false,
                    "the command \"apt-get install -y apache2\" did not end within its time limit of 300 s and was ended"},
        FailureCase{"SiteNotEnabled", "a2ensite", Outcome::Finished, "CAN NOT install Apache.", {10}, false,
                    "the command \"a2ensite kwx02\" ended with exit status 1"},
        FailureCase{"ServiceNotEnabled", "systemctl enable apache2", Outcome::NotStarted, "CAN NOT install Apache.", {10}, false,
                    "the command \"systemctl enable apache2\" could not be started"},
        FailureCase{"PhpPackage", "apt-get install -y php", Outcome::Finished, "CAN NOT install PHP.", {10, 20}, false,
                    "the command \"apt-get install -y php libapache2-mod-php php-pgsql\" ended with exit status 1"},
        FailureCase{"ApacheRestartOnlyReported", "systemctl restart apache2", Outcome::Finished, "Failure to start Apache.",
                    {10, 20, 30, 40, 50, 60, 70, 100}, true, "the command \"systemctl restart apache2\" ended with exit status 1"},
        FailureCase{"PostgreSQLPackage", "apt-get install -y postgresql", Outcome::Crashed, "CAN NOT install PostgreSQL.",
                    {10, 20, 30, 40}, false, "the command \"apt-get install -y postgresql\" was ended by a signal"},
        FailureCase{"PostgreSQLPackageTimedOut", "apt-get install -y postgresql", Outcome::TimedOut, "CAN NOT install PostgreSQL.",
                    {10, 20, 30, 40}, false,
                    "the command \"apt-get install -y postgresql\" did not end within its time limit of 600 s and was ended"},
        FailureCase{"PostgreSQLNotStarted", "systemctl start postgresql", Outcome::Finished, "CAN NOT install PostgreSQL.",
                    {10, 20, 30, 40}, false, "the command \"systemctl start postgresql\" ended with exit status 1"},
        FailureCase{"SuperuserPasswordNotSet", "runuser", Outcome::Finished, "CAN NOT install PostgreSQL.", {10, 20, 30, 40}, false,
                    "the command \"runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -p %port -d postgres\" ended with exit status 1"},
        FailureCase{"DriverPackage", "apt-get install -y odbc-postgresql", Outcome::Finished,
                    "CAN NOT install PostgreSQL driver.", {10, 20, 30, 40, 50}, false,
                    "the command \"apt-get install -y odbc-postgresql unixodbc\" ended with exit status 1"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(Installation, WithoutSystemdThePackagesInitScriptsRunTheServices)
{
    // Undoes what SetUp() made. It has to happen before install(), which looks at the machine when
    // it starts.
    QDir(world.machine.path(QStringLiteral("/run/systemd"))).removeRecursively();
    world.installPackagesOnRecord(runner);
    install();
    EXPECT_TRUE(setupDone) << feedback.messages.join(QLatin1Char('|')).toStdString();
    // The init scripts of the machine the wizard works on.
    EXPECT_TRUE(runner.log.contains(world.machine.path(QStringLiteral("/etc/init.d/apache2")) + QStringLiteral(" restart")))
        << runner.log.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(runner.log.contains(world.machine.path(QStringLiteral("/etc/init.d/postgresql")) + QStringLiteral(" start")));
    // Covers enabling as well as starting: without systemd no systemctl command may run at all,
    // since the first one would fail and end the installation.
    for (const QString &line : runner.log)
        EXPECT_FALSE(line.startsWith(QLatin1String("systemctl"))) << line.toStdString();
}

// Used for the rule on its own, without an installation around it. The folder must already be in
// cleaned form, absolute and with a closing slash, because the rule is asked after the cleaning.
struct FolderRuleCase {
    const char *name;
    QString folder;   // as toFixPath leaves it
    QString refusal;  // "" when the folder may be the document root
};

// The folders a new Apache may not publish: the system's own, and the
// program folder with what it holds of the service, judged as typed and
// through links. On the live machine's paths (nothing is written).
TEST(WebFolderRule, SystemFoldersAndTheProgramFolderAreRefused)
{
    test::TempProgramFolder program;
    // Has no closing slash, so the cases add one themselves where a folder is meant.
    const QString home = program.path();
    const QString parent = QFileInfo(home).path();
    QDir().mkpath(home + QStringLiteral("/ServerParts/apache"));
    // Made without a root, so it stands for the live machine and the paths are looked up as they
    // are.
    const ComponentDetection machine;
    const QString system = QStringLiteral(" is a folder of the system; Apache would publish it to everybody.");
    // Whole folder names are compared, so /etcetera/ passes although it begins like /etc. Some
    // folders are refused while one below them is allowed: /var/ but not /var/www/, /usr/ but not
    // /usr/share/kwx/, /home/ but not /home/kwx/public_html/. The program folder lies below the
    // temporary folder and is still refused as the program folder, so that reason is found before
    // the one about folders open to every user.
    const FolderRuleCase cases[] = {
        {"root", QStringLiteral("/"), QStringLiteral("The folder must be an absolute folder other than \"/\".")},
        {"etc", QStringLiteral("/etc/"), QStringLiteral("/etc/") + system},
        {"below etc", QStringLiteral("/etc/apache2/"), QStringLiteral("/etc/apache2/") + system},
        {"usr", QStringLiteral("/usr/"), QStringLiteral("/usr/") + system},
        {"var", QStringLiteral("/var/"), QStringLiteral("/var/") + system},
        {"home", QStringLiteral("/home/"), QStringLiteral("/home/") + system},
        {"root's home", QStringLiteral("/root/www/"), QStringLiteral("/root/www/") + system},
        {"boot", QStringLiteral("/boot/"), QStringLiteral("/boot/") + system},
        {"proc", QStringLiteral("/proc/self/"), QStringLiteral("/proc/self/") + system},
        {"sys", QStringLiteral("/sys/"), QStringLiteral("/sys/") + system},
        {"dev", QStringLiteral("/dev/"), QStringLiteral("/dev/") + system},
        {"run", QStringLiteral("/run/"), QStringLiteral("/run/") + system},
        {"bin", QStringLiteral("/bin/"), QStringLiteral("/bin/") + system},
        {"sbin", QStringLiteral("/sbin/"), QStringLiteral("/sbin/") + system},
        {"lib64", QStringLiteral("/lib64/"), QStringLiteral("/lib64/") + system},
        {"usr lib", QStringLiteral("/usr/lib/cgi-bin/"), QStringLiteral("/usr/lib/cgi-bin/") + system},
        {"program folder", home + QLatin1Char('/'), home + QStringLiteral("/ is the program folder.")},
        {"holds the program folder", parent + QLatin1Char('/'),
         parent + QStringLiteral("/ holds the program folder ") + home + QLatin1Char('.')},
        {"the kit", home + QStringLiteral("/ServerParts/"),
         home + QStringLiteral("/ServerParts/ lies in ") + home + QStringLiteral("/ServerParts/ of the program folder.")},
        {"in the kit", home + QStringLiteral("/ServerParts/apache/"),
         home + QStringLiteral("/ServerParts/apache/ lies in ") + home + QStringLiteral("/ServerParts/ of the program folder.")},
        {"the web interface's source", home + QStringLiteral("/KWX-02/"),
         home + QStringLiteral("/KWX-02/ lies in ") + home + QStringLiteral("/KWX-02/ of the program folder.")},
        {"var www", QStringLiteral("/var/www/"), QString()},
        {"a home's folder", QStringLiteral("/home/kwx/public_html/"), QString()},
        {"srv", QStringLiteral("/srv/kwx/"), QString()},
        {"a name that begins like etc", QStringLiteral("/etcetera/"), QString()},
        {"usr share", QStringLiteral("/usr/share/kwx/"), QString()},
        {"the logs", QStringLiteral("/var/log/kwx/"), QStringLiteral("/var/log/kwx/") + system},
        // Open to every user: their files would be published.
        {"below tmp", QStringLiteral("/tmp/www/"),
         QStringLiteral("/tmp/www/ lies in /tmp/, which every user may write to; Apache would publish their files to everybody.")},
        {"below var tmp", QStringLiteral("/var/tmp/www/"),
         QStringLiteral("/var/tmp/www/ lies in /var/tmp/, which every user may write to; Apache would publish their files to everybody.")},
        // (The program folder of this test lies in the system's folder for
        // temporary files.)
        {"beside the program's files", home + QStringLiteral("/www/"),
         home + QStringLiteral("/www/ lies in ") + QDir::tempPath()
             + QStringLiteral("/, which every user may write to; Apache would publish their files to everybody.")},
    };
    for (const FolderRuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        // An allowed folder gives an empty refusal. Qt compares a null and an empty string as
        // equal, so QString() in the table stands for either.
        EXPECT_EQ(webFolderRefusal(c.folder, machine, home), c.refusal);
    }
}

// A folder of the machine tree that links to a refused folder is refused
// with the folder it leads to.
TEST(WebFolderRule, LinksAreFollowedOnTheMachine)
{
    test::TempProgramFolder program;
    test::FixtureTree machine;
    machine.makeFolder(QStringLiteral("/etc/apache2"));
    machine.makeFolder(QStringLiteral("/srv"));
    // A relative target is taken from the folder the link lies in: from /srv, "../etc" leads to
    // the /etc of this tree and not to that of the live machine.
    ASSERT_TRUE(QFile::link(QStringLiteral("../etc"), machine.path(QStringLiteral("/srv/published"))));
    ASSERT_TRUE(QFile::link(program.path(), machine.path(QStringLiteral("/srv/program"))));
    machine.makeFolder(QStringLiteral("/var/www"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/var/www"), machine.path(QStringLiteral("/srv/www"))));
    const ComponentDetection detection(machine.root());
    // The message gives the folder as typed and the place it leads to, both as paths of the
    // machine without the tree's root. The part after the link is kept: /srv/published plus
    // apache2 becomes /etc/apache2/.
    EXPECT_EQ(webFolderRefusal(QStringLiteral("/srv/published/apache2/"), detection, program.path()),
              QStringLiteral("/srv/published/apache2/ leads to /etc/apache2/, a folder of the system; Apache would "
                             "publish it to everybody."));
    // The folder is recognised as the program folder through the link, although as text the two
    // paths have nothing in common.
    EXPECT_EQ(webFolderRefusal(QStringLiteral("/srv/program/"), detection, program.path()),
              QStringLiteral("/srv/program/ is the program folder."));
    EXPECT_EQ(webFolderRefusal(QStringLiteral("/srv/www/kwx/"), detection, program.path()), QString());
}

// On a machine tree: a link is followed as far as it goes, also to a folder
// that does not exist yet (which the package would make below /etc); a
// folder every user may write to, or one below it, is refused; a folder
// beside the program's files is not.
TEST(WebFolderRule, LinksAreFollowedAsFarAsTheyGoAndOpenFoldersAreRefused)
{
    test::FixtureTree machine;
    // The program folder lies inside the machine tree here, under an /opt whose permissions the
    // test controls. In a temporary folder open to every user the last case could not be accepted.
    const QString home = machine.path(QStringLiteral("/opt/kwx"));
    machine.makeFolder(QStringLiteral("/opt/kwx/ServerParts"));
    machine.makeFolder(QStringLiteral("/etc"));
    machine.makeFolder(QStringLiteral("/srv/shared"));
    machine.makeFolder(QStringLiteral("/srv/sticky"));
    // Sets the mode outright, whatever the umask made of it. Others may read and enter /opt but
    // not write to it, so /opt/kwx/www/ has no parent in the tree open to every user.
    ASSERT_TRUE(QFile::setPermissions(machine.path(QStringLiteral("/opt")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                               QFile::ReadOther | QFile::ExeOther));
    ASSERT_EQ(::chmod(QFile::encodeName(machine.path(QStringLiteral("/srv/shared"))).constData(), 0777), 0);
    // chmod is called directly because Qt's permission flags have no sticky bit. That bit keeps
    // users from removing each other's files but not from adding their own, so the folder counts
    // as open all the same.
    ASSERT_EQ(::chmod(QFile::encodeName(machine.path(QStringLiteral("/srv/sticky"))).constData(), 01777), 0);
    // The target does not exist. A check that gave up on a broken link would take /srv/later for
    // an ordinary folder, and creating it later would make a folder below /etc.
    ASSERT_TRUE(QFile::link(QStringLiteral("../etc/kwx-later"), machine.path(QStringLiteral("/srv/later"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("later"), machine.path(QStringLiteral("/srv/twice"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("shared/www"), machine.path(QStringLiteral("/srv/into-shared"))));
    const ComponentDetection detection(machine.root());
    // A link is followed step by step with the rest of the path kept: /srv/twice/www/ goes through
    // later to /etc/kwx-later and ends as /etc/kwx-later/www/. In the same way /srv/into-shared/
    // ends in /srv/shared/www, which does not exist, so the refusal comes from the open folder
    // above it.
    const FolderRuleCase cases[] = {
        {"a link to a folder not made yet", QStringLiteral("/srv/later/"),
         QStringLiteral("/srv/later/ leads to /etc/kwx-later/, a folder of the system; Apache would publish it to everybody.")},
        {"a link to that link", QStringLiteral("/srv/twice/www/"),
         QStringLiteral("/srv/twice/www/ leads to /etc/kwx-later/www/, a folder of the system; Apache would publish it to "
                        "everybody.")},
        {"open to every user", QStringLiteral("/srv/shared/"),
         QStringLiteral("Every user may write to /srv/shared/; Apache would publish their files to everybody.")},
        {"below a folder open to every user", QStringLiteral("/srv/into-shared/"),
         QStringLiteral("/srv/into-shared/ lies in /srv/shared/, which every user may write to; Apache would publish their files "
                        "to everybody.")},
        {"open to every user, sticky", QStringLiteral("/srv/sticky/www/"),
         QStringLiteral("/srv/sticky/www/ lies in /srv/sticky/, which every user may write to; Apache would publish their files "
                        "to everybody.")},
        {"the logs", QStringLiteral("/var/log/apache2/"),
         QStringLiteral("/var/log/apache2/ is a folder of the system; Apache would publish it to everybody.")},
        {"beside the program's files", QStringLiteral("/opt/kwx/www/"), QString()},
    };
    for (const FolderRuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(webFolderRefusal(c.folder, detection, home), c.refusal);
    }
}

// The web folder is checked again right before it is written into: a link
// put in its place while the package was installed (minutes after the first
// check) is refused, and nothing is made through it.
TEST_F(Installation, AWebFolderChangedDuringTheInstallationIsNotWrittenInto)
{
    world.installPackagesOnRecord(runner);
    // The earlier hook is captured in previous before onRun is replaced, and it is called first.
    // Without that call the package's files would never reach the machine tree, and the run would
    // fail for another reason than the one tested.
    runner.onRun = [this, previous = runner.onRun](const Command &command) {
        previous(command);
        // The moment between the two checks: the folder passed the first one because nothing was
        // there yet, and the site has not been written.
        if (command.text() == QLatin1String("apt-get install -y apache2")) {
            world.machine.makeFolder(QStringLiteral("/srv/kwx"));
            // Taken from /srv/kwx, where the link lies, the target is /etc/kwx-site. The folder
            // around the link has to be made first, or the link could not be created.
            QFile::link(QStringLiteral("../../etc/kwx-site"), world.machine.path(QStringLiteral("/srv/kwx/www")));
        }
    };
    SetupInputs inputs = pagePresets();
    inputs.apacheFolder = QStringLiteral("/srv/kwx/www/");
    install(inputs);
    EXPECT_TRUE(inputValid);
    EXPECT_FALSE(setupDone);
    EXPECT_EQ(feedback.messages, QStringList{QStringLiteral("CAN NOT install Apache.")});
    EXPECT_EQ(feedback.causes, QStringList{QStringLiteral("the web folder changed during the installation: /srv/kwx/www/ leads to "
                                                          "/etc/kwx-site/, a folder of the system; Apache would publish it to "
                                                          "everybody. Nothing was written into it")});
    // The target of the link does not exist at the start, so its absence now proves that nothing
    // was created through the link.
    EXPECT_FALSE(QFileInfo::exists(world.machine.path(QStringLiteral("/etc/kwx-site"))));
    EXPECT_FALSE(QFileInfo::exists(world.machine.path(QStringLiteral("/etc/apache2/sites-available/kwx02.conf"))));
    // Ends with the package: a2ensite is not reached, so no half-configured site is enabled.
    EXPECT_EQ(runner.log, (QStringList{QStringLiteral("apt-get update"), QStringLiteral("apt-get install -y apache2")}));
}

// An existing Apache whose enabled site gives no usable document root (none,
// or a relative one) would leave the service nowhere to put the web
// interface: refused before the first step, naming the site file and what
// is missing; nothing is installed and Config.ini stays as it was.
TEST_F(Installation, AnExistingApacheWithoutAnAbsoluteDocumentRootIsRefusedBeforeTheFirstStep)
{
    const QString site = QStringLiteral("/etc/apache2/sites-enabled/000-default.conf");
    // line replaces the DocumentRoot line of the site file; an empty one leaves a blank line and
    // so a site without a root. The relative case is shown as "www/" in the cause because the
    // folder has had its closing slash added before it is judged.
    const struct {
        const char *name;
        QString line;   // in place of the site's DocumentRoot line
        QString cause;  // its beginning
    } cases[] = {
        {"no DocumentRoot", QString(), QStringLiteral("the enabled site ") + site + QStringLiteral(" has no DocumentRoot, ")},
        {"a relative one", QStringLiteral("\tDocumentRoot www"),
         QStringLiteral("the DocumentRoot \"www/\" of ") + site + QStringLiteral(" is not an absolute folder, ")},
    };
    const QByteArray before = "[KWX]\r\nSetup=0\r\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        world.addApache();
        world.addPhp();
        world.addPostgreSQL();
        // Read from the source tree, so each round starts from the unchanged text and not from
        // what the round before wrote to the machine.
        QFile fixture(QStringLiteral(KWX_SOURCE_DIR "/tests/setup/fixtures/debian-apache") + site);
        ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(fixture.readAll()).split(QLatin1Char('\n'));
        for (QString &line : lines) {
            if (line.contains(QLatin1String("DocumentRoot")))
                line = c.line;
        }
        world.machine.write(site, lines.join(QLatin1Char('\n')).toUtf8());
        QFile config(world.program.file(QStringLiteral("Config.ini")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(before);
        config.close();
        // A new runner, not just an empty log, so nothing set on it in an earlier round has an
        // effect.
        runner = RecordingRunner();
        feedback = RecordingFeedback();

        install();
        EXPECT_TRUE(inputValid);
        EXPECT_FALSE(setupDone);
        EXPECT_EQ(feedback.messages, QStringList{QStringLiteral("CAN NOT use the existing Apache.")});
        ASSERT_EQ(feedback.causes.size(), 1);
        // Beginning and ending are checked separately, which pins the facts and the statement that
        // nothing was installed but leaves the explanation between them free.
        EXPECT_TRUE(feedback.causes.first().startsWith(c.cause)) << feedback.causes.first().toStdString();
        EXPECT_TRUE(feedback.causes.first().endsWith(QStringLiteral("; nothing was installed"))) << feedback.causes.first().toStdString();
        EXPECT_EQ(feedback.progress, QList<int>{10});
        EXPECT_EQ(runner.log, QStringList()) << "nothing installed";
        ASSERT_TRUE(config.open(QIODevice::ReadOnly));
        // Compared byte for byte: an early refusal may not even rewrite the file with the same
        // keys.
        EXPECT_EQ(config.readAll(), before);
        config.close();
    }
}

// Whether Config.ini can be replaced is known before the database is made:
// the new file is written beside it and read back. An immutable Config.ini,
// a program folder that takes no new file, a disk that takes no more bytes
// (here a file size limit): the run fails there, naming the file and why,
// with no database made and Config.ini as it was; once mended, a run goes
// through.
TEST_F(Installation, AConfigIniThatCannotBeReplacedFailsBeforeTheDatabaseIsMade)
{
    const QString config = world.program.file(QStringLiteral("Config.ini"));
    const QByteArray before = "[KWX]\r\nSetup=0\r\n";
    // harm makes the file impossible to replace and mend takes that back. Both run within one
    // round, so the second installation meets the same machine without the obstacle.
    struct Case {
        const char *name;
        bool needsRoot;
        std::function<void()> harm;
        std::function<void()> mend;
        QString why;
    };
    // Holds the limit in force at the start, whatever it is, so that mend can put back exactly
    // that value.
    struct rlimit unlimited {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    // Counts as done only when the program started, ended by itself within 10 seconds and gave
    // status 0.
    const auto chattr = [](const QString &flag, const QString &path) {
        QProcess process;
        process.start(QStringLiteral("chattr"), {flag, path});
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    const Case cases[] = {
        {"an immutable Config.ini", true, [&] { ASSERT_TRUE(chattr(QStringLiteral("+i"), config)); },
         [&] { chattr(QStringLiteral("-i"), config); }, QStringLiteral("it is immutable (chattr +i)")},
        {"a program folder that takes no new file", true, [&] { ASSERT_TRUE(chattr(QStringLiteral("+i"), world.program.path())); },
         [&] { chattr(QStringLiteral("-i"), world.program.path()); }, QString()},
        {"a full disk", false,
         [&] {
             // Room for the file as it is and for one key, not for the new
             // file.
             struct rlimit small = unlimited;
             // The file as it is has 16 bytes and fits. The new text passes 64 bytes with the
             // WebPath line: 16 for the KWX section, then 10, 20, 11 and 23 make 80. Only the soft
             // limit is lowered, so it can be raised again without special rights. SIGXFSZ has to
             // be ignored, because by default it would end the test program where a failed write
             // is wanted.
             small.rlim_cur = 64;
             ::signal(SIGXFSZ, SIG_IGN);
             ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
         },
         [&] { ::setrlimit(RLIMIT_FSIZE, &unlimited); }, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Setting the immutable attribute needs root's rights, so without them these cases are
        // passed over and the one with the size limit still runs.
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        world.addApache();
        world.addPhp();
        world.addPostgreSQL();
        // An existing database or login would stop the run at 60, before Config.ini is tried at
        // all.
        superuser.dropDatabaseAndLogin();
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(before);
        file.close();
        feedback = RecordingFeedback();

        c.harm();
        install();
        // Comes before any check, so that the file can be opened again, the folder can be removed,
        // and a failing expectation does not leave the limit or the attribute in place.
        c.mend();
        EXPECT_TRUE(inputValid);
        EXPECT_FALSE(setupDone);
        EXPECT_EQ(feedback.messages, QStringList{QStringLiteral("CAN NOT write Config.ini.")});
        ASSERT_EQ(feedback.causes.size(), 1);
        const QString cause = feedback.causes.first();
        EXPECT_TRUE(cause.startsWith(QStringLiteral("the file %1 cannot be replaced: ").arg(config))) << cause.toStdString();
        // An empty why is contained in any text, so the cases without one check just the beginning
        // and the ending of the cause.
        EXPECT_TRUE(cause.contains(c.why)) << cause.toStdString();
        EXPECT_TRUE(cause.endsWith(QStringLiteral("; the database was not made"))) << cause.toStdString();
        EXPECT_EQ(feedback.progress, (QList<int>{10, 20, 30, 40, 50, 60, 70}));
        // The block raises an error when the database exists, so a statement that succeeds means
        // that it is absent. This asks the server itself and does not rely on the message.
        EXPECT_EQ(superuser.exec(QStringLiteral("DO $$BEGIN IF EXISTS (SELECT 1 FROM pg_database WHERE datname = 'db_KWX-02') "
                                                "THEN RAISE 'the database was made'; END IF; END$$")),
                  true);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
        file.close();
        // The draft is a hidden file beside Config.ini, its name beginning with ".Config.ini", so
        // the listing has to ask for hidden files to see one left behind.
        EXPECT_EQ(QDir(world.program.path()).entryList({QStringLiteral(".Config.ini*")}, QDir::Files | QDir::Hidden), QStringList())
            << "no draft left";

        // The same machine and cluster, without dropping anything in between. The run would stop
        // at the existing database or login if the failed one had made either.
        feedback = RecordingFeedback();
        install();
        EXPECT_TRUE(setupDone) << feedback.messages.join(QLatin1Char('|')).toStdString();
        QString value;
        toGETIniFile(QStringLiteral("KWX"), QStringLiteral("Setup"), value, config, 256);
        EXPECT_EQ(value, QStringLiteral("1"));
    }
    superuser.recreateDatabase();
}

// The installation writes Config.ini as its last step. A stop that comes
// while the database is being made is honoured only after that: the
// database and Config.ini are both complete, and a later start runs the
// service instead of finding a database it may not make again.
TEST_F(Installation, AStopWhileTheDatabaseIsMadeComesAfterConfigIni)
{
    class StopAtDatabase : public RecordingFeedback {
    public:
        // The flag stays set once it is raised, because later steps call this again with other
        // descriptions and must not withdraw the request.
        void stepStarted(const QString &description) override { stop = stop || description == QLatin1String("Creating the database"); }
        bool stopRequested() const override { return stop; }
        bool stop = false;
    };
    world.addApache();
    world.addPhp();
    world.addPostgreSQL();
    superuser.dropDatabaseAndLogin();
    const QString config = world.program.file(QStringLiteral("Config.ini"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[KWX]\r\nSetup=0\r\n");
    file.close();

    // install() always reports to the fixture's own feedback, so this test makes the installation
    // itself to pass the one that asks for a stop.
    StopAtDatabase stopping;
    const ComponentDetection detection(world.machine.root());
    ComponentInstallation installation(detection, runner, stopping, world.program.path());
    SetupInputs inputs = pagePresets();
    installation.toInstallSoftwareComponent(DetectionResult::toAnalyseSoftwareComponent(detection), inputs);
    // Guards the test itself: if the step's description were reworded, no stop would be asked for
    // and the checks below would pass without testing anything.
    EXPECT_TRUE(stopping.stop);
    EXPECT_TRUE(installation.setupDone()) << stopping.messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(stopping.progress, (QList<int>{10, 20, 30, 40, 50, 60, 70, 100}));
    QString value;
    toGETIniFile(QStringLiteral("KWX"), QStringLiteral("Setup"), value, config, 256);
    EXPECT_EQ(value, QStringLiteral("1"));
    // Setup alone would not show a complete file. The web path comes from the detected Apache and
    // proves that the sections after it were written too.
    toGETIniFile(QStringLiteral("Apache"), QStringLiteral("WebPath"), value, config, 256);
    EXPECT_EQ(value, QStringLiteral("/srv/kwx/www/"));
    EXPECT_EQ(world.pg.value(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")), QStringLiteral("106"));
}

// A value Config.ini cannot hold as it is (here what the detection finds:
// an existing Apache's document root, an existing PostgreSQL's folder)
// fails the installation before the database is made, with a message naming
// the key and the value; Config.ini is left as it was (never Setup=1
// without its paths). Once the machine is mended, a run again goes through:
// it meets no database an earlier run made.
TEST_F(Installation, AValueConfigIniCannotHoldFailsBeforeTheDatabaseIsMade)
{
    // Needed here so that the site's text can be read below. The loop adds Apache again in each
    // round.
    world.addApache();
    const QString site = QStringLiteral("/etc/apache2/sites-enabled/000-default.conf");
    const QString siteText = QString::fromUtf8(world.machine.read(site));
    // 5 + 260 = 265 characters, and the closing slash makes 266, above the 255 the service reads
    // of a value.
    const QString longFolder = QStringLiteral("/srv/") + QString(260, QLatin1Char('w'));
    const QString unit = QStringLiteral("/lib/systemd/system/pg.service");
    // The folder of an existing PostgreSQL is worked out from the program its service starts:
    // /opt/pgsql/bin/pg_ctl gives /opt/pgsql/. The name put in for %1 thus ends up in the Path
    // key.
    const QString unitText = QStringLiteral("[Service]\nExecStart=/opt/%1/bin/pg_ctl start -D /data\n");
    // broken and mended are whole texts for the same file, written before the first and the second
    // run. In refused the character outside Latin-1 stands as a backslash escape, since the cause
    // shows it that way.
    const struct {
        const char *name;
        QString file;     // of the machine
        QString broken;   // its text for the first run
        QString mended;   // and for the second
        QString refused;  // the key and the value, as the cause shows them
    } cases[] = {
        {"a character outside single-byte text", site,
         QString(siteText).replace(QStringLiteral("/srv/kwx/www"), QStringLiteral("/srv/web\u65e5")), siteText,
         QStringLiteral("[Apache] WebPath \"/srv/web\\u65e5/\"")},
        {"more characters than the service reads", site, QString(siteText).replace(QStringLiteral("/srv/kwx/www"), longFolder),
         siteText, QStringLiteral("[Apache] WebPath \"") + longFolder + QStringLiteral("/\"")},
        {"a folder of an existing PostgreSQL", unit, unitText.arg(QStringLiteral("pg\u65e5")), unitText.arg(QStringLiteral("pgsql")),
         QStringLiteral("[PostgreSQL] Path \"/opt/pg\\u65e5/\"")},
    };
    const QByteArray before = "[KWX]\r\nSetup=0\r\n[WebBrowser]\r\nPath=/usr/bin/firefox\r\n";
    const QString config = world.program.file(QStringLiteral("Config.ini"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        world.addApache();
        world.addPhp();
        world.addPostgreSQL();
        // Has to follow the three calls above, because addApache() puts the fixture's site file
        // back and would undo the broken text.
        world.machine.write(c.file, c.broken.toUtf8());
        superuser.dropDatabaseAndLogin();
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(before);
        file.close();
        feedback = RecordingFeedback();

        install();
        EXPECT_TRUE(inputValid);
        EXPECT_FALSE(setupDone);
        EXPECT_EQ(feedback.messages, QStringList{QStringLiteral("CAN NOT write Config.ini.")});
        ASSERT_EQ(feedback.causes.size(), 1);
        EXPECT_TRUE(feedback.causes.first().startsWith(QStringLiteral("Config.ini cannot hold ") + c.refused + QStringLiteral(" as it is")))
            << feedback.causes.first().toStdString();
        EXPECT_TRUE(feedback.causes.first().endsWith(QStringLiteral("; the database was not made")));
        EXPECT_EQ(feedback.progress, (QList<int>{10, 20, 30, 40, 50, 60, 70}));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The browser section has to survive as well, and Setup has to stay 0. A file with Setup=1
        // and a missing path would make the next start run the service without it.
        EXPECT_EQ(file.readAll(), before);
        file.close();

        // Only the one file is put right; database, login and Config.ini stay as the failed run
        // left them, which is what a user would start again from.
        world.machine.write(c.file, c.mended.toUtf8());
        feedback = RecordingFeedback();
        install();
        EXPECT_TRUE(setupDone) << feedback.messages.join(QLatin1Char('|')).toStdString();
        QString value;
        toGETIniFile(QStringLiteral("KWX"), QStringLiteral("Setup"), value, config, 256);
        EXPECT_EQ(value, QStringLiteral("1"));
    }
    superuser.recreateDatabase();
}

// A full set of values that Config.ini can hold, so a test of the writer can spoil a single field.
InstalledPaths debianPaths()
{
    InstalledPaths paths;
    paths.apachePath = QStringLiteral("/etc/apache2/");
    paths.apachePort = QStringLiteral("8088");
    paths.webPath = QStringLiteral("/var/www/");
    paths.phpPath = QStringLiteral("/etc/php/8.2/");
    paths.postgreSQLPath = QStringLiteral("/usr/lib/postgresql/15/");
    // Part of the paths but not of the file: the texts expected below hold folders and the port,
    // and no password.
    paths.postgreSQLPw = QStringLiteral("Wiz4rd-Pass_015");
    return paths;
}

// Tests the writer alone, in three situations: a file with other content, no file, and a path that
// cannot be written.
TEST(SetupConfig, WritesTheKeysInOrderAndLeavesTheBrowserSection)
{
    test::FixtureTree folder;
    const QString file = folder.path(QStringLiteral("/Config.ini"));
    folder.write(QStringLiteral("/Config.ini"), "[KWX]\r\nSetup=0\r\n[WebBrowser]\r\nPath=/usr/bin/firefox\r\n");
    const InstalledPaths paths = debianPaths();
    ASSERT_TRUE(toWriteSetupConfig(file, paths));
    // Setup is changed where it stands, and the sections that are missing are added after the
    // browser's. Comparing the whole text also fixes the CRLF line ends and the order of the keys.
    EXPECT_EQ(folder.read(QStringLiteral("/Config.ini")).toStdString(),
              "[KWX]\r\nSetup=1\r\n[WebBrowser]\r\nPath=/usr/bin/firefox\r\n[Apache]\r\nPath=/etc/apache2/\r\n"
              "Port=8088\r\nWebPath=/var/www/\r\n[PHP]\r\nPath=/etc/php/8.2/\r\n[PostgreSQL]\r\n"
              "Path=/usr/lib/postgresql/15/\r\n");

    // Without a file the sections appear in the order written, Setup first.
    const QString fresh = folder.path(QStringLiteral("/fresh/Config.ini"));
    // The folder has to exist; what this part leaves out is just the file.
    folder.makeFolder(QStringLiteral("/fresh"));
    ASSERT_TRUE(toWriteSetupConfig(fresh, paths));
    EXPECT_EQ(folder.read(QStringLiteral("/fresh/Config.ini")).toStdString(),
              "[KWX]\r\nSetup=1\r\n[Apache]\r\nPath=/etc/apache2/\r\nPort=8088\r\nWebPath=/var/www/\r\n[PHP]\r\n"
              "Path=/etc/php/8.2/\r\n[PostgreSQL]\r\nPath=/usr/lib/postgresql/15/\r\n");

    // A Config.ini that cannot be written is no success.
    folder.makeFolder(QStringLiteral("/folder/Config.ini"));
    // A folder stands where the file should be, so the write cannot succeed whatever rights the
    // test runs with, root included.
    EXPECT_FALSE(toWriteSetupConfig(folder.path(QStringLiteral("/folder/Config.ini")), paths));
}

// Config.ini that is a link to a file elsewhere stays that link, and the
// file keeps its mode; no new file is left beside either.
TEST(SetupConfig, KeepsTheLinkAndTheModeOfConfigIni)
{
    test::FixtureTree folder;
    folder.write(QStringLiteral("/etc/kwx/Config.ini"), "[KWX]\r\nSetup=0\r\n");
    const QString target = folder.path(QStringLiteral("/etc/kwx/Config.ini"));
    // Read and write for the owner and read for the group is 0640, the value compared below. A new
    // file put in place of the old one would have the default mode unless the old one is carried
    // over.
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    folder.makeFolder(QStringLiteral("/program"));
    const QString config = folder.path(QStringLiteral("/program/Config.ini"));
    ASSERT_TRUE(QFile::link(QStringLiteral("../etc/kwx/Config.ini"), config));

    ASSERT_TRUE(toWriteSetupConfig(config, debianPaths()));
    // Renaming a new file over the link itself would turn it into a plain file and leave the real
    // one behind with Setup=0.
    EXPECT_TRUE(QFileInfo(config).isSymLink());
    EXPECT_TRUE(folder.read(QStringLiteral("/etc/kwx/Config.ini")).startsWith("[KWX]\r\nSetup=1\r\n"));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &status), 0);
    // The mask drops the bits for the kind of file and keeps the permissions with the set-ID and
    // sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // The new file may have been drafted beside the link or beside its target, so both folders are
    // listed, hidden files included.
    EXPECT_EQ(QDir(folder.path(QStringLiteral("/etc/kwx"))).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Config.ini")});
    EXPECT_EQ(QDir(folder.path(QStringLiteral("/program"))).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("Config.ini")});
}

// Config.ini is written whole or not at all: any value it cannot hold
// leaves every byte of it as it was, whichever key it belongs to.
TEST(SetupConfig, AValueTheFileCannotHoldLeavesItAsItWas)
{
    // The character is outside Latin-1, so it has no single byte in Config.ini.
    const QString wide = QStringLiteral("/srv/web\u65e5/");
    const struct {
        const char *name;
        // A pointer to a member lets the table name the field to spoil, so one loop covers the
        // four paths in the same way.
        QString InstalledPaths::*value;
    } cases[] = {
        {"Apache path", &InstalledPaths::apachePath}, {"web path", &InstalledPaths::webPath},
        {"PHP path", &InstalledPaths::phpPath},       {"PostgreSQL path", &InstalledPaths::postgreSQLPath},
    };
    // Already holds an Apache section with another port. A writer that set keys one by one would
    // change Setup or this port before it reached the value it cannot store.
    const QByteArray before = "[KWX]\r\nSetup=0\r\n[WebBrowser]\r\nPath=/usr/bin/firefox\r\n[Apache]\r\nPort=80\r\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::FixtureTree folder;
        folder.write(QStringLiteral("/Config.ini"), before);
        InstalledPaths paths = debianPaths();
        // The member access binds first, so this sets the field of paths that c.value points to
        // and leaves the other fields valid.
        paths.*c.value = wide;
        // The running program's configuration is global, so it is set to a known text first. A
        // failed write must not change it either, or memory and file would disagree about the web
        // path.
        g_SystemConfig.WebPath = QStringLiteral("#NULL");
        EXPECT_FALSE(toWriteSetupConfig(folder.path(QStringLiteral("/Config.ini")), paths));
        EXPECT_EQ(folder.read(QStringLiteral("/Config.ini")), before);
        EXPECT_EQ(g_SystemConfig.WebPath, QStringLiteral("#NULL"));
        EXPECT_EQ(QDir(folder.root()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Config.ini")})
            << "no temporary file left";
    }
}

} // namespace
} // namespace kwx::setup
