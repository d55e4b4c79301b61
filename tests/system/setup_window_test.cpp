// The setup wizard's window of the kwx02 binary on an X display of its own,
// clicked as a user would, on the world's machine tree: every way the
// wizard can end while a command runs or while it waits on a page (a stop
// signal, Ctrl+C, Ctrl+\, the close box, Cancel, the display ending, the
// window killed) ends the command with every process of its group, then the
// wizard, with one line, and leaves Config.ini as it was; a stop or the end
// of the display while the database is made comes after Config.ini; a whole
// installation says so in one line and hands over to the service.
//
// The first command of a machine without Apache is "apt-get update": a
// stand-in first on PATH that runs until it is ended, with a child that
// ignores SIGTERM (and, where a case says so, a first process that ignores
// it too).
#include "system/SystemWorld.h"
#include "system/XInput.h"

#include "database/InstallationSettings.h"
#include "setup/FixtureTree.h"
#include "setup/SetupWorld.h"

#include "support/CommandStandIns.h"
#include "support/ProcessProbe.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <ostream>

namespace kwx::test {
namespace {

const QString kTitle = QStringLiteral("Norvane Manager ( KWX-02 )");
// Centres of the buttons in the window (frm_Setup's layout).
constexpr QPoint kNext{554, 204};
constexpr QPoint kCancel{654, 204};
constexpr QPoint kInstall{710, 552};
constexpr QPoint kCancelOnComponentPage{810, 552};
constexpr QPoint kPortBox{545, 186};
constexpr QSize kComponentPage{873, 581};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SetupWindow {
public:
    // `machine`: the machine tree the wizard works on (else the world's
    // empty one, where "apt-get update" runs until it is ended; with
    // `leaderIgnoresTerm` its first process ignores SIGTERM too).
    explicit SetupWindow(const FixtureTree *machine = nullptr, bool leaderIgnoresTerm = false)
    {
        if (machine) {
            QFile script(commands_.filePath(QStringLiteral("apt-get")));
            script.open(QIODevice::WriteOnly);
            script.write("#!/bin/sh\nexit 0\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        } else {
            writeLastingAptGet(commands_.path(), leaderIgnoresTerm);
        }

        SystemWorld::Options options;
        options.display = true;
        options.screen = QStringLiteral("1024x768x24");
        options.environment.insert(QStringLiteral("PATH"), commands_.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        if (machine)
            options.environment.insert(QStringLiteral("KWX_SYSTEM_ROOT"), machine->root());
        world_ = std::make_unique<SystemWorld>(options);
        if (!world_->setupError().isEmpty())
            return;
        world_->setConfigValue(QStringLiteral("KWX"), QStringLiteral("Setup"), QStringLiteral("0"));
        copyApacheKit(world_->home());
        configBefore_ = config();
        input_ = std::make_unique<XInput>(world_->displayEnvironmentEntry().section(QLatin1Char('='), 1));
    }

    SystemWorld &world() { return *world_; }
    XInput &input() { return *input_; }
    QString setupError() const { return world_->setupError().isEmpty() ? input_->error() : world_->setupError(); }
    QByteArray config() const { return readFile(world_->home() + QStringLiteral("/Config.ini")); }
    QByteArray configBefore() const { return configBefore_; }
    qint64 leader() const { return pidInFile(commands_.filePath(QStringLiteral("leader"))); }
    qint64 child() const { return pidInFile(commands_.filePath(QStringLiteral("child"))); }

    // The wizard's window (the first one of its title).
    XInput::Window window() const
    {
        const QList<XInput::Window> shown = input_->windows(kTitle);
        return shown.isEmpty() ? XInput::Window{} : shown.first();
    }

    bool start()
    {
        return world_->startService() && world_->waitFor([this] { return window().id != 0 || !world_->isServiceRunning(); })
               && window().id != 0;
    }

    void clickInWindow(QPoint at) { input_->click(window().rect.topLeft() + at); }

    // Next, then Install: "apt-get update" runs.
    bool reachRunningCommand()
    {
        clickInWindow(kNext);
        if (!world_->waitFor([this] { return window().rect.size() == kComponentPage; }, 10000))
            return false;
        clickInWindow(kInstall);
        return world_->waitFor([this] { return child() > 0 && leader() > 0; });
    }

    qint64 windowProcess() const
    {
        for (const qint64 pid : world_->serviceChildren()) {
            if (commandLineOf(pid).contains("--setup-window-process"))
                return pid;
        }
        return 0;
    }

    // What the program said: its lines that begin with "kwx02:".
    QStringList saidLines() const
    {
        QStringList said;
        for (const QString &line : world_->serviceOutput().split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("kwx02")))
                said.append(line);
        return said;
    }

    ~SetupWindow()
    {
        // A run that failed early may have left the stand-in's child, which
        // ignores SIGTERM, and its first process. Only those: their process
        // ids may have gone to other processes since.
        world_.reset();
        if (commandLineOf(child()) == stubbornChildCommandLine(120))
            ::kill(pid_t(child()), SIGKILL);
        if (commandLineOf(leader()).contains(commands_.filePath(QStringLiteral("apt-get")).toLocal8Bit()))
            ::kill(pid_t(leader()), SIGKILL);
    }

private:
    QTemporaryDir commands_;
    std::unique_ptr<SystemWorld> world_;
    std::unique_ptr<XInput> input_;
    QByteArray configBefore_;
};

// A terminal's Ctrl+C, Ctrl+\ or hang-up reaches the program and its window
// (the command runs in a group of its own).
void signalProgramAndWindow(SetupWindow &setup, int signalNumber)
{
    const qint64 window = setup.windowProcess();
    setup.world().signalService(signalNumber);
    if (window > 0)
        ::kill(pid_t(window), signalNumber);
}

struct EndCase {
    const char *name;
    bool commandRunning;                     // Install was clicked and "apt-get update" runs
    std::function<void(SetupWindow &)> end;  // what the user or the machine does
    QString line;                            // the one line, after "kwx02: "
    bool errorLogLine;                       // the window ended without telling: one error-log line
    bool leaderIgnoresTerm = false;          // the command's first process ignores SIGTERM
};

void PrintTo(const EndCase &endCase, std::ostream *out)
{
    *out << endCase.name;
}

class SetupWindowEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(SetupWindowEnds, TheCommandAndTheWizardEndInOrderWithOneLine)
{
    const EndCase &c = GetParam();
    SetupWindow setup(nullptr, c.leaderIgnoresTerm);
    ASSERT_EQ(setup.setupError(), QString());
    ASSERT_TRUE(setup.start()) << setup.world().serviceOutput().toStdString() << setup.world().errorLogText().toStdString();
    if (c.commandRunning) {
        ASSERT_TRUE(setup.reachRunningCommand()) << setup.world().serviceOutput().toStdString();
        ASSERT_TRUE(isProcessRunning(setup.child()));
    }

    c.end(setup);
    // Well within the command's time limit (300 s): a command that ignores
    // SIGTERM is killed after the runner's grace (5 s).
    ASSERT_TRUE(setup.world().waitForServiceExit(60000)) << setup.world().serviceOutput().toStdString();
    EXPECT_TRUE(setup.world().serviceExitedNormally()) << "ended by a signal";
    EXPECT_EQ(setup.world().serviceExitCode(), 1);
    EXPECT_EQ(setup.saidLines(), QStringList{QStringLiteral("kwx02: ") + c.line}) << setup.world().serviceOutput().toStdString();
    if (c.commandRunning) {
        EXPECT_TRUE(waitUntilProcessGone(setup.leader()));
        EXPECT_TRUE(waitUntilProcessGone(setup.child())) << "the command's child was left running";
    }
    EXPECT_TRUE(setup.world().waitFor([&] { return setup.world().programFolderProcesses().isEmpty(); }, 10000));
    EXPECT_EQ(setup.config(), setup.configBefore());
    const QStringList errors = setup.world().errorLogLines();
    EXPECT_EQ(errors.size(), c.errorLogLine ? 1 : 0) << setup.world().errorLogText().toStdString();
    EXPECT_EQ(setup.world().serviceStates(), QStringList());
    EXPECT_EQ(setup.world().machineCommandLog(), QString()) << "only the test's apt-get ran";
}

const QString kUnchanged = QStringLiteral("; Config.ini is unchanged");
const QString kCommandEnded = QStringLiteral("; the running command was ended: apt-get update");

INSTANTIATE_TEST_SUITE_P(
    Ways, SetupWindowEnds,
    ::testing::Values(
        EndCase{"SigtermOnTheWelcomePage", false, [](SetupWindow &setup) { setup.world().signalService(SIGTERM); },
                QStringLiteral("the setup wizard was stopped by SIGTERM") + kUnchanged, false},
        EndCase{"SigtermWhileACommandRuns", true, [](SetupWindow &setup) { setup.world().signalService(SIGTERM); },
                QStringLiteral("the setup wizard was stopped by SIGTERM") + kCommandEnded + kUnchanged, false},
        EndCase{"CtrlCWhileACommandRuns", true, [](SetupWindow &setup) { signalProgramAndWindow(setup, SIGINT); },
                QStringLiteral("the setup wizard was stopped by SIGINT") + kCommandEnded + kUnchanged, false},
        EndCase{"CtrlBackslashWhileACommandRuns", true, [](SetupWindow &setup) { signalProgramAndWindow(setup, SIGQUIT); },
                QStringLiteral("the setup wizard was stopped by SIGQUIT") + kCommandEnded + kUnchanged, false},
        EndCase{"SigtermWhileACommandThatIgnoresItRuns", true, [](SetupWindow &setup) { setup.world().signalService(SIGTERM); },
                QStringLiteral("the setup wizard was stopped by SIGTERM") + kCommandEnded + kUnchanged, false, true},
        EndCase{"CloseBoxWhileACommandThatIgnoresSigtermRuns", true,
                [](SetupWindow &setup) { setup.input().askToClose(setup.window().id); },
                QStringLiteral("the setup wizard's window was closed during the installation") + kCommandEnded + kUnchanged,
                false, true},
        EndCase{"TerminalClosedWhileACommandRuns", true, [](SetupWindow &setup) { signalProgramAndWindow(setup, SIGHUP); },
                QStringLiteral("the setup wizard was stopped by SIGHUP") + kCommandEnded + kUnchanged, false},
        EndCase{"CloseBoxWhileACommandRuns", true, [](SetupWindow &setup) { setup.input().askToClose(setup.window().id); },
                QStringLiteral("the setup wizard's window was closed during the installation") + kCommandEnded + kUnchanged,
                false},
        EndCase{"CloseBoxOnTheWelcomePage", false, [](SetupWindow &setup) { setup.input().askToClose(setup.window().id); },
                QStringLiteral("the setup wizard's window was closed") + kUnchanged, false},
        EndCase{"CancelAnsweredYes", false,
                [](SetupWindow &setup) {
                    setup.clickInWindow(kCancel);
                    // The confirmation: a second window of the same title, Yes
                    // its default button.
                    if (!setup.world().waitFor([&] { return setup.input().windows(kTitle).size() == 2; }, 10000))
                        return;
                    const XInput::Window box = setup.input().windows(kTitle).last();
                    setup.input().moveTo(box.rect.center());
                    setup.input().pressKey("Return");
                },
                QStringLiteral("the setup wizard was cancelled") + kUnchanged, false},
        EndCase{"DisplayEndsWhileACommandRuns", true, [](SetupWindow &setup) { setup.world().endDisplay(); },
                QStringLiteral("the setup wizard's window ended with its display (exit status 1); the setup wizard has "
                               "failed; the running command was ended") +
                    kUnchanged,
                true},
        EndCase{"WindowKilledWhileACommandRuns", true,
                [](SetupWindow &setup) {
                    const qint64 window = setup.windowProcess();
                    if (window > 0)
                        ::kill(pid_t(window), SIGKILL);
                },
                QStringLiteral("the setup wizard's window was ended by signal 9 (SIGKILL); the setup wizard has failed; the "
                               "running command was ended") +
                    kUnchanged,
                true}),
    [](const ::testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

// The program killed outright while a command runs (nothing of it can act):
// its window sees it gone and ends the command with every process of its
// group, then itself; nothing is left running and Config.ini is as it was.
TEST(SetupWindowStarterKilled, TheWindowEndsTheCommandWithItsGroupAndThenItself)
{
    SetupWindow setup;
    ASSERT_EQ(setup.setupError(), QString());
    ASSERT_TRUE(setup.start()) << setup.world().serviceOutput().toStdString();
    ASSERT_TRUE(setup.reachRunningCommand()) << setup.world().serviceOutput().toStdString();
    const qint64 window = setup.windowProcess();
    ASSERT_GT(window, 0);

    setup.world().signalService(SIGKILL);
    ASSERT_TRUE(setup.world().waitForServiceExit());
    // The runner's grace (5 s) before SIGKILL reaches the child that ignores
    // SIGTERM, on a busy machine.
    EXPECT_TRUE(waitUntilProcessGone(setup.leader(), 30000));
    EXPECT_TRUE(waitUntilProcessGone(setup.child(), 30000)) << "the command's child was left running";
    EXPECT_TRUE(waitUntilProcessGone(window, 30000)) << "the window outlived the program";
    EXPECT_EQ(setup.saidLines(), QStringList{QStringLiteral("kwx02: the setup wizard's starting process has ended") +
                                             kCommandEnded + kUnchanged})
        << setup.world().serviceOutput().toStdString();
    EXPECT_EQ(setup.config(), setup.configBefore());
    EXPECT_EQ(setup.world().machineCommandLog(), QString()) << "only the test's apt-get ran";
}

// A database server that takes a quarter of a second for each table made,
// as one some way off does for the statements of a table: an event trigger
// of template1, which the new database copies (106 tables, about 27 s).
class SlowTables {
public:
    explicit SlowTables(const WizardSuperuser &superuser) : superuser_(superuser)
    {
        const QString template1 = QStringLiteral("template1");
        ready_ = superuser_.exec(QStringLiteral("CREATE SCHEMA kwx_test_slow"), template1)
                 && superuser_.exec(QStringLiteral("GRANT USAGE ON SCHEMA kwx_test_slow TO PUBLIC"), template1)
                 && superuser_.exec(QStringLiteral("CREATE FUNCTION kwx_test_slow.pause() RETURNS event_trigger LANGUAGE plpgsql "
                                                   "AS $$BEGIN PERFORM pg_sleep(0.25); END$$"),
                                    template1)
                 && superuser_.exec(QStringLiteral("CREATE EVENT TRIGGER kwx_test_slow ON ddl_command_end WHEN TAG IN "
                                                   "('CREATE TABLE') EXECUTE FUNCTION kwx_test_slow.pause()"),
                                    template1);
    }
    ~SlowTables() { remove(); }

    bool isReady() const { return ready_; }
    void remove()
    {
        superuser_.exec(QStringLiteral("DROP EVENT TRIGGER IF EXISTS kwx_test_slow"), QStringLiteral("template1"));
        superuser_.exec(QStringLiteral("DROP SCHEMA IF EXISTS kwx_test_slow CASCADE"), QStringLiteral("template1"));
    }

private:
    const WizardSuperuser &superuser_;
    bool ready_ = false;
};

struct SlowCreationCase {
    const char *name;
    std::function<void(SetupWindow &)> end;  // while the database is made
    QString line;                            // the one line, after "kwx02: "
    int errorLogLines;
};

void PrintTo(const SlowCreationCase &slowCase, std::ostream *out)
{
    *out << slowCase.name;
}

class SetupWindowSlowCreation : public ::testing::TestWithParam<SlowCreationCase> {};

// A stop signal, or the end of the display, while the window makes the
// database on a slow server (longer than the starting process gives a
// window to end after a stop): the window makes the database and writes
// Config.ini first, then ends; the line says what is complete, and the next
// start runs the service.
TEST_P(SetupWindowSlowCreation, ConfigIniIsWrittenBeforeTheWindowEnds)
{
    const SlowCreationCase &c = GetParam();
    FixtureTree machine;
    fillDetectedMachine(machine);
    SetupWindow setup(&machine);
    ASSERT_EQ(setup.setupError(), QString());
    WizardSuperuser superuser(setup.world().database());
    superuser.dropDatabaseAndLogin();
    InstallationSettings(setup.world().home()).setSuperuserPassword(WizardSuperuser::kPassword);
    SlowTables slow(superuser);
    ASSERT_TRUE(slow.isReady());

    ASSERT_TRUE(setup.start()) << setup.world().serviceOutput().toStdString();
    setup.clickInWindow(kNext);
    ASSERT_TRUE(setup.world().waitFor([&] { return setup.window().rect.size() == kComponentPage; }, 10000));
    setup.clickInWindow(kInstall);
    const QString databaseMade = QStringLiteral("DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = 'db_KWX-02') "
                                                "THEN RAISE 'not yet'; END IF; END$$");
    ASSERT_TRUE(setup.world().waitFor([&] { return superuser.exec(databaseMade) || !setup.world().isServiceRunning(); }, 60000))
        << setup.world().serviceOutput().toStdString();

    c.end(setup);
    ASSERT_TRUE(setup.world().waitForServiceExit(180000)) << setup.world().serviceOutput().toStdString();
    EXPECT_TRUE(setup.world().serviceExitedNormally());
    EXPECT_EQ(setup.world().serviceExitCode(), 1);
    EXPECT_EQ(setup.saidLines(), QStringList{QStringLiteral("kwx02: ") + c.line}) << setup.world().serviceOutput().toStdString();
    EXPECT_TRUE(setup.config().startsWith("[KWX]\r\nSetup=1\r\n")) << setup.config().toStdString();
    EXPECT_TRUE(superuser.exec(QStringLiteral("DO $$BEGIN IF (SELECT count(*) FROM pg_tables WHERE schemaname = 'public') <> 106 "
                                              "THEN RAISE 'tables missing'; END IF; END$$"),
                               QStringLiteral("db_KWX-02")));
    EXPECT_EQ(setup.world().errorLogLines().size(), c.errorLogLines) << setup.world().errorLogText().toStdString();
    EXPECT_TRUE(setup.world().waitFor([&] { return setup.world().programFolderProcesses().isEmpty(); }, 10000));
    slow.remove();
    superuser.recreateDatabase();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SetupWindowSlowCreation,
    ::testing::Values(
        SlowCreationCase{"Sigterm", [](SetupWindow &setup) { setup.world().signalService(SIGTERM); },
                         QStringLiteral("the setup wizard was stopped by SIGTERM; the installation is complete and Config.ini "
                                        "written: the service starts at the next start"),
                         0},
        SlowCreationCase{"DisplayEnds", [](SetupWindow &setup) { setup.world().endDisplay(); },
                         QStringLiteral("the setup wizard's window ended with its display (exit status 1); the installation was "
                                        "complete: the components are installed, the database is made and Config.ini written; "
                                        "the service starts at the next start"),
                         1}),
    [](const ::testing::TestParamInfo<SlowCreationCase> &info) { return std::string(info.param.name); });

// A refused input brings the component page back; the wizard then ends as
// the user ends it: Cancel answered Yes is status 1, with its line.
TEST(SetupWindowRefusedInput, CancelAfterARefusedInputEndsWithTheStatusOfCancel)
{
    SetupWindow setup;
    ASSERT_EQ(setup.setupError(), QString());
    ASSERT_TRUE(setup.start()) << setup.world().serviceOutput().toStdString();
    setup.clickInWindow(kNext);
    ASSERT_TRUE(setup.world().waitFor([&] { return setup.window().rect.size() == kComponentPage; }, 10000));
    // The port box of a new Apache: "0".
    setup.clickInWindow(kPortBox);
    setup.input().pressKey("End");
    for (int i = 0; i < 5; ++i)
        setup.input().pressKey("BackSpace");
    setup.input().pressKey("0");
    setup.clickInWindow(kInstall);
    // "Invalid Apache port." with its OK, then the component page again. The
    // box has one button, so closing it is its OK; a close is sent to the box
    // itself, where a key would go to whichever window has the focus then.
    ASSERT_TRUE(setup.world().waitFor([&] { return setup.input().windows(kTitle).size() == 2; }, 10000));
    setup.input().askToClose(setup.input().windows(kTitle).last().id);
    ASSERT_TRUE(setup.world().waitFor([&] { return setup.input().windows(kTitle).size() == 1; }, 10000));
    ASSERT_TRUE(setup.world().waitFor([&] { return setup.window().rect.size() == kComponentPage; }, 10000));
    setup.clickInWindow(kCancelOnComponentPage);
    ASSERT_TRUE(setup.world().waitFor([&] { return setup.input().windows(kTitle).size() == 2; }, 10000));
    setup.input().moveTo(setup.input().windows(kTitle).last().rect.center());
    setup.input().pressKey("Return");

    ASSERT_TRUE(setup.world().waitForServiceExit()) << setup.world().serviceOutput().toStdString();
    EXPECT_TRUE(setup.world().serviceExitedNormally());
    EXPECT_EQ(setup.world().serviceExitCode(), 1);
    EXPECT_EQ(setup.saidLines(), QStringList{QStringLiteral("kwx02: the setup wizard was cancelled; Config.ini is unchanged")})
        << setup.world().serviceOutput().toStdString();
    EXPECT_EQ(setup.config(), setup.configBefore());
}

// A whole installation through the window, over detected components: the
// wizard says so in one line and hands over to the service in the same
// program, which then stops in order.
TEST(SetupWindowHandOver, AnInstallationThroughTheWindowStartsTheServiceAfterOneLine)
{
    FixtureTree machine;
    const QString webFolder = fillDetectedMachine(machine);
    SetupWindow setup(&machine);
    ASSERT_EQ(setup.setupError(), QString());
    WizardSuperuser superuser(setup.world().database());
    superuser.dropDatabaseAndLogin();
    // The password box's preset.
    InstallationSettings(setup.world().home()).setSuperuserPassword(WizardSuperuser::kPassword);

    ASSERT_TRUE(setup.start()) << setup.world().serviceOutput().toStdString();
    setup.clickInWindow(kNext);
    ASSERT_TRUE(setup.world().waitFor([&] { return setup.window().rect.size() == kComponentPage; }, 10000));
    setup.clickInWindow(kInstall);
    // The database is made afresh: the world's connection to it went with
    // the old one, so the service's own words tell that it runs.
    ASSERT_TRUE(setup.world().waitFor(
        [&] { return setup.world().serviceOutput().contains(QLatin1String("kwx02: running")) || !setup.world().isServiceRunning(); },
        60000))
        << setup.world().serviceOutput().toStdString();
    const QStringList said = setup.saidLines();
    ASSERT_FALSE(said.isEmpty());
    EXPECT_EQ(said.first(), QStringLiteral("kwx02: the setup wizard has installed the components and made the database; "
                                           "Config.ini is written"));
    EXPECT_TRUE(said.contains(QStringLiteral("kwx02: starting"))) << setup.world().serviceOutput().toStdString();
    EXPECT_TRUE(setup.config().startsWith("[KWX]\r\nSetup=1\r\n")) << setup.config().toStdString();
    EXPECT_TRUE(QFile::exists(webFolder + QStringLiteral("/KWX-02/index.php"))) << "the web interface is in the machine tree";

    setup.world().signalService(SIGTERM);
    ASSERT_TRUE(setup.world().waitForServiceExit()) << setup.world().serviceOutput().toStdString();
    EXPECT_EQ(setup.world().serviceExitCode(), 0);
    superuser.recreateDatabase();
}

} // namespace
} // namespace kwx::test
