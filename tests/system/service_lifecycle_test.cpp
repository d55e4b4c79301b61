// Start-up and orderly stop of the kwx02 binary, seen from outside: the
// rows it leaves, the files it writes and how the process ends.
#include "system/SystemWorld.h"
#include "system/WebRequests.h"

#include "support/QtPrinters.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

namespace kwx::test {
namespace {

using ::testing::ElementsAre;

// Fills LastDateModified in the rows the tests insert. No check here reads that column back, so
// the fixed time need not match the clock.
const QString kNow = QStringLiteral("2024/03/05 10:20:30");

// Makes the parent folders first, since QFile::open() creates a file but no folder. A folder that
// cannot be made shows up as a failed open. True means that the write took the whole array; the
// file is closed when the function returns.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Lists folders as well as files, hidden ones included, as paths relative to `folder`. A folder
// that does not exist gives the same empty list as an empty one.
QStringList filesBelow(const QString &folder)
{
    QStringList names;
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        names << QDir(folder).relativeFilePath(entries.next());
    // QDirIterator promises no order. Sorting lets a test compare with a fixed list, in which a
    // folder comes before its content: "css", "css/style.css", "index.php".
    names.sort();
    return names;
}

// Each test gets a world of its own, and the service is not started here: a test decides whether
// it prepares rows and files before the start or while the service runs.
class ServiceLifecycleTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so a world that could not be
    // built gives one clear message instead of a row of later failures.
    void SetUp() override { ASSERT_EQ(world.setupError(), QString()); }

    // What the web interface and an earlier run leave in the transient
    // tables: a login session, a process marker and a request of each kind.
    void leaveWebTraffic()
    {
        world.insertRow(QStringLiteral("tb_SystemUserLoggedin"),
                        {{QStringLiteral("Passport"), QStringLiteral("passport-1")},
                         {QStringLiteral("SystemUserID"), QStringLiteral("00")},
                         {QStringLiteral("Status"), QStringLiteral("1")},
                         {QStringLiteral("LastDateModified"), kNow}});
        world.insertRow(QStringLiteral("tb_Process"),
                        {{QStringLiteral("Idx"), QStringLiteral("20240305102030123")}, {QStringLiteral("Value"), QStringLiteral("01")}});
        // A new request (the logout of a ticket without a row: it changes
        // nothing whether it runs before the stop or not), and one already
        // taken.
        world.insertRow(QStringLiteral("tb_Request"),
                        {{QStringLiteral("RequestID"), QStringLiteral("20240305102030")},
                         {QStringLiteral("Input"), QStringLiteral("00000x002\x1F-\x1Fpassport-9\x1E")},
                         {QStringLiteral("Output"), QString()},
                         {QStringLiteral("Status"), QStringLiteral("1")},
                         {QStringLiteral("Timeout"), QStringLiteral("0")},
                         {QStringLiteral("UserID"), QStringLiteral("admin")},
                         {QStringLiteral("LastDateModified"), kNow}});
        // Status "0" is what a taken request shows; the start test waits for it on a request of
        // its own. The literal is split after \x1F because a hex escape takes in every hex digit
        // that follows: written in one piece, the "20" would become part of the escape.
        world.insertRow(QStringLiteral("tb_Request"),
                        {{QStringLiteral("RequestID"), QStringLiteral("20240305102031")},
                         {QStringLiteral("Input"), QStringLiteral("0000GEN02\x1F-\x1F" "20\x1F\x1E")},
                         {QStringLiteral("Output"), QString()},
                         {QStringLiteral("Status"), QStringLiteral("0")},
                         {QStringLiteral("Timeout"), QStringLiteral("3")},
                         {QStringLiteral("UserID"), QStringLiteral("admin")},
                         {QStringLiteral("LastDateModified"), kNow}});
        // With "old" in both rows, expectWebTrafficGone() passes only if the service writes model
        // and version after this call. Called before the start it tests the start; called on a
        // running service it tests the rest of the run and the stop.
        world.database().exec(QStringLiteral("UPDATE \"tb_SystemStatus\" SET \"Value\" = 'old' WHERE \"Idx\" IN ('Model', 'Version')"));
    }

    // Counterpart of leaveWebTraffic(). It counts whole tables, so a test that adds a request of
    // its own has to call this before it does so, or after the service has emptied the table
    // again.
    void expectWebTrafficGone()
    {
        EXPECT_EQ(world.rowCount(QStringLiteral("tb_SystemUserLoggedin")), 0);
        EXPECT_EQ(world.rowCount(QStringLiteral("tb_Process")), 0);
        EXPECT_EQ(world.rowCount(QStringLiteral("tb_Request")), 0);
        EXPECT_EQ(world.database().value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemStatus\" WHERE \"Idx\" = 'Model'")),
                  QStringLiteral("KWX-02"));
        EXPECT_EQ(world.database().value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemStatus\" WHERE \"Idx\" = 'Version'")),
                  QStringLiteral("Q115V1"));
    }

    // Sends `signal` and expects the orderly stop: the process ends by
    // itself with status 0.
    void stopWith(int signal)
    {
        world.signalService(signal);
        // The exit status has a meaning only once the process has ended, so a timeout leaves the
        // helper here. The assert returns from stopWith() alone; the calling test goes on with its
        // own checks.
        ASSERT_TRUE(world.waitForServiceExit()) << "still running after the signal; output:\n"
                                                     << world.serviceOutput().toStdString();
        // The default action of SIGTERM, SIGINT and SIGHUP is to kill the process. A normal exit
        // therefore shows that the service handled the signal and left by its own path.
        EXPECT_TRUE(world.serviceExitedNormally());
        EXPECT_EQ(world.serviceExitCode(), 0) << world.serviceOutput().toStdString();
    }

    SystemWorld world;
};

// Everything an interrupted run could leave is put in place before the start, because the start is
// what clears it. The rows are checked while the service runs; the settings are read only after a
// request has been taken and the process has ended.
TEST_F(ServiceLifecycleTest, StartClearsAnEarlierRunMarksDevicesUnconfirmedAndRunsNoOldRequest)
{
    leaveWebTraffic();
    PgFixture &db = world.database();
    // Groups 01 and 02 as a crashed run left them; every group is disabled.
    db.exec(QStringLiteral("UPDATE \"tb_IPDGroup\" SET \"ConnStatus\" = '1', \"SearchStatus\" = '1', \"PwStatus\" = '1', "
                           "\"FanStatus\" = '1', \"TStatus\" = '1', \"MaintenanceStatus\" = '1', \"IPAddress\" = ? "
                           "WHERE \"GroupLevel\" IN ('01', '02')"),
            {world.groupAddress(0)});
    world.insertRow(QStringLiteral("tb_IPDongle"), {{QStringLiteral("GroupID"), QStringLiteral("05")},
                                                    {QStringLiteral("GroupLevel"), QStringLiteral("05")},
                                                    {QStringLiteral("Name"), QStringLiteral("OLD DONGLE")},
                                                    {QStringLiteral("LastDateModified"), kNow}});
    // The flags all begin at "1", so that each one the start resets can be told from those it
    // keeps. The keys nest: group 01 and unit level 01 give unit 0101, and fan or sensor level 01
    // below it gives 010101.
    world.insertRow(QStringLiteral("tb_FanUnit"), {{QStringLiteral("FanUnitID"), QStringLiteral("0101")},
                                                   {QStringLiteral("GroupID"), QStringLiteral("01")},
                                                   {QStringLiteral("FanUnitLevel"), QStringLiteral("01")},
                                                   {QStringLiteral("FanUnitStatus"), QStringLiteral("1")},
                                                   {QStringLiteral("SearchStatus"), QStringLiteral("1")},
                                                   {QStringLiteral("RTCStatus"), QStringLiteral("1")},
                                                   {QStringLiteral("FanStatus"), QStringLiteral("1")},
                                                   {QStringLiteral("TStatus"), QStringLiteral("1")},
                                                   {QStringLiteral("MaintenanceStatus"), QStringLiteral("1")},
                                                   {QStringLiteral("ChangedStatus"), QStringLiteral("1")},
                                                   {QStringLiteral("LastDateModified"), kNow}});
    world.insertRow(QStringLiteral("tb_Fan"), {{QStringLiteral("FanID"), QStringLiteral("010101")},
                                               {QStringLiteral("FanUnitID"), QStringLiteral("0101")},
                                               {QStringLiteral("FanLevel"), QStringLiteral("01")},
                                               {QStringLiteral("FanConnection"), QStringLiteral("1")},
                                               {QStringLiteral("FanStatus"), QStringLiteral("1")},
                                               {QStringLiteral("FanONOFF"), QStringLiteral("1")},
                                               {QStringLiteral("FanSpeed"), QStringLiteral("2")},
                                               {QStringLiteral("LogInterval"), QStringLiteral("600")},
                                               {QStringLiteral("LastDateModified"), kNow}});
    world.insertRow(QStringLiteral("tb_Sensor"), {{QStringLiteral("SensorID"), QStringLiteral("010101")},
                                                  {QStringLiteral("FanUnitID"), QStringLiteral("0101")},
                                                  {QStringLiteral("SensorLevel"), QStringLiteral("01")},
                                                  {QStringLiteral("SensorStatus"), QStringLiteral("1")},
                                                  {QStringLiteral("TempReadingStatus"), QStringLiteral("1")},
                                                  {QStringLiteral("LastDateModified"), kNow}});
    // An earlier deployment with a file the sources no longer have, and a
    // neighbour of the web folder that is not the service's.
    ASSERT_TRUE(writeFile(world.webRoot() + QStringLiteral("KWX-02/stale.php"), "old"));
    ASSERT_TRUE(writeFile(world.webRoot() + QStringLiteral("other/keep.html"), "keep"));

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();

    // This is the whole history of the state, not just its last value: "2" is written first and
    // "1" once the service is up. An orderly stop later adds "3" and "0".
    EXPECT_THAT(world.serviceStates(), ElementsAre(QStringLiteral("2"), QStringLiteral("1")));
    expectWebTrafficGone();

    // The order of these names is the order of the expected values below.
    const QStringList statusColumns{QStringLiteral("ConnStatus"), QStringLiteral("SearchStatus"), QStringLiteral("PwStatus"),
                                    QStringLiteral("FanStatus"), QStringLiteral("TStatus"), QStringLiteral("MaintenanceStatus"),
                                    QStringLiteral("IPAddress")};
    // The index is 0-based, so 0 is group 01 and 1 is group 02. The five connection and device
    // statuses fall from "1" to "0", while MaintenanceStatus and the address stay as the update
    // above left them, with the same address in both groups.
    EXPECT_THAT(world.groupValues(0, statusColumns),
                ElementsAre("0", "0", "0", "0", "0", "1", world.groupAddress(0)));
    EXPECT_THAT(world.groupValues(1, statusColumns),
                ElementsAre("0", "0", "0", "0", "0", "1", world.groupAddress(0)));

    EXPECT_EQ(db.rows(QStringLiteral("SELECT \"GroupID\" FROM \"tb_IPDongle\"")), QList<QStringList>());
    // All seven columns held "1" before the start. "#" stands for a unit not yet confirmed;
    // SearchStatus, FanStatus, TStatus and ChangedStatus are back at "0", while RTCStatus and
    // MaintenanceStatus are kept.
    EXPECT_THAT(db.rows(QStringLiteral("SELECT \"FanUnitStatus\", \"SearchStatus\", \"RTCStatus\", \"FanStatus\", \"TStatus\", "
                                       "\"MaintenanceStatus\", \"ChangedStatus\" FROM \"tb_FanUnit\"")),
                ElementsAre(QStringList{"#", "0", "1", "0", "0", "1", "0"}));
    // From 1, 1, 1, 2, 600 to #, 0, 0, 0, 600: what was measured or running is reset, and the log
    // interval, a setting, survives.
    EXPECT_THAT(db.rows(QStringLiteral("SELECT \"FanConnection\", \"FanStatus\", \"FanONOFF\", \"FanSpeed\", \"LogInterval\" "
                                       "FROM \"tb_Fan\"")),
                ElementsAre(QStringList{"#", "0", "0", "0", "600"}));
    EXPECT_THAT(db.rows(QStringLiteral("SELECT \"SensorStatus\", \"TempReadingStatus\" FROM \"tb_Sensor\"")),
                ElementsAre(QStringList{"#", "0"}));

    // An exact list: it proves both that the current files were deployed and that stale.php is
    // gone.
    EXPECT_THAT(filesBelow(world.webRoot() + QStringLiteral("KWX-02")),
                ElementsAre(QStringLiteral("css"), QStringLiteral("css/style.css"), QStringLiteral("index.php")));
    EXPECT_TRUE(QFile::exists(world.webRoot() + QStringLiteral("other/keep.html")));
    EXPECT_TRUE(QFileInfo(world.mailCacheFolder()).isDir());

    // The requests were deleted before the request timer ran: after a
    // whole run the setting they asked for is unchanged. The run lasts until
    // a request made now has been taken: the request timer has run.
    insertWebRequest(world, QStringLiteral("N1"), webSubRequest(QStringLiteral("0x002"), {QStringLiteral("passport-8")}));
    EXPECT_TRUE(world.waitFor([&] {
        return db.value(QStringLiteral("SELECT \"Status\" FROM \"tb_Request\" WHERE \"RequestID\" = 'N1'")) == "0";
    }));
    // Stopping first means that no request can still change the settings while they are read.
    stopWith(SIGTERM);
    // The old GEN02 request carried "20" and an empty field. Neither may turn up in these two
    // settings.
    EXPECT_EQ(db.value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemSetup\" WHERE \"Idx\" = 'AutoRefresh'")),
              QStringLiteral("10"));
    EXPECT_EQ(db.value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemSetup\" WHERE \"Idx\" = 'AutoScan'")),
              QStringLiteral("5"));
    EXPECT_EQ(world.rowCount(QStringLiteral("tb_SystemEvent")), 0);
}

// A plain TEST, because the fixture builds its world with default options and the display has to
// be chosen at construction. For the same reason the setup error is checked here.
TEST(ServiceDesktopTest, StartOpensTheLocalWebAddressInTheBrowser)
{
    SystemWorld::Options options;
    options.display = true;
    SystemWorld world(options);
    ASSERT_EQ(world.setupError(), QString());
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    // The script makes the file before it writes the line.
    const QByteArray started("http://127.0.0.1:8080/KWX-02/\n");
    // Declared outside the lambda so that a failure prints what the last poll read. A log that
    // cannot be opened yet counts as empty and the wait goes on.
    QByteArray logged;
    EXPECT_TRUE(world.waitFor([&] {
        QFile log(world.browserLog());
        logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        return logged == started;
    })) << logged.toStdString();

    // The desktop path stops in order too.
    world.signalService(SIGTERM);
    ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.serviceExitCode(), 0) << world.serviceOutput().toStdString();
    // No request is pending here, so one closing tick is enough and the history is compared
    // without removing repeats.
    EXPECT_THAT(world.serviceStates(),
                ElementsAre(QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("0")));
}

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class ServiceStopSignalTest : public ServiceLifecycleTest, public ::testing::WithParamInterface<int> {};

TEST_P(ServiceStopSignalTest, SignalStopsInOrderAndEmptiesTheWebTraffic)
{
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    // Left after the start, so that the start's own clearing cannot account for the empty tables:
    // the run and its stop have to empty them.
    leaveWebTraffic();

    stopWith(GetParam());

    // Each closing tick writes "3"; one that finds the request intake at work
    // (the new request runs within a second) is followed by another.
    QStringList states = world.serviceStates();
    // Keeps the first occurrence of each value wherever the repeats stand: 2 1 3 3 0 becomes 2 1 3
    // 0. A "3" written after the "0" would vanish too, which is why the last state is checked on
    // the full list below.
    states.removeDuplicates();
    EXPECT_THAT(states, ElementsAre(QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("0")))
        << world.serviceStates().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(world.serviceStates().last(), QStringLiteral("0"));
    expectWebTrafficGone();
    // Nothing went wrong on the way.
    EXPECT_EQ(world.errorLogText(), QString());
}

// SIGHUP: the terminal of the start script closed, an SSH session ended.
INSTANTIATE_TEST_SUITE_P(Signals, ServiceStopSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &info) {
                             // GoogleTest appends this to the test name, which must be unique and
                             // made of letters, digits and underscores. A signal added to the
                             // values above needs a branch of its own, since the last one takes
                             // whatever remains.
                             return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
                         });

// The terminal closed under `run.sh | tee log`: the hang-up ends tee, and the
// service's output goes into a pipe without reader. Its lines cannot end it;
// it stops in order.
TEST(ServiceHangUpTest, WithItsOutputPipeGoneTheServiceRunsAndStopsInOrderOnSigHup)
{
    SystemWorld::Options options;
    options.outputWithoutReader = true;
    SystemWorld world(options);
    ASSERT_EQ(world.setupError(), QString());
    ASSERT_TRUE(world.startService());
    // The wait also ends when the process has gone, so an early death is not held until the
    // timeout. Its result is not needed: the two asserts that follow tell a dead service from one
    // that is merely not up.
    world.waitFor([&] { return world.serviceState() == QLatin1String("1") || !world.isServiceRunning(); });
    ASSERT_TRUE(world.isServiceRunning()) << "ended by its first line";
    ASSERT_EQ(world.serviceState(), QStringLiteral("1"));

    world.signalService(SIGHUP);
    ASSERT_TRUE(world.waitForServiceExit());
    // Writing to a pipe without reader raises SIGPIPE, which by default kills the process. A
    // normal exit covers the lines written while closing as well.
    EXPECT_TRUE(world.serviceExitedNormally()) << "ended by a signal";
    EXPECT_EQ(world.serviceExitCode(), 0);
    EXPECT_THAT(world.serviceStates(),
                ElementsAre(QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("0")));
    EXPECT_EQ(world.errorLogText(), QString());
}

TEST_F(ServiceLifecycleTest, SecondStartIsRefusedAndLeavesTheRunningServiceAlone)
{
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();

    // The second instance uses the same program folder while the first one holds it, and is
    // expected to give up by itself with status 1, unlike the 0 of an orderly stop.
    const SystemWorld::Run second = world.runAnotherInstance();

    EXPECT_TRUE(second.finished) << "the second instance did not end by itself";
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.output.contains(QStringLiteral("System is already opened."))) << second.output.toStdString();
    // It names the folder whose lock is held.
    EXPECT_TRUE(second.output.contains(QStringLiteral("the program folder ") + world.home() + QStringLiteral(" is in use")))
        << second.output.toStdString();
    // The refusal is told in the output of the second instance only; the error log stays empty.
    EXPECT_EQ(world.errorLogText(), QString());
    EXPECT_TRUE(world.isServiceRunning());
    EXPECT_EQ(world.serviceState(), QStringLiteral("1"));
    // A second instance that got as far as its own start would have added another "2" to this
    // history.
    EXPECT_THAT(world.serviceStates(), ElementsAre(QStringLiteral("2"), QStringLiteral("1")));

    stopWith(SIGTERM);
    EXPECT_THAT(world.serviceStates(),
                ElementsAre(QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("0")));
}

TEST_F(ServiceLifecycleTest, WithoutConfigIniStartsAndWritesNothingIntoItsWorkingFolder)
{
    // Must come before the start, so that the service finds no configuration when it comes up.
    world.removeConfig();

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    stopWith(SIGTERM);

    EXPECT_THAT(world.serviceStates(),
                ElementsAre(QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("0")));
    // Checked after the stop, so files written while closing count too, hidden ones and empty
    // folders included.
    EXPECT_EQ(filesBelow(world.workFolder()), QStringList());
    // The default options ask for no display, so no browser is opened, in contrast to the desktop
    // test.
    EXPECT_FALSE(QFile::exists(world.browserLog()));
    EXPECT_FALSE(QFile::exists(world.home() + QStringLiteral("/Config.ini")));
}

} // namespace
} // namespace kwx::test
