// The program's start and its platform layer: Config.ini
// and the start decision, the single-instance lock, the web interface
// deployment and its refusals, the stop signals, the work timers' busy
// flags, and the browser launch without a shell.
#include "common/IniFile.h"
#include "common/Records.h"
#include "platform/DesktopTray.h"
#include "platform/InstanceLock.h"
#include "platform/StopSignals.h"
#include "service/ProgramStart.h"
#include "service/WebDeployment.h"
#include "service/WorkTimer.h"
#include "common/KwxError.h"
#include "support/CapturedErrorLog.h"
#include "support/EventLoopWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace kwx {
namespace {

// Exercises the pieces of the program's start on real files, locks, signals and processes. The
// tests call one piece directly and then check both its answer and what it leaves behind, such as
// global settings, folders on disk, log lines or the state of a signal. The settings and
// deployment fixtures use the folder of the captured error log as their root, so files and log
// lines stay together. Some tests change state of the whole process, such as the file size limit,
// and have to put it back for the tests that follow.
void writeFile(const QString &path, const QByteArray &content)
{
    // Makes the parent folders as needed, so callers can name nested paths straight away.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed ASSERT leaves this function but not the test that called it, which goes on with the
    // failure recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a missing file apart from an empty one, which reads as an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// ---- Config.ini ------------------------------------------------------------------

class StartConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings are global and outlive a test, so each test starts from empty ones.
        g_SystemConfig = T_SystemConfig{};
        // A marker that no configuration here contains: if it is still there after a read, the
        // port was not read at all.
        g_SystemConfig.ApachePort = QStringLiteral("unread");
    }
    QString config() const { return log_.folder().file(QStringLiteral("Config.ini")); }
    test::CapturedErrorLog log_;
};

// Section and key match in either case, and blanks and quotes around the value do not count, but
// what remains is compared as text: "00" is not "0". An empty value, a missing key and a missing
// file all start the service.
TEST_F(StartConfigTest, OnlyASetupOfExactlyZeroAsksForTheWizard)
{
    struct Case {
        const char *content;
        StartChoice choice;
    } const cases[] = {
        {"[KWX]\nSetup=0\n", StartChoice::SetupWizard},
        {"[kwx]\nsetup = \"0\"\n", StartChoice::SetupWizard},
        {"[KWX]\nSetup=1\n", StartChoice::Service},
        {"[KWX]\nSetup=00\n", StartChoice::Service},
        {"[KWX]\nSetup=\n", StartChoice::Service},
        {"[KWX]\nOther=0\n", StartChoice::Service},
        {nullptr, StartChoice::Service},  // no Config.ini at all
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "<no file>");
        // Without this the case that has no file would read the one written by the case before.
        QFile::remove(config());
        if (c.content)
            writeFile(config(), c.content);
        EXPECT_EQ(toReadStartConfig(config()), c.choice);
    }
}

TEST_F(StartConfigTest, TheServiceReadsEveryKeyAndTheWizardOnlySetupAndTheBrowser)
{
    writeFile(config(), "[KWX]\nSetup=1\n[WebBrowser]\nPath=/usr/bin/firefox\n[Apache]\nPath=/opt/apache/\n"
                        "Port=8080\nWebPath=/srv/www/\n[PHP]\nPath=/opt/php/\n");
    ASSERT_EQ(toReadStartConfig(config()), StartChoice::Service);
    EXPECT_EQ(g_SystemConfig.WebBrowserPath, u"/usr/bin/firefox");
    EXPECT_EQ(g_SystemConfig.ApachePath, u"/opt/apache/");
    EXPECT_EQ(g_SystemConfig.ApachePort, u"8080");
    EXPECT_EQ(g_SystemConfig.WebPath, u"/srv/www/");
    EXPECT_EQ(g_SystemConfig.PHPPath, u"/opt/php/");
    // A key that the file does not have reads as "#NULL", not as an empty text.
    EXPECT_EQ(g_SystemConfig.PostgreSQLPath, u"#NULL");

    // Clears the values of the first read, so they cannot satisfy the checks of the second one.
    g_SystemConfig = T_SystemConfig{};
    g_SystemConfig.ApachePort = QStringLiteral("unread");
    writeFile(config(), "[KWX]\nSetup=0\n[WebBrowser]\nPath=/usr/bin/firefox\n[Apache]\nPort=8080\n");
    ASSERT_EQ(toReadStartConfig(config()), StartChoice::SetupWizard);
    EXPECT_EQ(g_SystemConfig.WebBrowserPath, u"/usr/bin/firefox");
    // The file does hold a port, 8080, but the wizard's start leaves the field as it was.
    EXPECT_EQ(g_SystemConfig.ApachePort, u"unread");
}

TEST_F(StartConfigTest, AMissingFileReadsNullEverywhereAndALongValueIsCut)
{
    ASSERT_EQ(toReadStartConfig(config()), StartChoice::Service);
    for (const QString *field : {&g_SystemConfig.Setup, &g_SystemConfig.WebBrowserPath, &g_SystemConfig.ApachePort,
                                 &g_SystemConfig.WebPath, &g_SystemConfig.PostgreSQLPath})
        EXPECT_EQ(*field, u"#NULL");
    // The value is 300 characters long, a slash and 299 letters. The check below expects the first
    // 255 of them: the slash and 254 letters.
    writeFile(config(), "[Apache]\nWebPath=/" + QByteArray(299, 'w') + "\n");
    toReadStartConfig(config());
    EXPECT_EQ(g_SystemConfig.WebPath, QLatin1Char('/') + QString(254, QLatin1Char('w')));
}

// ---- single instance ---------------------------------------------------------------

TEST(InstanceLockTest, OneHolderPerFileUntilItIsReleased)
{
    test::TempProgramFolder folder;
    const QString path = folder.file(QStringLiteral("kwx02.lock"));
    // Held by pointer so that the lock can be released in the middle of the test by destroying its
    // owner.
    auto first = std::make_unique<platform::InstanceLock>(path);
    ASSERT_EQ(first->acquire(), platform::InstanceLock::Result::Acquired);
    platform::InstanceLock second(path);
    // Both owners live in this one process, so the lock has to keep objects apart and not merely
    // processes.
    EXPECT_EQ(second.acquire(), platform::InstanceLock::Result::HeldElsewhere);
    platform::InstanceLock otherFolder(folder.file(QStringLiteral("other.lock")));
    EXPECT_EQ(otherFolder.acquire(), platform::InstanceLock::Result::Acquired);
    first.reset();
    // The object that was turned away before can try again; it does not have to be made anew.
    EXPECT_EQ(second.acquire(), platform::InstanceLock::Result::Acquired);

    // The lock file's folder does not exist. That has to be told apart from a lock held elsewhere,
    // and it comes with a reason in words.
    platform::InstanceLock nowhere(folder.file(QStringLiteral("missing/kwx02.lock")));
    EXPECT_EQ(nowhere.acquire(), platform::InstanceLock::Result::Failed);
    EXPECT_FALSE(nowhere.errorText().isEmpty());
}

// ---- web interface deployment ----------------------------------------------------

class DeploymentTest : public ::testing::Test {
protected:
    // Lays out a program folder with the new pages, a web folder with an older copy, and a file
    // beside that copy which no deployment may touch.
    void SetUp() override
    {
        source_ = root() + QStringLiteral("/home/KWX-02");
        writeFile(source_ + QStringLiteral("/index.php"), "new index");
        writeFile(source_ + QStringLiteral("/css/site.css"), "new css");
        writeFile(root() + QStringLiteral("/www/KWX-02/stale.php"), "old");
        writeFile(root() + QStringLiteral("/www/keep.html"), "beside");
    }
    QString root() const { return log_.folder().path(); }

    test::CapturedErrorLog log_;
    QString source_;
};

TEST_F(DeploymentTest, TheOldCopyIsReplacedByTheProgramsWebInterface)
{
    // The web path is accepted with and without its closing slash, and both forms lead to the same
    // deployed folder.
    for (const QString &webPath : {root() + QStringLiteral("/www/"), root() + QStringLiteral("/www")}) {
        SCOPED_TRACE(webPath.toStdString());
        ASSERT_TRUE(toDeployWebInterface(webPath, source_));
        EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/www/KWX-02/stale.php")));
        EXPECT_EQ(readFile(root() + QStringLiteral("/www/KWX-02/index.php")), "new index");
        EXPECT_EQ(readFile(root() + QStringLiteral("/www/KWX-02/css/site.css")), "new css");
        EXPECT_EQ(readFile(root() + QStringLiteral("/www/keep.html")), "beside");
        // Puts the outdated file back, so the second form of the path also has something to
        // remove.
        writeFile(root() + QStringLiteral("/www/KWX-02/stale.php"), "old");
    }
    EXPECT_TRUE(log_.lines().isEmpty());
}

TEST_F(DeploymentTest, AWebPathThatCouldReachBeyondItsOwnCopyIsRefusedAndNothingIsDeleted)
{
    // Through this link linked/KWX-02 is the source folder itself, although the two paths differ
    // as text.
    QFile::link(root() + QStringLiteral("/home"), root() + QStringLiteral("/linked"));
    QDir().mkpath(root() + QStringLiteral("/elsewhere"));
    writeFile(root() + QStringLiteral("/elsewhere/precious"), "keep");
    QDir().mkpath(root() + QStringLiteral("/www2"));
    // A deletion that followed this link would take the file in "elsewhere" with it.
    QFile::link(root() + QStringLiteral("/elsewhere"), root() + QStringLiteral("/www2/KWX-02"));
    // The reason is the start of the line and not all of it, so the overlap and link cases leave
    // out the path. "/tmp/.." resolves to the root folder, but its line shows the path as it was
    // given.
    struct Case {
        QString webPath;
        const char *reason;
    } const cases[] = {
        {QStringLiteral("#NULL"), "no web path configured"},
        {QString(), "no web path configured"},
        {QStringLiteral("www/"), "web path is not absolute : www/"},
        {QStringLiteral("/"), "web path is the root folder : /"},
        {QStringLiteral("/tmp/.."), "web path is the root folder : /tmp/.."},
        {source_ + QStringLiteral("/"), "deployed folder and web interface source overlap"},      // target inside source
        {root() + QStringLiteral("/home/KWX-02/.."), "deployed folder and web interface source overlap"},  // target is source
        {root() + QStringLiteral("/linked/"), "deployed folder and web interface source overlap"},  // through a link
        {root() + QStringLiteral("/www2/"), "deployed folder is a link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.webPath.toStdString());
        log_.nextMinute(); // two cases give the same line
        log_.takeLines();
        EXPECT_FALSE(toDeployWebInterface(c.webPath, source_));
        const QStringList lines = log_.takeLines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toDeployWebInterface, 5, ") + QLatin1String(c.reason)))
            << lines[0].toStdString();
        // After every refusal the source, the folder behind the link and the old copy are looked
        // at again, so a case that deletes something is named by its own trace.
        EXPECT_EQ(readFile(source_ + QStringLiteral("/index.php")), "new index");
        EXPECT_EQ(readFile(root() + QStringLiteral("/elsewhere/precious")), "keep");
        EXPECT_EQ(readFile(root() + QStringLiteral("/www/KWX-02/stale.php")), "old");
    }
    // A source folder inside the deployed one is refused as well.
    EXPECT_FALSE(toDeployWebInterface(root() + QStringLiteral("/"), root() + QStringLiteral("/KWX-02/src")));
}

// Beside the deployed folder, after a deployment: nothing but what was there.
QStringList besideDeployed(const QString &webRoot)
{
    // Hidden entries are included because the working copy of a deployment, .KWX-02.new, begins
    // with a dot and would go unnoticed otherwise.
    return QDir(webRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A program folder without the web interface (this repository ships none):
// the pages an operator put into the web folder stay, and one line names
// the missing folder.
TEST_F(DeploymentTest, WithoutTheSourceFolderNothingIsDeletedAndOneLineNamesIt)
{
    const QString missing = root() + QStringLiteral("/home/none/KWX-02");
    EXPECT_FALSE(toDeployWebInterface(root() + QStringLiteral("/www/"), missing));
    EXPECT_EQ(readFile(root() + QStringLiteral("/www/KWX-02/stale.php")), "old");
    EXPECT_EQ(besideDeployed(root() + QStringLiteral("/www")), (QStringList{"KWX-02", "keep.html"}));
    const QStringList lines = log_.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("toDeployWebInterface, 75, the web interface source folder ") + missing
                            + QStringLiteral(" is missing; the deployed web interface ") + root()
                            + QStringLiteral("/www/KWX-02 is left as it is"));
}

// The file size limit of the process stands in for a full disk: the copy
// stops half-way, and the served folder is still the old one, whole, with
// nothing left beside it.
TEST_F(DeploymentTest, ACopyThatFailsHalfWayLeavesTheOldFolderWhole)
{
    // 256 KiB is four times the limit set below, while the other source files are a few bytes long
    // and still fit.
    writeFile(source_ + QStringLiteral("/zz-large.bin"), QByteArray(256 * 1024, 'x'));
    // Differs from the source's "new index", so a page replaced too early would be seen.
    writeFile(root() + QStringLiteral("/www/KWX-02/index.php"), "old index");
    // Leftovers of a deployment that was interrupted go.
    writeFile(root() + QStringLiteral("/www/.KWX-02.new/half.php"), "half");
    rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead, as it would on a full disk.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The answer is kept and checked later, because an ASSERT here would leave the test with the
    // limit still in force.
    const bool deployed = toDeployWebInterface(root() + QStringLiteral("/www/"), source_);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(deployed);
    EXPECT_EQ(readFile(root() + QStringLiteral("/www/KWX-02/stale.php")), "old");
    EXPECT_EQ(readFile(root() + QStringLiteral("/www/KWX-02/index.php")), "old index");
    // The new pages have a css folder and the old copy has none, so finding one would mean that
    // the two had been mixed.
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/www/KWX-02/css")));
    // Neither the leftover written above nor the half-finished copy of this attempt may remain.
    EXPECT_EQ(besideDeployed(root() + QStringLiteral("/www")), (QStringList{"KWX-02", "keep.html"}));
    const QStringList lines = log_.lines();
    ASSERT_EQ(lines.size(), 1);
    // The line names the file that stopped the copy as well as the folder that is still being
    // served.
    EXPECT_EQ(lines[0], QStringLiteral("toDeployWebInterface, 75, the web interface could not be copied (") + source_
                            + QStringLiteral("/zz-large.bin cannot be read or written); the deployed web interface ") + root()
                            + QStringLiteral("/www/KWX-02 is left as it was"));

    // With room again the new copy takes the place of the old one, and
    // nothing is left beside it.
    ASSERT_TRUE(toDeployWebInterface(root() + QStringLiteral("/www/"), source_));
    EXPECT_EQ(readFile(root() + QStringLiteral("/www/KWX-02/index.php")), "new index");
    // The size shows that the file arrived whole, now that the limit is lifted.
    EXPECT_EQ(readFile(root() + QStringLiteral("/www/KWX-02/zz-large.bin")).size(), 256 * 1024);
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/www/KWX-02/stale.php")));
    EXPECT_EQ(besideDeployed(root() + QStringLiteral("/www")), (QStringList{"KWX-02", "keep.html"}));
}

// A web folder that does not exist yet is made, and the copy is put there.
TEST_F(DeploymentTest, AMissingWebFolderIsMadeForTheCopy)
{
    // Neither "new" nor "new/www" exists, so more than one level has to be made.
    ASSERT_TRUE(toDeployWebInterface(root() + QStringLiteral("/new/www/"), source_));
    EXPECT_EQ(readFile(root() + QStringLiteral("/new/www/KWX-02/css/site.css")), "new css");
    EXPECT_EQ(besideDeployed(root() + QStringLiteral("/new/www")), QStringList{"KWX-02"});
    EXPECT_TRUE(log_.lines().isEmpty());
}

// ---- stop signals ------------------------------------------------------------------

TEST(StopSignalsTest, TermIntAndHupArriveOnTheEventLoopAndAPipeWithoutReaderEndsNothing)
{
    // Has to exist before the signals are raised, since by default the first of them would end the
    // process.
    platform::StopSignals signals_;
    QList<int> received;
    QObject::connect(&signals_, &platform::StopSignals::stopRequested, [&](int number) { received << number; });
    std::raise(SIGTERM);
    std::raise(SIGINT);
    std::raise(SIGHUP);
    // Also ends a process by default. It is not a request to stop, so it must not show up among
    // the numbers received.
    std::raise(SIGPIPE);
    // raise returns before stopRequested has been emitted, because the numbers come through the
    // event loop; so the test has to process events until all three are there.
    ASSERT_TRUE(test::waitUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received, (QList<int>{SIGTERM, SIGINT, SIGHUP}));
}

// Started with nohup: a hang-up is not a stop.
TEST(StopSignalsTest, AHangUpIgnoredBeforehandStaysIgnored)
{
    // Has to be set before StopSignals is made, since the case under test is a signal it finds
    // already ignored.
    std::signal(SIGHUP, SIG_IGN);
    QList<int> received;
    {
        platform::StopSignals signals_;
        QObject::connect(&signals_, &platform::StopSignals::stopRequested, [&](int number) { received << number; });
        std::raise(SIGHUP);
        // No arrival is expected, so there is no condition to wait for; a fixed 100 ms gives a
        // wrong one time to appear.
        test::runEventsFor(100);
    }
    EXPECT_EQ(received, QList<int>());
    // With no new action given, sigaction only reads the present one. This happens after the
    // object is gone, so it covers its clean-up too.
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    // The setting belongs to the process, so it goes back to the default for later tests.
    std::signal(SIGHUP, SIG_DFL);
}

// ---- work timers -------------------------------------------------------------------

TEST(WorkTimerTest, ATickInsideTheRunningHandlerIsSkippedAndCannotClearItsFlag)
{
    test::CapturedErrorLog log;
    int runs = 0;
    bool busyAfterInnerTick = false;
    // The handler needs its own timer, so it reaches it through this pointer, which has to be set
    // before the first tick.
    WorkTimer *self = nullptr;
    WorkTimer timer(QStringLiteral("tmr_Log_Timer"), 1000, [&] {
        ++runs;
        self->tick();  // as if the handler yielded and its timer fired again
        // The inner tick returns without running the handler, but the outer run is still going on,
        // so the flag must still be set. Had the inner tick run it, the handler would call itself
        // without end.
        busyAfterInnerTick = self->isBusy();
    });
    self = &timer;
    timer.tick();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(busyAfterInnerTick);
    EXPECT_FALSE(timer.isBusy());
}

TEST(WorkTimerTest, AFailureIsLoggedUnderTheTimersNameOnceWhileItRepeatsWithItsRepeatsCountedAndTheFlagIsCleared)
{
    test::CapturedErrorLog log;
    // The handler reads this text at every tick: as long as it is not empty the handler fails with
    // it, and clearing it makes the next tick succeed.
    QString failure = QStringLiteral("connection refused");
    WorkTimer timer(QStringLiteral("tmr_SMTP_Timer"), 1000, [&] {
        if (!failure.isEmpty())
            throw KwxError(3146, failure);
    });
    timer.tick();
    timer.tick();
    timer.tick();
    EXPECT_FALSE(timer.isBusy());
    // Three failures have given one line so far. The two repeats are written once the run of equal
    // failures has ended.
    EXPECT_EQ(log.takeLines(), QStringList{QStringLiteral("tmr_SMTP_Timer, 3146, connection refused")});
    // Another failure ends the run: its repeats are counted in one line.
    failure = QStringLiteral("other");
    // Ends the first run, which writes its count of 2, and then logs the new failure at once.
    timer.tick();
    failure.clear();
    // This success ends the run of "other". It failed a single time, so no count is written.
    timer.tick();
    // A minute later, so that the error log writes the line again rather
    // than count it as a repeat.
    log.nextMinute();
    failure = QStringLiteral("other");
    timer.tick();
    // The clock stands a minute later than at the first failures, which is why their count line is
    // expected to carry a time 60 seconds before this one.
    const QString now = toFormatDateTime(platform::clock().now(), 0);
    EXPECT_EQ(log.takeLines(),
              (QStringList{QStringLiteral("tmr_SMTP_Timer, 3146, connection refused (repeated 2 more times, the last at %1)")
                               .arg(toFormatDateTime(platform::clock().now().addSecs(-60), 0)),
                           QStringLiteral("tmr_SMTP_Timer, 3146, other"), QStringLiteral("tmr_SMTP_Timer, 3146, other")}));
    // A success ends the run as well; a failure that did not repeat has no
    // count.
    timer.tick();
    failure.clear();
    timer.tick();
    // "other" failed once before the last check and once after it, so the success reports one
    // repeat. The clock has not moved since, so its time is still the one kept in now.
    EXPECT_EQ(log.takeLines(),
              QStringList{QStringLiteral("tmr_SMTP_Timer, 3146, other (repeated 1 more time, the last at %1)").arg(now)});
}

// ---- browser launch ----------------------------------------------------------------

TEST(BrowserLaunchTest, TheBrowserGetsTheAddressAsOneArgumentWithoutAShell)
{
    test::TempProgramFolder folder;
    // The name holds a blank, a semicolon and a command. A shell would split it and run "touch";
    // started directly, it is simply the name of one file.
    const QString program = folder.file(QStringLiteral("my browser;touch pwned.sh"));
    const QString record = folder.file(QStringLiteral("arguments"));
    // The script writes its arguments one to a line, so an address split at its blank would show
    // as two lines.
    writeFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record.toUtf8() + "\"\n");
    // The file must be executable to be started, and readable because the shell named in its first
    // line reads it.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto shell = platform::makeDesktopShell();
    bool started = false;
    QString error;
    // Serves both launches below, so each one overwrites the outcome of the one before.
    const auto answer = [&](bool ok, const QString &reason) {
        started = ok;
        error = reason;
    };
    shell->startBrowser(program, QStringLiteral("http://127.0.0.1:80/KWX-02/ $(id)"), answer);
    ASSERT_TRUE(started) << error.toStdString();
    // A successful start says nothing about how far the script has got, so the test waits until
    // something has been written.
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(record).size() > 0; }));
    // The blank is still inside the one argument and "$(id)" has not been replaced by a command's
    // output.
    EXPECT_EQ(readFile(record), "http://127.0.0.1:80/KWX-02/ $(id)\n");
    // A relative name, since "touch" would have made the file in the working folder of the
    // process.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned.sh")));

    shell->startBrowser(QStringLiteral("#NULL"), QStringLiteral("http://127.0.0.1:80/KWX-02/"), answer);
    // started was still true from the first launch, so false here shows that the answer was given
    // for an unset browser as well.
    EXPECT_FALSE(started);
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace kwx
