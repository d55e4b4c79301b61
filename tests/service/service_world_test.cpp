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

#include <gtest/gtest.h>

namespace kwx {
namespace {

// Records what the service asks of the desktop.
class RecordingShell : public platform::DesktopShell {
public:
    bool display = false;
    bool browserStarts = true;
    QStringList calls;
    QList<platform::TrayMenuItem> items;
    int defaultIndex = -1;
    MenuClick click;

    bool hasDisplay() const override { return display; }
    bool showTray(const QString &tip, const QList<platform::TrayMenuItem> &menu, int defaultItem, MenuClick onClick,
                  MouseDown) override
    {
        calls << QStringLiteral("showTray(%1)").arg(tip);
        items = menu;
        defaultIndex = defaultItem;
        click = std::move(onClick);
        return true;
    }
    void showMenu() override { calls << QStringLiteral("showMenu"); }
    void removeTray() override { calls << QStringLiteral("removeTray"); }
    bool hasTray() const override { return true; }
    bool startBrowser(const QString &program, const QString &address, QString &error) override
    {
        calls << QStringLiteral("startBrowser(%1|%2)").arg(program, address);
        error = QStringLiteral("refused");
        return browserStarts;
    }
    void showMessage(const QString &text) override { calls << QStringLiteral("showMessage(%1)").arg(text); }
};

class ServiceWorldTest : public test::DeviceTablesTest {
protected:
    void SetUp() override
    {
        DeviceTablesTest::SetUp();
        g_isClosing = false;
        g_DBConnFailed = false;
        g_SystemConfig = T_SystemConfig{};
        g_SystemConfig.WebPath = QStringLiteral("#NULL");
        g_SystemConfig.ApachePort = QStringLiteral("8080");
        g_SystemConfig.WebBrowserPath = QStringLiteral("/usr/bin/web browser");
        pg.exec(QStringLiteral("UPDATE \"tb_IPDGroup\" SET \"Enable\"='0', \"IPAddress\"='0.0.0.0'"));
        // Every value the service state takes, in order.
        pg.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS state_history (n serial, value text)"));
        pg.exec(QStringLiteral("TRUNCATE state_history"));
        pg.exec(QStringLiteral(R"(CREATE OR REPLACE FUNCTION record_state() RETURNS trigger AS $$
            BEGIN IF NEW."Idx" = 'Service' THEN INSERT INTO state_history (value) VALUES (NEW."Value"); END IF;
            RETURN NEW; END $$ LANGUAGE plpgsql)"));
        pg.exec(QStringLiteral("DROP TRIGGER IF EXISTS state_history ON \"tb_SystemStatus\""));
        pg.exec(QStringLiteral("CREATE TRIGGER state_history AFTER UPDATE ON \"tb_SystemStatus\" "
                               "FOR EACH ROW EXECUTE FUNCTION record_state()"));
    }

    void TearDown() override
    {
        world_.reset();
        g_isClosing = false;
        g_DBConnFailed = false;
    }

    ServiceWorld &makeWorld()
    {
        ServiceSettings settings;
        settings.server = pg.server();
        settings.databasePassword = pg.rolePassword();
        world_ = std::make_unique<ServiceWorld>(shell, settings);
        return *world_;
    }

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
        return values.isEmpty() ? QStringLiteral("<none>") : values.last();
    }

    QString storedGroup(const char *column, const char *groupId)
    {
        return pg.value(QStringLiteral("SELECT \"%1\" FROM \"tb_IPDGroup\" WHERE \"GroupID\"=?")
                            .arg(QLatin1String(column)),
                        {QLatin1String(groupId)});
    }

    RecordingShell shell;
    std::unique_ptr<ServiceWorld> world_;
};

TEST_F(ServiceWorldTest, StartUpConnectsAnEnabledGroupAndForgetsTheDongleOfADisabledOne)
{
    test::DongleSimulator dongle;
    ASSERT_TRUE(dongle.startOnFreeLoopback());
    dongle.identity().password = "secret";
    pg.exec(QStringLiteral("UPDATE \"tb_IPDGroup\" SET \"Enable\"='1', \"IPAddress\"=?, \"DevicePw\"=? "
                           "WHERE \"GroupID\"='01'"),
            {dongle.addressText(), toEncryptStr(QStringLiteral("secret"))});
    pg.exec(QStringLiteral("INSERT INTO \"tb_IPDongle\" VALUES ('02','02','old','-','-','-','-','-','-','-','-','-',"
                           "'-','2015/01/30 09:00:00')"));

    ServiceWorld &world = makeWorld();
    world.Form_Load();

    EXPECT_EQ(states(), QStringList({QStringLiteral("2"), QStringLiteral("1")}));
    for (WorkTimer *timer : {&world.tmr_RequestHandler(), &world.tmr_RequestTimeout(), &world.tmr_Log(),
                             &world.tmr_Backup(), &world.tmr_SMTP()})
        EXPECT_TRUE(timer->isEnabled()) << timer->name().toStdString();
    EXPECT_EQ(world.tmr_RequestTimeout().interval(), 60000);
    EXPECT_EQ(world.supervision().lbx_IPDProcess(), QStringList{QStringLiteral("0")});
    EXPECT_EQ(world.supervision().lbx_IPDDead().size(), 29);
    EXPECT_EQ(g_IPDGroup(0).ConnStatus, u"#") << "connecting, in memory only";
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_IPDongle\" WHERE \"GroupID\"='02'")), u"0");
    EXPECT_EQ(g_IPDongle(1).GroupID, u"-");
    EXPECT_TRUE(QFileInfo(ServiceWorld::mailCacheFolder()).isDir());

    ASSERT_TRUE(test::waitUntil([&] { return storedGroup("ConnStatus", "01") == u"1"; }, 20000));
    EXPECT_EQ(storedGroup("PwStatus", "01"), u"0");
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"IPAddress\" FROM \"tb_IPDongle\" WHERE \"GroupID\"='01'")),
              dongle.addressText());

    // The same identity again writes nothing.
    pg.exec(QStringLiteral("UPDATE \"tb_IPDongle\" SET \"LastDateModified\"='untouched'"));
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
    shell.click(2, QStringLiteral("Exit"));
    EXPECT_TRUE(world.isClosingTimerActive());
    EXPECT_TRUE(shell.calls.contains(QStringLiteral("removeTray")));

    world.tmr_Closing_Timer();
    EXPECT_TRUE(world.hasFinished());
    EXPECT_FALSE(world.isClosingTimerActive());
    EXPECT_FALSE(world.database().isOpen());
    for (int g = 0; g < kGroupCount; ++g)
        EXPECT_FALSE(world.link(g).isTimerActive()) << g;

    world.tmr_Closing_Timer();
    EXPECT_EQ(states(), QStringList({QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3"),
                                     QStringLiteral("0")}));
}

TEST_F(ServiceWorldTest, ExitWhileAHandlerIsSuspendedInAYieldWaitsInStateThreeWithTheWorkTimersOff)
{
    ServiceWorld &world = makeWorld();
    world.Form_Load();
    {
        YieldScope suspended(world.yieldDepth());
        world.requestExit();
        world.tmr_Closing_Timer();
        world.tmr_Closing_Timer();
        EXPECT_FALSE(world.hasFinished());
        EXPECT_FALSE(world.tmr_Log().isEnabled());
        EXPECT_FALSE(world.tmr_SMTP().isEnabled());
        EXPECT_TRUE(world.database().isOpen());
        EXPECT_EQ(lastState(), u"3");
    }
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
    EXPECT_TRUE(world.tmr_Log().isEnabled());
    EXPECT_TRUE(world.supervision().lbx_IPDProcess().isEmpty());
    EXPECT_EQ(world.supervision().lbx_IPDDead().size(), kGroupCount);
    EXPECT_TRUE(shell.calls.contains(QStringLiteral("showTray(Norvane Manager (KWX-02-Q115V1))")));
    const QStringList lines = errorLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("toOpenConn, "));
    })) << lines.join(u'\n').toStdString();
    EXPECT_FALSE(lines.join(u'\n').contains(pg.rolePassword()));

    pg.startServer();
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
    EXPECT_EQ(states(), QStringList({QStringLiteral("2"), QStringLiteral("1")}));
    EXPECT_EQ(g_SMTPServer.UserEmail, u"alarm@example.org");
    const QStringList lines = errorLines();
    EXPECT_FALSE(lines.join(u'\n').contains(pg.rolePassword()));

    world.requestExit();
    world.tmr_Closing_Timer();
    EXPECT_TRUE(world.hasFinished());
    EXPECT_EQ(lastState(), u"0");
}

TEST_F(ServiceWorldTest, TheBrowserStartsWithTheWebAddressOnlyWhenADisplayIsThere)
{
    shell.display = true;
    shell.browserStarts = false;
    ServiceWorld &world = makeWorld();
    world.Form_Load();
    const QString launch = QStringLiteral("startBrowser(/usr/bin/web browser|http://127.0.0.1:8080/KWX-02/)");
    EXPECT_EQ(shell.calls.first(), launch);
    EXPECT_EQ(errorLines().last(), QStringLiteral("Form_Load, 75, browser not started : refused"));
    const qsizetype logged = errorLines().size();

    shell.click(0, QStringLiteral("Open"));
    EXPECT_EQ(shell.calls.last(), launch);
    EXPECT_EQ(errorLines().size(), logged) << "a failing Open shows nothing";

    world.TQ_frm_SystemTray_SysTrayMouseDown(1);
    world.TQ_frm_SystemTray_SysTrayMouseDown(2);
    shell.click(-1, QStringLiteral("Other"));
    EXPECT_EQ(shell.calls.last(), u"showMenu");
    EXPECT_EQ(shell.calls.count(QStringLiteral("showMenu")), 1);
    EXPECT_FALSE(world.isClosingTimerActive());

    ASSERT_EQ(shell.items.size(), 3);
    EXPECT_EQ(shell.items[0].caption, u"Open");
    EXPECT_EQ(shell.items[0].key, u"Open");
    EXPECT_EQ(shell.items[1].caption, u"-");
    EXPECT_EQ(shell.items[2].key, u"Exit");
    EXPECT_EQ(shell.defaultIndex, 0);

    RecordingShell headless;
    headless.click = nullptr;
    world_.reset();
    g_isClosing = false;
    ServiceSettings settings;
    settings.server = pg.server();
    settings.databasePassword = pg.rolePassword();
    ServiceWorld quiet(headless, settings);
    quiet.Form_Load();
    headless.click(0, QStringLiteral("Open"));
    EXPECT_FALSE(headless.calls.join(u' ').contains(QStringLiteral("startBrowser")));
}

} // namespace
} // namespace kwx
