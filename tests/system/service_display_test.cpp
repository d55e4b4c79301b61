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

QStringList errorLogLines(const SystemWorld &world)
{
    return world.errorLogText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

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
    DongleSimulator &dongle = world.addDongle(0);
    dongle.identity().password = kDevicePassword;
    // A unit known from an earlier run: the service polls the units it knows.
    const SimulatedFanUnit &unit = dongle.addUnit(0);
    world.insertRow(QStringLiteral("tb_FanUnit"),
                    {{"FanUnitID", "0101"}, {"GroupID", "01"}, {"FanUnitLevel", "01"},
                     {"ManufacturingCode", QString::fromLatin1(unit.manufacturingCode)}, {"FanUnitStatus", "1"},
                     {"SearchStatus", "0"}, {"MaintenanceStatus", "0"}, {"LogInterval", "900"}});
    world.setGroup(0, world.groupAddress(0), kDevicePassword);

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    // The desktop path was taken, and the unit is polled.
    ASSERT_TRUE(world.waitFor([&] { return browserLog(world) == kBrowserStarted; })) << browserLog(world).toStdString();
    ASSERT_TRUE(world.waitFor([&] { return commandsReceived(dongle) > 0; }));

    world.endDisplay();
    const QString display = world.displayEnvironmentEntry();
    ASSERT_TRUE(world.waitFor([&] { return !errorLogLines(world).filter(display).isEmpty() || !world.isServiceRunning(); }))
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
    const QStringList lines = errorLogLines(world).filter(display);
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

// True when the X display shows a window titled `title`.
bool windowShown(const QString &display, const QString &title)
{
    QProcess windows;
    windows.start(QStringLiteral("xwininfo"), {QStringLiteral("-display"), display, QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!windows.waitForFinished(10000))
        return false;
    return QString::fromLocal8Bit(windows.readAllStandardOutput()).contains(QLatin1Char('"') + title + QLatin1Char('"'));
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
    const QStringList lines = errorLogLines(world);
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
