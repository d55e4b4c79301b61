// The kwx02 binary on a display of its own: a display that ends while the
// service runs (the desktop session or the SSH session with X forwarding is
// closed) or while the setup wizard's window is open, and a start by a
// parent that ignores SIGCHLD.
#include "system/SystemWorld.h"

#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <signal.h>
#include <unistd.h>

namespace kwx::test {
namespace {

using ::testing::ElementsAre;

const QByteArray kDevicePassword = "1234";
const QByteArray kBrowserStarted = "http://127.0.0.1:8080/KWX-02/\n";


QByteArray browserLog(const SystemWorld &world)
{
    QFile log(world.browserLog());
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

qsizetype commandsReceived(const DongleSimulator &dongle)
{
    return dongle.framesOf(DongleSimulator::Channel::Tcp, DongleSimulator::Direction::Received).size();
}

struct DisplayCase {
    const char *name;
    SystemWorld::Options::DisplayKind kind;
};

void PrintTo(const DisplayCase &displayCase, std::ostream *out)
{
    *out << displayCase.name;
}

class DisplayEndTest : public ::testing::TestWithParam<DisplayCase> {};

// The service goes on supervising its group without the tray and the
// browser, with one line, and still stops in order.
TEST_P(DisplayEndTest, ServiceGoesOnPollingWithOneLineAndStopsInOrder)
{
    SystemWorld::Options options;
    options.display = true;
    options.displayKind = GetParam().kind;
    SystemWorld world(options);
    ASSERT_EQ(world.setupError(), QString());
    // A unit known from an earlier run: the service polls the units it knows.
    DongleSimulator &dongle = world.addPolledGroup(0, kDevicePassword);

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    // The desktop path was taken, and the unit is polled.
    ASSERT_TRUE(world.waitFor([&] { return browserLog(world) == kBrowserStarted; })) << browserLog(world).toStdString();
    ASSERT_TRUE(world.waitFor([&] { return commandsReceived(dongle) > 0; }));

    world.endDisplay();
    const QString display = world.displayEnvironmentEntry();
    ASSERT_TRUE(world.waitFor([&] { return !world.errorLogLines().filter(display).isEmpty() || !world.isServiceRunning(); }))
        << world.serviceOutput().toStdString();
    ASSERT_TRUE(world.isServiceRunning()) << "ended with its display; output:\n" << world.serviceOutput().toStdString();
    EXPECT_EQ(world.serviceState(), QStringLiteral("1"));
    // New status queries reach the dongle after the display has gone.
    const qsizetype before = commandsReceived(dongle);
    EXPECT_TRUE(world.waitFor([&] { return commandsReceived(dongle) >= before + 3; }))
        << "polled " << before << " then " << commandsReceived(dongle);

    world.signalService(SIGTERM);
    ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();
    EXPECT_TRUE(world.serviceExitedNormally());
    EXPECT_EQ(world.serviceExitCode(), 0) << world.serviceOutput().toStdString();
    QStringList states = world.serviceStates();
    states.removeDuplicates();
    EXPECT_THAT(states, ElementsAre(QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("0")));
    const QStringList lines = world.errorLogLines().filter(display);
    ASSERT_EQ(lines.size(), 1) << world.errorLogText().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("frm_SystemTray, 0, ") + display + QLatin1Char(':'))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("running on without the tray icon and the browser"))) << lines[0].toStdString();
    EXPECT_EQ(world.programFolderProcesses(), QList<qint64>());
}

INSTANTIATE_TEST_SUITE_P(Displays, DisplayEndTest,
                         ::testing::Values(DisplayCase{"X11", SystemWorld::Options::DisplayKind::X11},
                                           DisplayCase{"Wayland", SystemWorld::Options::DisplayKind::Wayland}),
                         [](const ::testing::TestParamInfo<DisplayCase> &info) { return std::string(info.param.name); });

// A start script with trap '' CHLD: the display check still sees its probe
// end, and the desktop is used.
TEST(ServiceDisplayTest, AParentIgnoringSigchldStillGetsTheDesktop)
{
    SystemWorld::Options options;
    options.display = true;
    options.ignoreChildSignal = true;
    SystemWorld world(options);
    ASSERT_EQ(world.setupError(), QString());

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    EXPECT_TRUE(world.waitFor([&] { return browserLog(world) == kBrowserStarted; })) << browserLog(world).toStdString();

    world.signalService(SIGTERM);
    ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.serviceExitCode(), 0) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.errorLogText(), QString());
    EXPECT_EQ(world.programFolderProcesses(), QList<qint64>());
}

// A start on a display whose Config.ini names no usable browser: one line
// at the start names the setting (and the program when one is named); the
// service runs on, and no browser is started.
TEST(ServiceDisplayTest, ABrowserThatCannotStartIsNamedWithItsSetting)
{
    struct Case {
        const char *name;
        bool keyThere;
        QString path;
        QString line; // %1: the program folder
    };
    const Case cases[] = {
        {"no [WebBrowser] Path", false, {},
         QStringLiteral("Form_Load, 75, browser not started : no browser is configured ([WebBrowser] Path of %1/Config.ini is "
                        "missing)")},
        {"an empty one", true, QStringLiteral(""),
         QStringLiteral("Form_Load, 75, browser not started : no browser is configured ([WebBrowser] Path of %1/Config.ini is "
                        "empty)")},
        {"a program that is not there", true, QStringLiteral("/usr/bin/no-such-browser"),
         QStringLiteral("Form_Load, 75, browser not started : /usr/bin/no-such-browser ([WebBrowser] Path of Config.ini): ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SystemWorld::Options options;
        options.display = true;
        SystemWorld world(options);
        ASSERT_EQ(world.setupError(), QString());
        if (c.keyThere) {
            world.setConfigValue(QStringLiteral("WebBrowser"), QStringLiteral("Path"), c.path);
        } else {
            QFile config(world.home() + QStringLiteral("/Config.ini"));
            ASSERT_TRUE(config.open(QIODevice::ReadOnly));
            QByteArray text = config.readAll();
            config.close();
            const qsizetype at = text.indexOf("[WebBrowser]\r\nPath=");
            ASSERT_GE(at, 0) << text.toStdString();
            text.remove(at, text.indexOf('\n', at + 14) + 1 - at);
            ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
            config.write(text);
            config.close();
        }
        const QString line = c.line.arg(world.home());

        ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
        EXPECT_TRUE(world.waitFor([&] { return !world.errorLogLines().filter(QStringLiteral("browser not started")).isEmpty(); }))
            << world.errorLogText().toStdString();
        const QStringList lines = world.errorLogLines().filter(QStringLiteral("browser not started"));
        ASSERT_EQ(lines.size(), 1) << world.errorLogText().toStdString();
        EXPECT_TRUE(lines[0].startsWith(line)) << lines[0].toStdString();
        EXPECT_FALSE(lines[0].endsWith(QStringLiteral("): "))) << "the cause follows";

        world.signalService(SIGTERM);
        ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();
        EXPECT_EQ(world.serviceExitCode(), 0);
        EXPECT_EQ(browserLog(world), QByteArray());
    }
}

// What descriptors 3 and above of process `pid` refer to: files by their
// path, sockets and pipes by their inode; kernel objects without a file of
// their own (eventfd, timerfd) are left out, they all read alike.
QStringList openFiles(qint64 pid)
{
    QStringList targets;
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (name.toInt() <= 2)
            continue;
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(descriptors.filePath(name)).constData(), target, sizeof target);
        if (length > 0 && !QByteArray(target, length).startsWith("anon_inode:"))
            targets << QString::fromLocal8Bit(target, length);
    }
    return targets;
}

QByteArray commandLine(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The desktop process holds nothing of the service (instance lock, database
// and device sockets) and dies with it.
TEST(ServiceDisplayTest, TheDesktopProcessSharesNoDescriptorWithTheServiceAndDiesWithIt)
{
    SystemWorld::Options options;
    options.display = true;
    SystemWorld world(options);
    ASSERT_EQ(world.setupError(), QString());
    DongleSimulator &dongle = world.addDongle(0);
    dongle.identity().password = kDevicePassword;
    world.setGroup(0, world.groupAddress(0), kDevicePassword);

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(world.waitFor([&] { return browserLog(world) == kBrowserStarted && dongle.openConnections() == 1; }));
    QList<qint64> helpers;
    for (const qint64 child : world.serviceChildren())
        if (commandLine(child).contains(QByteArray("--desktop-process")))
            helpers << child;
    ASSERT_EQ(helpers.size(), 1);
    const QStringList helperFiles = openFiles(helpers[0]);
    const QStringList serviceFiles = openFiles(world.servicePid());
    ASSERT_THAT(serviceFiles, ::testing::Contains(world.home() + QStringLiteral("/kwx02.lock")));
    for (const QString &file : helperFiles)
        EXPECT_FALSE(serviceFiles.contains(file)) << file.toStdString();

    world.signalService(SIGKILL);
    ASSERT_TRUE(world.waitForServiceExit());
    EXPECT_TRUE(world.waitFor([&] { return world.programFolderProcesses().isEmpty(); }, 10000));
}

// The desktop's helper answers nothing for 20 s, as under a stalled display
// connection, a hung tray host or a browser on a slow mount.
const QString kStallVariable = QStringLiteral("KWX_TEST_DESKTOP_STALL_MS");
constexpr int kStallMs = 20000;
const QString kNoAnswer = QStringLiteral("the desktop process gave no answer within 15000 ms");

// The start writes "1" and polls without waiting for the desktop, and a
// stop signal is carried out while the helper still has not answered: the
// helper's deadline never came in this run.
TEST(ServiceDesktopStallTest, ASlowDesktopHoldsNeitherTheStartNorPollingNorTheStop)
{
    SystemWorld::Options options;
    options.display = true;
    options.environment.insert(kStallVariable, QString::number(kStallMs));
    SystemWorld world(options);
    ASSERT_EQ(world.setupError(), QString());
    DongleSimulator &dongle = world.addPolledGroup(0, kDevicePassword);

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    EXPECT_FALSE(world.errorLogText().contains(kNoAnswer)) << "the start waited for the desktop";
    ASSERT_TRUE(world.waitFor([&] { return commandsReceived(dongle) >= 3; })) << world.errorLogText().toStdString();
    EXPECT_EQ(browserLog(world), QByteArray()) << "the helper has not carried the browser's start out yet";

    world.signalService(SIGTERM);
    ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();
    EXPECT_TRUE(world.serviceExitedNormally());
    EXPECT_EQ(world.serviceExitCode(), 0) << world.serviceOutput().toStdString();
    EXPECT_THAT(world.serviceStates(), ElementsAre(QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("0")));
    EXPECT_FALSE(world.errorLogText().contains(kNoAnswer)) << "the stop waited for the desktop";
    EXPECT_FALSE(world.errorLogText().contains(QStringLiteral("cycle waits"))) << world.errorLogText().toStdString();
    EXPECT_EQ(world.programFolderProcesses(), QList<qint64>());
}

// With DISPLAY and WAYLAND_DISPLAY both set, Qt here uses Wayland: the one
// line about the helper that missed its deadline names the Wayland display,
// and the service runs on.
TEST(ServiceDesktopStallTest, AHelperThatMissesItsDeadlineIsLoggedOnceNamingTheDisplayItsQtUses)
{
    SystemWorld::Options options;
    options.display = true;
    options.displayKind = SystemWorld::Options::DisplayKind::Wayland;
    options.environment.insert(kStallVariable, QString::number(kStallMs));
    options.environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97531"));
    SystemWorld world(options);
    ASSERT_EQ(world.setupError(), QString());
    const QString display = world.displayEnvironmentEntry();
    ASSERT_TRUE(display.startsWith(QStringLiteral("WAYLAND_DISPLAY=")));

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(world.waitFor([&] { return world.errorLogText().contains(kNoAnswer); }, 60000))
        << world.errorLogText().toStdString();
    const QStringList lines = world.errorLogLines();
    ASSERT_EQ(lines.size(), 1) << world.errorLogText().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("frm_SystemTray, 0, ") + display + QStringLiteral(": ") + kNoAnswer
                            + QStringLiteral(" (signal 9); running on without the tray icon and the browser"));
    EXPECT_TRUE(world.isServiceRunning());
    EXPECT_EQ(world.serviceState(), QStringLiteral("1"));

    world.signalService(SIGTERM);
    ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.serviceExitCode(), 0) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.errorLogLines().size(), 1) << world.errorLogText().toStdString();
    EXPECT_EQ(world.programFolderProcesses(), QList<qint64>());
}

// True when the X display shows a window titled `title`.
bool windowShown(const QString &display, const QString &title)
{
    QProcess windows;
    windows.start(QStringLiteral("xwininfo"), {QStringLiteral("-display"), display, QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!windows.waitForFinished(10000))
        return false;
    return QString::fromLocal8Bit(windows.readAllStandardOutput()).contains(QLatin1Char('"') + title + QLatin1Char('"'));
}

// A second start shows its message box on the display and waits; when the
// display ends under the box, the second instance ends with status 1 and
// writes nothing into the running service's error log: its one line there is
// the service's own, about its own desktop. The message names the folder.
TEST(ServiceDisplayTest, ASecondStartWhoseBoxLosesItsDisplayWritesNothingIntoTheServicesLog)
{
    SystemWorld::Options options;
    options.display = true;
    SystemWorld world(options);
    ASSERT_EQ(world.setupError(), QString());
    const QString display = world.displayEnvironmentEntry();
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(world.waitFor([&] { return browserLog(world) == kBrowserStarted; }));

    const std::unique_ptr<QProcess> second = world.startAnotherInstance();
    ASSERT_TRUE(second);
    ASSERT_TRUE(world.waitFor([&] {
        return windowShown(display.section(QLatin1Char('='), 1), QStringLiteral("KWX-02")) || second->state() == QProcess::NotRunning;
    })) << "no message box";
    ASSERT_EQ(second->state(), QProcess::Running);

    world.endDisplay();
    const SystemWorld::Run run = world.finishAnotherInstance(*second);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("System is already opened."))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("the program folder ") + world.home() + QStringLiteral(" is in use by a running instance (its lock ")
                                    + world.home() + QStringLiteral("/kwx02.lock is held)")))
        << run.output.toStdString();
    // The service's own line about its desktop.
    ASSERT_TRUE(world.waitFor([&] { return !world.errorLogLines().isEmpty(); })) << world.serviceOutput().toStdString();
    ASSERT_TRUE(world.isServiceRunning());
    const QStringList lines = world.errorLogLines();
    ASSERT_EQ(lines.size(), 1) << world.errorLogText().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("frm_SystemTray, 0, ") + display + QStringLiteral(": the desktop process ended")))
        << lines[0].toStdString();

    world.signalService(SIGTERM);
    ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.serviceExitCode(), 0);
    EXPECT_EQ(world.errorLogLines().size(), 1) << world.errorLogText().toStdString();
}

// The wizard's window is open on the welcome page when its display ends:
// the wizard has failed, with one line, and the service does not start.
TEST(SetupWindowDisplayTest, DisplayEndingUnderTheWindowFailsTheWizardWithOneLine)
{
    // The world's machine of stand-ins: the wizard reads and edits nothing of
    // the real one.
    SystemWorld::Options options;
    options.display = true;
    SystemWorld world(options);
    ASSERT_EQ(world.setupError(), QString());
    world.setConfigValue(QStringLiteral("KWX"), QStringLiteral("Setup"), QStringLiteral("0"));
    const QString display = world.displayEnvironmentEntry();

    ASSERT_TRUE(world.startService());
    ASSERT_TRUE(world.waitFor([&] {
        return windowShown(display.section(QLatin1Char('='), 1), QStringLiteral("Norvane Manager ( KWX-02 )"))
               || !world.isServiceRunning();
    })) << world.serviceOutput().toStdString();
    ASSERT_TRUE(world.isServiceRunning()) << world.serviceOutput().toStdString();

    world.endDisplay();
    ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();
    EXPECT_TRUE(world.serviceExitedNormally());
    EXPECT_EQ(world.serviceExitCode(), 1) << world.serviceOutput().toStdString();
    const QStringList lines = world.errorLogLines();
    ASSERT_EQ(lines.size(), 1) << world.errorLogText().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("frm_Startup, 0, ") + display + QLatin1Char(':'))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("; the setup wizard has failed"))) << lines[0].toStdString();
    EXPECT_FALSE(world.serviceOutput().contains(QLatin1String("kwx02: running")));
    EXPECT_EQ(world.serviceStates(), QStringList());
    EXPECT_EQ(world.programFolderProcesses(), QList<qint64>());
    EXPECT_EQ(world.machineCommandLog(), QString()) << "no command of the machine ran";
}

} // namespace
} // namespace kwx::test
