// A display named in the environment that cannot be opened (an SSH session
// that ended, a sudo that kept DISPLAY, a unit file that sets it): the
// kwx02 binary runs without the desktop instead of ending, with one
// error-log line, and so does the setup wizard.
#include "system/SystemWorld.h"

#include "support/QtPrinters.h"

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kwx::test {
namespace {

// True when something answers at the abstract socket libxcb tries first
// for display ":number".
bool abstractDisplaySocketAnswers(int number)
{
    const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, path.constData(), size_t(path.size()));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return true;
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(path.size()));
    const bool answered = ::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), length) == 0;
    ::close(descriptor);
    return answered;
}

// A local display number that nobody serves: neither its socket file nor
// its abstract socket exists.
QString unservedDisplay()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int number = QRandomGenerator::global()->bounded(2000, 9000);
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) && !abstractDisplaySocketAnswers(number))
            return QStringLiteral(":%1").arg(number);
    }
    return QString();
}

enum class DeadDisplay { NobodyServesIt, SilentServer, NoWaylandCompositor };

struct DeadDisplayCase {
    const char *name;
    DeadDisplay kind;
};

void PrintTo(const DeadDisplayCase &displayCase, std::ostream *out)
{
    *out << displayCase.name;
}

// What the display variables name, for one kind of dead display; a silent
// server lives as long as this object.
class DeadDisplayEnvironment {
public:
    explicit DeadDisplayEnvironment(DeadDisplay kind)
    {
        switch (kind) {
        case DeadDisplay::NobodyServesIt:
            variable_ = QStringLiteral("DISPLAY");
            value_ = unservedDisplay();
            break;
        case DeadDisplay::SilentServer:
            // A remote display over TCP whose peer takes the connection and
            // never answers the X connection setup.
            variable_ = QStringLiteral("DISPLAY");
            for (int attempt = 0; attempt < 100 && value_.isEmpty(); ++attempt) {
                const int number = QRandomGenerator::global()->bounded(100, 9000);
                if (silent_.listen(QHostAddress::LocalHost, quint16(6000 + number)))
                    value_ = QStringLiteral("127.0.0.1:%1").arg(number);
            }
            break;
        case DeadDisplay::NoWaylandCompositor:
            variable_ = QStringLiteral("WAYLAND_DISPLAY");
            value_ = QStringLiteral("kwx-no-compositor");
            break;
        }
    }

    bool isReady() const { return !value_.isEmpty(); }
    QString variable() const { return variable_; }
    QString value() const { return value_; }

    // Options of a world that runs the service as a desktop session would:
    // Qt left to choose its platform, the one display variable set.
    SystemWorld::Options options() const
    {
        SystemWorld::Options options;
        options.unsetEnvironment << QStringLiteral("QT_QPA_PLATFORM");
        options.environment.insert(variable_, value_);
        return options;
    }

private:
    QString variable_;
    QString value_;
    QTcpServer silent_;
};

QStringList displayLines(const SystemWorld &world)
{
    return world.errorLogLines().filter(QStringLiteral("frm_Startup"));
}

class DeadDisplayTest : public ::testing::TestWithParam<DeadDisplayCase> {};

TEST_P(DeadDisplayTest, ServiceRunsWithoutTheDesktopAndStopsInOrder)
{
    DeadDisplayEnvironment display(GetParam().kind);
    ASSERT_TRUE(display.isReady());
    SystemWorld world(display.options());
    ASSERT_EQ(world.setupError(), QString());

    ASSERT_TRUE(world.startService());
    // Running, or ended (as it did when the desktop parts met the dead
    // display): whichever comes first.
    world.waitFor([&] { return world.serviceState() == QLatin1String("1") || !world.isServiceRunning(); }, 30000);
    ASSERT_TRUE(world.isServiceRunning()) << world.serviceOutput().toStdString();
    ASSERT_EQ(world.serviceState(), QStringLiteral("1")) << world.serviceOutput().toStdString();
    const QStringList lines = displayLines(world);
    ASSERT_EQ(lines.size(), 1) << world.errorLogText().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("frm_Startup, 0, ") + display.variable() + QLatin1Char('=')
                                    + display.value()))
        << lines[0].toStdString();

    world.signalService(SIGTERM);
    ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();
    EXPECT_TRUE(world.serviceExitedNormally());
    EXPECT_EQ(world.serviceExitCode(), 0) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.serviceState(), QStringLiteral("0"));
    EXPECT_EQ(displayLines(world).size(), 1);
    // Checked once the whole run is over.
    EXPECT_FALSE(QFile::exists(world.browserLog())) << "no browser without a display";
}

INSTANTIATE_TEST_SUITE_P(Displays, DeadDisplayTest,
                         ::testing::Values(DeadDisplayCase{"NobodyServesIt", DeadDisplay::NobodyServesIt},
                                           DeadDisplayCase{"SilentServer", DeadDisplay::SilentServer},
                                           DeadDisplayCase{"NoWaylandCompositor", DeadDisplay::NoWaylandCompositor}),
                         [](const ::testing::TestParamInfo<DeadDisplayCase> &info) {
                             return std::string(info.param.name);
                         });

// A stop signal while the display check waits on a display that never
// answers: SIGTERM and SIGINT end the program with status 0 before anything
// has started; after SIGKILL the check's probe dies with it. Either way no
// process of the run is left.
class DisplayCheckStopTest : public ::testing::TestWithParam<int> {};

TEST_P(DisplayCheckStopTest, NothingOfTheRunIsLeft)
{
    DeadDisplayEnvironment display(DeadDisplay::SilentServer);
    ASSERT_TRUE(display.isReady());
    SystemWorld world(display.options());
    ASSERT_EQ(world.setupError(), QString());
    const int stopSignal = GetParam();

    ASSERT_TRUE(world.startService());
    // The probe runs: the check waits for it (up to 5 s).
    ASSERT_TRUE(world.waitFor([&] { return !world.serviceChildren().isEmpty() || !world.isServiceRunning(); }, 10000));
    ASSERT_TRUE(world.isServiceRunning()) << world.serviceOutput().toStdString();
    world.signalService(stopSignal);
    ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();

    if (stopSignal != SIGKILL) {
        EXPECT_TRUE(world.serviceExitedNormally()) << "ended by the signal";
        EXPECT_EQ(world.serviceExitCode(), 0) << world.serviceOutput().toStdString();
        // Reaped before the program ended.
        EXPECT_EQ(world.programFolderProcesses(), QList<qint64>());
    } else {
        EXPECT_TRUE(world.waitFor([&] { return world.programFolderProcesses().isEmpty(); }, 10000));
    }
    EXPECT_EQ(world.serviceStates(), QStringList());
    EXPECT_EQ(world.errorLogText(), QString());
    for (const qint64 left : world.programFolderProcesses())
        ::kill(pid_t(left), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Signals, DisplayCheckStopTest, ::testing::Values(SIGTERM, SIGINT, SIGKILL),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGKILL");
                         });

// Setup "0" with a display that cannot be opened runs the printed wizard,
// which here refuses its input: nothing is installed, the service does not
// start. The wizard meets the world's machine, whatever the real one has
// installed: no PostgreSQL, so the superuser password for a new one is
// checked (the setup options belong to --setup, which needs no Setup "0").
TEST(DeadDisplaySetupTest, SetupZeroRunsThePrintedWizard)
{
    DeadDisplayEnvironment display(DeadDisplay::NobodyServesIt);
    ASSERT_TRUE(display.isReady());
    SystemWorld::Options options = display.options();
    options.environment.insert(QStringLiteral("KWX_SUPERUSER_PASSWORD"), QStringLiteral("short"));
    SystemWorld world(options);
    ASSERT_EQ(world.setupError(), QString());
    world.setConfigValue(QStringLiteral("KWX"), QStringLiteral("Setup"), QStringLiteral("0"));

    ASSERT_TRUE(world.startService());
    ASSERT_TRUE(world.waitForServiceExit(60000)) << world.serviceOutput().toStdString();
    EXPECT_TRUE(world.serviceExitedNormally()) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.serviceExitCode(), 2) << world.serviceOutput().toStdString();
    EXPECT_TRUE(world.serviceOutput().contains(QLatin1String("kwx02 setup: message: Invalid PostgreSQL password.")))
        << world.serviceOutput().toStdString();
    EXPECT_FALSE(world.serviceOutput().contains(QLatin1String("kwx02: running")));
    EXPECT_EQ(displayLines(world).size(), 1) << world.errorLogText().toStdString();
    EXPECT_EQ(world.machineCommandLog(), QString()) << "no command of the machine ran";
}

} // namespace
} // namespace kwx::test
