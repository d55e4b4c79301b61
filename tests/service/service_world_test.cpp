// The service's life in one process: the start-up sequence on the test
// cluster with a simulated dongle, the tray and browser actions on a
// recording shell, and the orderly stop (states "3" and "0", waiting for a
// handler suspended in a yield, nested closing ticks, an unreachable
// database).
#include "common/Encryption.h"
#include "common/Records.h"
#include "database/DeviceTablesFixture.h"
#include "device/U_IPD.h"
#include "platform/DesktopShell.h"
#include "service/ServiceWorld.h"
#include "support/DongleSimulator.h"
#include "support/EventLoopWait.h"
#include "support/SmtpFixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace kwx {
namespace {

// Records what the service asks of the desktop.
class RecordingShell : public platform::DesktopShell {
public:
    // Off by default, so neither the start-up nor an Open click records a startBrowser call unless
    // a test switches it on.
    bool display = false;
    // When false, startBrowser answers with a failure and the text "refused", which a test can
    // then look for in the error log.
    bool browserStarts = true;
    QStringList calls;
    QList<platform::TrayMenuItem> items;
    int defaultIndex = -1;
    // The service's own click handler, taken over in showTray. Tests call it with an item index
    // and key just as the tray would, so Form_Load has to run before it can be used.
    MenuClick click;

    bool hasDisplay() const override { return display; }
    void showTray(const QString &tip, const QList<platform::TrayMenuItem> &menu, int defaultItem, MenuClick onClick,
                  MouseDown, TrayShown onShown) override
    {
        calls << QStringLiteral("showTray(%1)").arg(tip);
        items = menu;
        defaultIndex = defaultItem;
        click = std::move(onClick);
        // Answers before showTray returns, so a test needs no event loop to see what the service
        // does once the tray is up.
        if (onShown)
            onShown(true);
    }
    void showMenu() override { calls << QStringLiteral("showMenu"); }
    void removeTray() override { calls << QStringLiteral("removeTray"); }
    bool hasTray() const override { return true; }
    void startBrowser(const QString &program, const QString &address, BrowserStarted onStarted) override
    {
        // The bar keeps program and address apart in the record, because the program path used
        // here contains a space itself.
        calls << QStringLiteral("startBrowser(%1|%2)").arg(program, address);
        // The result is delivered inside the call, so a refused browser is already in the error
        // log when Form_Load returns.
        onStarted(browserStarts, browserStarts ? QString() : QStringLiteral("refused"));
    }
    void showMessage(const QString &text, MessageClosed onClosed) override
    {
        calls << QStringLiteral("showMessage(%1)").arg(text);
        if (onClosed)
            onClosed();
    }
};

// Fixture that gives each test a freshly reset set of globals, disabled groups, a recording shell
// and a database trigger that keeps a history of the stored service state. A test first arranges
// the tables, then calls makeWorld and finally Form_Load, because the start-up acts on what the
// tables hold at that moment.
class ServiceWorldTest : public test::DeviceTablesTest {
protected:
    void SetUp() override
    {
        DeviceTablesTest::SetUp();
        // These flags are process-wide and outlive a test; a closing flag left set by one test
        // would change how the next world behaves.
        g_isClosing = false;
        g_DBConnFailed = false;
        g_SystemConfig = T_SystemConfig{};
        // With this value the start-up logs exactly one line about the missing web path, which the
        // first test relies on.
        g_SystemConfig.WebPath = QStringLiteral("#NULL");
        g_SystemConfig.ApachePort = QStringLiteral("8080");
        g_SystemConfig.WebBrowserPath = QStringLiteral("/usr/bin/web browser");
        // Every group starts out disabled, so a start-up connects to nothing except the groups a
        // test enables itself.
        pg.exec(QStringLiteral("UPDATE \"tb_IPDGroup\" SET \"Enable\"='0', \"IPAddress\"='0.0.0.0'"));
        // Every value the service state takes, in order.
        pg.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS state_history (n serial, value text)"));
        // The table survives from one test to the next, so its rows have to go or the states of an
        // earlier test would be counted again.
        pg.exec(QStringLiteral("TRUNCATE state_history"));
        // Only the row with the index 'Service' is recorded; updates of other status rows pass
        // through without a trace.
        pg.exec(QStringLiteral(R"(CREATE OR REPLACE FUNCTION record_state() RETURNS trigger AS $$
            BEGIN IF NEW."Idx" = 'Service' THEN INSERT INTO state_history (value) VALUES (NEW."Value"); END IF;
            RETURN NEW; END $$ LANGUAGE plpgsql)"));
        // CREATE TRIGGER fails when the name is taken, so the trigger of the preceding test is
        // dropped first.
        pg.exec(QStringLiteral("DROP TRIGGER IF EXISTS state_history ON \"tb_SystemStatus\""));
        // The trigger fires for every updated row even if the value stays the same, so writing "3"
        // three times gives three entries. It also records updates made by a test itself, which is
        // why some tests empty the history after preparing the row.
        pg.exec(QStringLiteral("CREATE TRIGGER state_history AFTER UPDATE ON \"tb_SystemStatus\" "
                               "FOR EACH ROW EXECUTE FUNCTION record_state()"));
    }

    void TearDown() override
    {
        // The world goes first, while the flags still have the values it ended with; only then are
        // they cleared for the next test.
        world_.reset();
        g_isClosing = false;
        g_DBConnFailed = false;
    }

    // Builds the world but does not start it, so a test can still stop the server or check things
    // before it calls Form_Load. The fixture keeps ownership; the reference is valid until world_
    // is reset or replaced.
    ServiceWorld &makeWorld()
    {
        ServiceSettings settings;
        settings.server = pg.server();
        settings.databasePassword = pg.rolePassword();
        world_ = std::make_unique<ServiceWorld>(shell, settings);
        return *world_;
    }

    // Returns the recorded states in the order they were written, sorted by the serial number. A
    // normal start and stop reads "2", "1", "3", "0".
    QStringList states()
    {
        QStringList values;
        for (const QStringList &row : pg.rows(QStringLiteral("SELECT value FROM state_history ORDER BY n")))
            values << row.first();
        return values;
    }

    QString lastState()
    {
        const QStringList values = states();
        // An empty list has no last element to read; the placeholder also makes a failed
        // comparison easy to understand.
        return values.isEmpty() ? QStringLiteral("<none>") : values.last();
    }

    QString storedGroup(const char *column, const char *groupId)
    {
        // A column name cannot be bound as a parameter, so it is put into the text and must be a
        // literal from the test. The group ID is bound; it is one higher than the index, so "01"
        // is the group at index 0.
        return pg.value(QStringLiteral("SELECT \"%1\" FROM \"tb_IPDGroup\" WHERE \"GroupID\"=?")
                            .arg(QLatin1String(column)),
                        {QLatin1String(groupId)});
    }

    RecordingShell shell;
    // Declared after the shell, so it is destroyed before the shell it was built on.
    std::unique_ptr<ServiceWorld> world_;
};

TEST_F(ServiceWorldTest, StartUpConnectsAnEnabledGroupAndForgetsTheDongleOfADisabledOne)
{
    test::DongleSimulator dongle;
    ASSERT_TRUE(dongle.startOnFreeLoopback());
    // Must equal the password stored in encrypted form for group 01 below, or the login would not
    // succeed.
    dongle.identity().password = "secret";
    pg.exec(QStringLiteral("UPDATE \"tb_IPDGroup\" SET \"Enable\"='1', \"IPAddress\"=?, \"DevicePw\"=? "
                           "WHERE \"GroupID\"='01'"),
            {dongle.addressText(), toEncryptStr(QStringLiteral("secret"))});
    // A dongle row for group 02, which stays disabled; the start-up is expected to delete it and
    // to leave "-" in memory at index 1.
    pg.exec(QStringLiteral("INSERT INTO \"tb_IPDongle\" VALUES ('02','02','old','-','-','-','-','-','-','-','-','-',"
                           "'-','2015/01/30 09:00:00')"));

    ServiceWorld &world = makeWorld();
    world.Form_Load();

    // Both states are stored by the time Form_Load returns, although the group's connection is
    // still being set up.
    EXPECT_EQ(states(), QStringList({QStringLiteral("2"), QStringLiteral("1")}));
    for (WorkTimer *timer : {&world.tmr_RequestHandler(), &world.tmr_RequestTimeout(), &world.tmr_Log(),
                             &world.tmr_Backup(), &world.tmr_SMTP()})
        EXPECT_TRUE(timer->isEnabled()) << timer->name().toStdString();
    EXPECT_EQ(world.tmr_RequestTimeout().interval(), 60000);
    EXPECT_EQ(world.supervision().lbx_IPDProcess(), QStringList{QStringLiteral("0")});
    // One of the 30 groups was started, which leaves 29 idle.
    EXPECT_EQ(world.supervision().lbx_IPDDead().size(), 29);
    EXPECT_EQ(g_IPDGroup(0).ConnStatus, u"#") << "connecting, in memory only";
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_IPDongle\" WHERE \"GroupID\"='02'")), u"0");
    EXPECT_EQ(g_IPDongle(1).GroupID, u"-");
    EXPECT_TRUE(QFileInfo(ServiceWorld::mailCacheFolder()).isDir());

    // The connection completes only while the event loop runs, so the stored status is polled for
    // up to 20 seconds.
    ASSERT_TRUE(test::waitUntil([&] { return storedGroup("ConnStatus", "01") == u"1"; }, 20000));
    EXPECT_EQ(storedGroup("PwStatus", "01"), u"0");
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"IPAddress\" FROM \"tb_IPDongle\" WHERE \"GroupID\"='01'")),
              dongle.addressText());

    // The same identity again writes nothing.
    pg.exec(QStringLiteral("UPDATE \"tb_IPDongle\" SET \"LastDateModified\"='untouched'"));
    // Saving the row would replace the marker text in the date column, so finding it unchanged
    // shows that nothing was written.
    world.supervision().EventToReturnIPDData(0);
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"LastDateModified\" FROM \"tb_IPDongle\"")), u"untouched");
    EXPECT_FALSE(errorLines().isEmpty()) << "the missing web path is logged";
    EXPECT_EQ(errorLines(), QStringList{QStringLiteral("toDeployWebInterface, 5, no web path configured")});
}

TEST_F(ServiceWorldTest, ExitWithNothingBusyStopsWithinOneClosingTickAndLaterTicksWriteNothing)
{
    ServiceWorld &world = makeWorld();
    world.Form_Load();
    ASSERT_EQ(shell.items.size(), 3);
    // The menu holds Open, a separator and Exit, so Exit has index 2.
    shell.click(2, QStringLiteral("Exit"));
    // The click removes the tray and arms the closing timer; the stop itself is the work of the
    // closing tick, which the test calls by hand.
    EXPECT_TRUE(world.isClosingTimerActive());
    EXPECT_TRUE(shell.calls.contains(QStringLiteral("removeTray")));

    world.tmr_Closing_Timer();
    EXPECT_TRUE(world.hasFinished());
    EXPECT_FALSE(world.isClosingTimerActive());
    EXPECT_FALSE(world.database().isOpen());
    for (int g = 0; g < kGroupCount; ++g)
        EXPECT_FALSE(world.link(g).isTimerActive()) << g;

    // A tick that arrives after the end must add nothing: the history still ends with a single "3"
    // and a single "0".
    world.tmr_Closing_Timer();
    EXPECT_EQ(states(), QStringList({QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3"),
                                     QStringLiteral("0")}));
}

TEST_F(ServiceWorldTest, ExitWhileAHandlerIsSuspendedInAYieldWaitsInStateThreeWithTheWorkTimersOff)
{
    ServiceWorld &world = makeWorld();
    world.Form_Load();
    {
        // Raises the yield depth for the length of this block, which looks to the stop like a
        // handler that has not yet returned from its yield.
        YieldScope suspended(world.yieldDepth());
        world.requestExit();
        world.tmr_Closing_Timer();
        // A second tick must not finish the stop either; the depth decides, not the number of
        // ticks.
        world.tmr_Closing_Timer();
        EXPECT_FALSE(world.hasFinished());
        EXPECT_FALSE(world.tmr_Log().isEnabled());
        EXPECT_FALSE(world.tmr_SMTP().isEnabled());
        // The connection has to stay open during the wait, since state "3" is stored through it.
        EXPECT_TRUE(world.database().isOpen());
        EXPECT_EQ(lastState(), u"3");
    }
    // The scope has ended and the depth is back at zero, so the next tick completes the stop.
    world.tmr_Closing_Timer();
    EXPECT_TRUE(world.hasFinished());
    EXPECT_EQ(lastState(), u"0");
}

TEST_F(ServiceWorldTest, AStartWithoutTheDatabaseRunsToItsEndAndStopsOnceTheDatabaseIsBack)
{
    pg.stopServer();
    ServiceWorld &world = makeWorld();
    world.Form_Load();
    EXPECT_TRUE(g_DBConnFailed);
    // The failed connection does not cut the start-up short: the timers run and the tray is shown
    // all the same.
    EXPECT_TRUE(world.tmr_Log().isEnabled());
    // Which groups are enabled is stored in the database, so none can be started and all of them
    // remain idle.
    EXPECT_TRUE(world.supervision().lbx_IPDProcess().isEmpty());
    EXPECT_EQ(world.supervision().lbx_IPDDead().size(), kGroupCount);
    EXPECT_TRUE(shell.calls.contains(QStringLiteral("showTray(Norvane Manager (KWX-02-Q115V1))")));
    const QStringList lines = errorLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("toOpenConn, "));
    })) << lines.join(u'\n').toStdString();
    // Connection errors are logged, but the password handed over in the settings must not appear
    // in any line.
    EXPECT_FALSE(lines.join(u'\n').contains(pg.rolePassword()));

    pg.startServer();
    // The start-up retry is not waited for here, so the stop has to reach the database again by
    // itself to store "0".
    world.requestExit();
    world.tmr_Closing_Timer();
    EXPECT_TRUE(world.hasFinished());
    EXPECT_EQ(lastState(), u"0");
}

TEST_F(ServiceWorldTest, AStartWithoutTheDatabaseLoadsTheStoredStateAndStartsTheGroupsOnceItAnswers)
{
    test::DongleSimulator dongle;
    ASSERT_TRUE(dongle.startOnFreeLoopback());
    dongle.identity().password = "secret";
    pg.exec(QStringLiteral("UPDATE \"tb_IPDGroup\" SET \"Enable\"='1', \"IPAddress\"=?, \"DevicePw\"=? "
                           "WHERE \"GroupID\"='01'"),
            {dongle.addressText(), toEncryptStr(QStringLiteral("secret"))});
    // The value a finished stop leaves behind. The trigger records this update too, hence the
    // TRUNCATE before the server is stopped.
    pg.exec(QStringLiteral("UPDATE \"tb_SystemStatus\" SET \"Value\"='0' WHERE \"Idx\"='Service'"));
    pg.exec(QStringLiteral("UPDATE \"tb_SMTPServer\" SET \"UserEmail\"='alarm@example.org'"));
    pg.exec(QStringLiteral("TRUNCATE state_history"));
    pg.stopServer();

    ServiceWorld &world = makeWorld();
    world.Form_Load();
    EXPECT_TRUE(world.supervision().lbx_IPDProcess().isEmpty());
    pg.startServer();

    // The service runs on: once the database answers, the stored state is
    // reset, the settings loaded and the enabled groups started.
    ASSERT_TRUE(test::waitUntil([&] { return storedGroup("ConnStatus", "01") == u"1"; }, 20000))
        << errorLines().join(u'\n').toStdString();
    // However many attempts the retry needed, the start-up writes its two states just once.
    EXPECT_EQ(states(), QStringList({QStringLiteral("2"), QStringLiteral("1")}));
    // The address was stored before the server stopped, so this checks that the late start-up also
    // loads the settings.
    EXPECT_EQ(g_SMTPServer.UserEmail, u"alarm@example.org");
    const QStringList lines = errorLines();
    EXPECT_FALSE(lines.join(u'\n').contains(pg.rolePassword()));

    world.requestExit();
    world.tmr_Closing_Timer();
    EXPECT_TRUE(world.hasFinished());
    EXPECT_EQ(lastState(), u"0");
}

// The retry of a start-up that could not reach the database ends with the
// Exit action: a database that comes back while the stop waits for busy work
// in state "3" starts nothing and writes no other state.
TEST_F(ServiceWorldTest, ExitEndsTheStartUpRetryEvenWhenTheDatabaseComesBackWhileTheStopWaits)
{
    // An enabled group gives a retry that wrongly lived on something to start, so the checks below
    // could notice it.
    pg.exec(QStringLiteral("UPDATE \"tb_IPDGroup\" SET \"Enable\"='1', \"IPAddress\"='127.0.0.1' WHERE \"GroupID\"='01'"));
    pg.exec(QStringLiteral("TRUNCATE state_history"));
    pg.stopServer();
    ServiceWorld &world = makeWorld();
    world.Form_Load();
    // Without a running retry the rest of the test would prove nothing, so it stops here.
    ASSERT_TRUE(world.isStartUpRetryActive());
    {
        // Holds the stop in state "3" while the database comes back.
        YieldScope suspended(world.yieldDepth());
        world.requestExit();
        EXPECT_FALSE(world.isStartUpRetryActive()) << "the retry ends as the Exit action begins";
        pg.startServer();
        // Each closing tick writes "3" and so opens the connection again;
        // the retry would have had its ticks by the third of them.
        ASSERT_TRUE(test::waitUntil([&] { return states().count(QStringLiteral("3")) >= 3; }, 20000))
            << states().join(u' ').toStdString();
        // Builds a list of the same length filled with "3", so the comparison fails if even one
        // other state was written.
        EXPECT_EQ(states(), QStringList(states().size(), QStringLiteral("3")));
        EXPECT_FALSE(world.hasFinished());
        EXPECT_TRUE(world.supervision().lbx_IPDProcess().isEmpty()) << "no group started";
    }
    // No tick is called by hand here; the closing timer has to finish the stop once the block
    // above has ended.
    ASSERT_TRUE(test::waitUntil([&] { return world.hasFinished(); }, 10000));
    EXPECT_EQ(lastState(), u"0");
    EXPECT_FALSE(states().contains(QStringLiteral("1")));
    EXPECT_FALSE(states().contains(QStringLiteral("2")));
}

// A crash left a temporary file and a complete mail file without its queue
// row, and the service then started while the database was down: once the
// database answers, the cache folder is cleaned and the mail goes out.
TEST_F(ServiceWorldTest, AMailLeftByACrashIsQueuedAndSentOnceTheDatabaseAnswersAfterAStartWithoutIt)
{
    test::SmtpFixture smtp;
    ASSERT_TRUE(smtp.isRunning()) << smtp.setupError().toStdString();
    // Only this machine's test server may ever be reached, also before the
    // stored settings are loaded.
    const QString port = QString::number(smtp.port());
    pg.exec(QStringLiteral("UPDATE \"tb_SMTPServer\" SET \"SMTPServer\"='127.0.0.1', \"SMTPPort\"=?, "
                           "\"POP3Server\"='0', \"POP3Port\"='0', \"UserEmail\"='alarm@example.org'"),
            {port});
    g_SMTPServer.SMTPServer = QStringLiteral("127.0.0.1");
    g_SMTPServer.SMTPPort = port;
    g_SMTPServer.POP3Server = QStringLiteral("0");
    g_SMTPServer.POP3Port = QStringLiteral("0");
    g_SMTPServer.UserEmail = QStringLiteral("alarm@example.org");
    // With an empty queue the only mail that can arrive is the one left in the cache folder.
    pg.exec(QStringLiteral("DELETE FROM \"tb_SMTPList\""));

    const QString cache = ServiceWorld::mailCacheFolder();
    ASSERT_TRUE(QDir().mkpath(cache));
    // The folder path already ends with a separator, so the file name is simply appended.
    const QString left = cache + QStringLiteral("20260309080000123.ini");
    const QString part = cache + QStringLiteral("20260309080000456.ini.part");
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        // A failed ASSERT leaves only this lambda; the failure is reported but the test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        // The file is flushed and closed when it goes out of scope at the end of the lambda, so
        // both files are complete on disk before the service starts.
        file.write(bytes);
    };
    write(left, "[Mail]\r\nDATETIME=2026/03/09 08:00:00\r\nTO=ops@example.org\r\nCC=\r\nBCC=\r\n"
                "TITLE=Left by a crash\r\nBODY=fan fault\r\nATT=\r\n");
    // Breaks off in the middle of the date, like a write that was interrupted; this file must be
    // removed and not sent.
    write(part, "[Mail]\r\nDATETIME=2026/03/09 08:");

    pg.stopServer();
    ServiceWorld &world = makeWorld();
    world.Form_Load();
    pg.startServer();

    const QList<test::ReceivedMail> mails = smtp.waitForMails(1, 30000);
    ASSERT_EQ(mails.size(), 1) << errorLines().join(u'\n').toStdString();
    EXPECT_EQ(mails[0].header("Subject"), u"Left by a crash");
    EXPECT_EQ(mails[0].recipients, QStringList{QStringLiteral("ops@example.org")});
    EXPECT_FALSE(QFileInfo::exists(part));
    // The test server may have the mail before the service has dealt with the reply, so the
    // removal of the file is waited for.
    EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(left); }, 10000)) << "a sent mail leaves the folder";
    // The recovery is reported in one line of the error log.
    EXPECT_EQ(errorLines().filter(QStringLiteral("without a queue row were queued again")).size(), 1);

    world.requestExit();
    ASSERT_TRUE(test::waitUntil([&] { return world.hasFinished(); }, 10000));
}

// Step 18 before step 21: the enabled groups are echo tested and started
// while the stored state still reads "2" (starting), also when the start-up
// had to wait for the database.
class StartUpOrderTest : public ServiceWorldTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StartUpOrderTest, TheStoredStateIsStartingWhileTheEnabledGroupsAreEchoTested)
{
    const bool databaseLate = GetParam();
    // Two enabled groups mean two echo tests, and so two entries in the list below.
    pg.exec(QStringLiteral("UPDATE \"tb_IPDGroup\" SET \"Enable\"='1', \"IPAddress\"='127.0.0.1' "
                           "WHERE \"GroupID\" IN ('01', '02')"));
    // Starts from "0", so a "2" seen during an echo test can only have been written by this
    // start-up.
    pg.exec(QStringLiteral("UPDATE \"tb_SystemStatus\" SET \"Value\"='0' WHERE \"Idx\"='Service'"));
    if (databaseLate)
        pg.stopServer();

    QStringList seen;
    ServiceSettings settings;
    settings.server = pg.server();
    settings.databasePassword = pg.rolePassword();
    // Takes the place of the real echo test and reads the stored state at the very moment a group
    // is tested. Answering false means no echo, so no dongle is needed.
    world_ = std::make_unique<ServiceWorld>(shell, settings, [&](const QString &) {
        seen << pg.value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemStatus\" WHERE \"Idx\"='Service'"));
        return false;
    });
    world_->Form_Load();
    if (databaseLate) {
        EXPECT_TRUE(seen.isEmpty()) << "no group is known before the database answers";
        pg.startServer();
    }
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 2; }, 20000)) << errorLines().join(u'\n').toStdString();
    EXPECT_EQ(seen, QStringList({QStringLiteral("2"), QStringLiteral("2")}));
    ASSERT_TRUE(test::waitUntil([&] { return lastState() == u"1"; }, 10000));
    // Groups without an echo still take part in the cycle. Each may be awaited or have reported
    // already, so the two lists are counted together.
    EXPECT_EQ(world_->supervision().lbx_IPDProcess().size() + world_->supervision().lbx_IPDAlive().size(), 2);
}

INSTANTIATE_TEST_SUITE_P(DatabaseAtStart, StartUpOrderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("Late") : std::string("Up");
                         });

TEST_F(ServiceWorldTest, TheBrowserStartsWithTheWebAddressOnlyWhenADisplayIsThere)
{
    shell.display = true;
    shell.browserStarts = false;
    ServiceWorld &world = makeWorld();
    world.Form_Load();
    const QString launch = QStringLiteral("startBrowser(/usr/bin/web browser|http://127.0.0.1:8080/KWX-02/)");
    // The launch is the first call recorded, so it comes before the tray is shown.
    EXPECT_EQ(shell.calls.first(), launch);
    EXPECT_EQ(errorLines().last(),
              QStringLiteral("Form_Load, 75, browser not started : /usr/bin/web browser ([WebBrowser] Path of Config.ini): refused"));
    const qsizetype logged = errorLines().size();

    // Open tries the same launch again, but unlike the start-up it adds no line to the log when it
    // fails.
    shell.click(0, QStringLiteral("Open"));
    EXPECT_EQ(shell.calls.last(), launch);
    EXPECT_EQ(errorLines().size(), logged) << "a failing Open shows nothing";

    world.TQ_frm_SystemTray_SysTrayMouseDown(1);
    world.TQ_frm_SystemTray_SysTrayMouseDown(2);
    // An unknown key must be ignored; together with the two mouse events above, only one showMenu
    // may be recorded.
    shell.click(-1, QStringLiteral("Other"));
    EXPECT_EQ(shell.calls.last(), u"showMenu");
    EXPECT_EQ(shell.calls.count(QStringLiteral("showMenu")), 1);
    EXPECT_FALSE(world.isClosingTimerActive());

    ASSERT_EQ(shell.items.size(), 3);
    EXPECT_EQ(shell.items[0].caption, u"Open");
    EXPECT_EQ(shell.items[0].key, u"Open");
    EXPECT_EQ(shell.items[1].caption, u"-");
    EXPECT_EQ(shell.items[2].key, u"Exit");
    // The default item is Open, the entry at index 0.
    EXPECT_EQ(shell.defaultIndex, 0);

    RecordingShell headless;
    headless.click = nullptr;
    // The first world has to be gone before another is built, because both work with the same
    // globals and the same tables.
    world_.reset();
    g_isClosing = false;
    ServiceSettings settings;
    settings.server = pg.server();
    settings.databasePassword = pg.rolePassword();
    ServiceWorld quiet(headless, settings);
    quiet.Form_Load();
    // Without a display, neither the start-up nor this click may try to launch a browser.
    headless.click(0, QStringLiteral("Open"));
    EXPECT_FALSE(headless.calls.join(u' ').contains(QStringLiteral("startBrowser")));
}

} // namespace
} // namespace kwx
