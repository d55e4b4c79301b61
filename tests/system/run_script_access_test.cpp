// scripts/run.sh and the other users of the machine: no one but the
// cluster's own user gets into its cluster without a password, through the
// socket or over TCP; a program folder that another user owns or may write to
// is refused, and no link planted in it is followed; the folder's mode is the
// user's, and a folder that postgres cannot enter (when the script runs as
// root) is named before initdb. The cases "as another user" run psql as
// nobody, and need root (as CI runs); elsewhere they are skipped.
#include "RunScriptWorld.h"

#include <QProcess>

#include <functional>

#include <gtest/gtest.h>

namespace kwx::test {
namespace {

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

// A new cluster, and one that an older version of the script left open to
// every local user (trust through the socket, a socket folder open to all),
// still running when the script starts again.
class RunScriptClusterAccess : public ::testing::TestWithParam<bool> {};

TEST_P(RunScriptClusterAccess, NoOtherUserGetsIntoTheClusterWithoutAPassword)
{
    const bool madeOpen = GetParam();
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const QString rootsOwn = world.parent() + QStringLiteral("/roots-own");
    ASSERT_TRUE(writeFile(rootsOwn, "root's secret\n", kOwnerOnly));
    const QString home = world.parent() + QStringLiteral("/kwx");
    const QString sockets = home + QStringLiteral("/pgsocket");
    const quint16 firstPort = unusedLocalPort();
    QString output;
    if (madeOpen) {
        ASSERT_TRUE(world.runServiceOnce(home, firstPort, output)) << output.toStdString();
        const QString rules = home + QStringLiteral("/pgdata/pg_hba.conf");
        ASSERT_TRUE(writeFile(rules, "local   all             all                                     trust\n"
                                     "host    all             all             127.0.0.1/32            scram-sha-256\n"
                                     "local   replication     all                                     trust\n"));
        ASSERT_TRUE(changeMode(sockets, 0755));
        ASSERT_TRUE(changeMode(sockets + QStringLiteral("/.s.PGSQL.%1").arg(installationPort(home)), 0777));
        if (runsAsRoot()) {
            ASSERT_TRUE(changeOwner(rules, "postgres"));
            // The cluster's files are postgres's: one of them a link to a file
            // that only root may read.
            const QString names = home + QStringLiteral("/pgdata/pg_ident.conf");
            ASSERT_TRUE(QFile::remove(names) && QFile::link(rootsOwn, names) && changeOwner(names, "postgres"));
        }
        ASSERT_EQ(runProgram(kPgBin + QStringLiteral("pg_ctl"), {QStringLiteral("-D"), home + QStringLiteral("/pgdata"), QStringLiteral("reload")},
                             runsAsRoot() ? QStringLiteral("postgres") : QString())
                      .exitCode,
                  0);
        if (runsAsRoot()) {
            // Open indeed: nobody is the superuser.
            ASSERT_TRUE(RunScriptWorld::waitUntil([&] {
                return runProgram(kPgBin + QStringLiteral("psql"),
                                  {QStringLiteral("-h"), sockets, QStringLiteral("-p"), QString::number(installationPort(home)), QStringLiteral("-U"),
                                   QStringLiteral("postgres"), QStringLiteral("-d"), QStringLiteral("postgres"), QStringLiteral("-w"),
                                   QStringLiteral("-AtqX"), QStringLiteral("-c"), QStringLiteral("SELECT 1")},
                                  QStringLiteral("nobody"))
                           .exitCode
                       == 0;
            }, 10000));
        }
    }
    QProcess &run = world.start(home, world.parent(), home, firstPort);
    output.clear();
    ASSERT_TRUE(RunScriptWorld::reachesRunning(run, output, home)) << output.toStdString();
    const QString port = QString::number(installationPort(home));
    if (madeOpen) {
        const QString saved = lineStartingWith(output, QStringLiteral("run.sh: %1/pgdata/pg_hba.conf let every local user in without a "
                                                                      "password; it is replaced, and kept as ").arg(home));
        EXPECT_TRUE(readFile(saved.section(QStringLiteral("kept as "), 1)).startsWith(QStringLiteral("local   all             all      ")))
            << output.toStdString();
    }

    const QString owner = runsAsRoot() ? QStringLiteral("postgres") : QString();
    EXPECT_EQ(readFile(rootsOwn), QStringLiteral("root's secret\n"));
    const Finished names = runProgram(QStringLiteral("cat"), {home + QStringLiteral("/pgdata/pg_ident.conf")}, owner);
    EXPECT_FALSE(names.output.contains(QStringLiteral("root's secret"))) << "read as postgres, not as root";

    // The socket folder is the cluster's user's alone; that user gets in
    // through it as "postgres" without a password, and as no other role.
    EXPECT_EQ(modeOf(sockets), 0700);
    EXPECT_EQ(ownerOf(sockets), userId(clusterUser().toLocal8Bit().constData()));
    const QStringList throughSocket{QStringLiteral("-h"), sockets, QStringLiteral("-p"), port, QStringLiteral("-d"),
                                    QStringLiteral("postgres"), QStringLiteral("-w"), QStringLiteral("-AtqX"), QStringLiteral("-c"),
                                    QStringLiteral("SELECT current_user")};
    const Finished own = runProgram(kPgBin + QStringLiteral("psql"), throughSocket + QStringList{QStringLiteral("-U"), QStringLiteral("postgres")}, owner);
    EXPECT_EQ(own.exitCode, 0) << own.output.toStdString();
    EXPECT_EQ(own.output.trimmed(), QStringLiteral("postgres"));
    const Finished ownAsLogin = runProgram(kPgBin + QStringLiteral("psql"), throughSocket + QStringList{QStringLiteral("-U"), QStringLiteral("kwx-02")}, owner);
    EXPECT_NE(ownAsLogin.exitCode, 0) << ownAsLogin.output.toStdString();

    if (runsAsRoot()) {
        // Another user, with no password: through the socket, over TCP, and
        // for a copy of the cluster (replication).
        const struct {
            const char *name;
            QStringList arguments;
        } attempts[] = {
            {"socket as postgres", throughSocket + QStringList{QStringLiteral("-U"), QStringLiteral("postgres")}},
            {"socket as kwx-02", throughSocket + QStringList{QStringLiteral("-U"), QStringLiteral("kwx-02")}},
            {"TCP as postgres",
             {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), port, QStringLiteral("-U"), QStringLiteral("postgres"),
              QStringLiteral("-d"), QStringLiteral("postgres"), QStringLiteral("-w"), QStringLiteral("-AtqX"), QStringLiteral("-c"),
              QStringLiteral("SELECT 1")}},
            {"TCP as kwx-02",
             {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), port, QStringLiteral("-U"), QStringLiteral("kwx-02"),
              QStringLiteral("-d"), QStringLiteral("db_KWX-02"), QStringLiteral("-w"), QStringLiteral("-AtqX"), QStringLiteral("-c"),
              QStringLiteral("SELECT 1")}},
            {"socket, replication",
             {QStringLiteral("-w"), QStringLiteral("-X"), QStringLiteral("-c"), QStringLiteral("IDENTIFY_SYSTEM"),
              QStringLiteral("host=%1 port=%2 user=postgres dbname=postgres replication=true").arg(sockets, port)}},
            {"TCP, replication",
             {QStringLiteral("-w"), QStringLiteral("-X"), QStringLiteral("-c"), QStringLiteral("IDENTIFY_SYSTEM"),
              QStringLiteral("host=127.0.0.1 port=%1 user=postgres dbname=postgres replication=true").arg(port)}},
        };
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"PGPASSWORD", "PGPASSFILE", "PGSERVICE"})
            environment.remove(QLatin1String(name));
        for (const auto &attempt : attempts) {
            SCOPED_TRACE(attempt.name);
            const Finished other = runProgram(kPgBin + QStringLiteral("psql"), attempt.arguments, QStringLiteral("nobody"), environment);
            EXPECT_NE(other.exitCode, 0) << other.output.toStdString();
            EXPECT_TRUE(other.output.contains(QStringLiteral("failed"))) << other.output.toStdString();
        }
    }
    EXPECT_TRUE(RunScriptWorld::stopWithCtrlC(run, output)) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Clusters, RunScriptClusterAccess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "MadeOpenByAnOlderScript" : "New");
                         });

// Every user of the machine may read the command line of every process: the
// passwords that a new cluster gets reach Installation.ini and initdb without
// ever being on one, neither the script's own commands nor those of the
// cluster's user or the program's. Every program started is traced (strace);
// the program is the service's, except that the service itself is not run.
TEST(RunScriptAccess, NoPasswordIsOnACommandLine)
{
    // A machine that forbids tracing (a container without ptrace) cannot
    // show this; strace itself is installed by scripts/install-deps.sh.
    QProcess probe;
    probe.start(QStringLiteral("strace"), {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("--seccomp-bpf"),
                                            QStringLiteral("-e"), QStringLiteral("trace=execve"), QStringLiteral("-o"),
                                            QStringLiteral("/dev/null"), QStringLiteral("true")});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "strace cannot trace here: " << probe.readAllStandardError().toStdString();
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const QString home = world.parent() + QStringLiteral("/kwx");
    const QString trace = world.parent() + QStringLiteral("/programs.trace");
    const QString program = world.parent() + QStringLiteral("/kwx02");
    ASSERT_TRUE(writeFile(program, "#!/bin/sh\n[ \"$3\" = --create-database ] && exec '" + QFile::encodeName(kServiceBinary) + "' \"$@\"\nexit 0\n",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    world.setLauncher({QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("--seccomp-bpf"),
                       QStringLiteral("-e"), QStringLiteral("trace=execve"), QStringLiteral("-s"), QStringLiteral("65536"),
                       QStringLiteral("-o"), trace});
    // LeakSanitizer cannot work under ptrace: the traced programs (a
    // sanitized build's among them) run without leak checking.
    QProcessEnvironment traced;
    traced.insert(QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0"));
    QProcess &run = world.start(home, world.parent(), home, unusedLocalPort(), program, traced);
    QString output;
    ASSERT_TRUE(RunScriptWorld::waitForOutput(run, output, QStringLiteral("run.sh: the service has ended"))) << output.toStdString();
    // The tracer ends with the last program it follows: the cluster's server.
    ASSERT_TRUE(RunScriptWorld::stopCluster(home));
    ASSERT_TRUE(run.waitForFinished(60000));
    output += QString::fromLocal8Bit(run.readAll());
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();

    const QString programs = readFile(trace);
    ASSERT_TRUE(programs.contains(QStringLiteral("/initdb\", ["))) << "the trace holds the programs started";
    ASSERT_TRUE(programs.contains(QStringLiteral("\"--create-database\""))) << programs.toStdString();
    const InstallationSettings settings(home);
    for (const QString &password : {settings.superuserPassword(), settings.databasePassword()}) {
        ASSERT_GE(password.size(), 12);
        EXPECT_FALSE(programs.contains(password)) << "a password on the command line of " << [&] {
            for (const QString &line : programs.split(QLatin1Char('\n')))
                if (line.contains(password))
                    return line.left(200).toStdString();
            return std::string();
        }();
    }
}

// Run as root on a folder that another user owns, with links to root's files
// planted where the script makes its own: refused, and nothing the links
// point at changes.
TEST(RunScriptAccess, AFolderOfAnotherUserIsRefusedAndItsLinksAreNotFollowed)
{
    if (!runsAsRoot())
        GTEST_SKIP() << "a folder of another user needs root";
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const QString rootFolder = world.parent() + QStringLiteral("/root-folder");
    const QString rootFile = world.parent() + QStringLiteral("/root-file");
    ASSERT_TRUE(QDir().mkpath(rootFolder) && changeMode(rootFolder, 0700));
    ASSERT_TRUE(writeFile(rootFile, "root's own\n", kOwnerOnly));
    const QString home = world.parent() + QStringLiteral("/theirs");
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/odbc")));
    ASSERT_TRUE(changeMode(home, 0755));
    for (const char *name : {"pglog", "pgsocket", "pgdata"})
        ASSERT_TRUE(QFile::link(rootFolder, home + QLatin1Char('/') + QLatin1String(name)));
    ASSERT_TRUE(QFile::link(rootFile, home + QStringLiteral("/odbc/odbcinst.ini")));
    ASSERT_TRUE(QFile::link(rootFile, home + QStringLiteral("/Installation.ini")));
    for (const QString &path : QStringList{home} + listing(home))
        ASSERT_TRUE(changeOwner(path == home ? path : home + QLatin1Char('/') + path, "nobody"));
    const QStringList before = listing(home);

    const Finished run = world.runToEnd(home, unusedLocalPort());
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("run.sh: the program folder %1 belongs to the user nobody, not to root, who runs "
                                                   "this script").arg(home)))
        << run.output.toStdString();
    EXPECT_EQ(listing(home), before);
    EXPECT_EQ(ownerOf(rootFolder), uid_t(0));
    EXPECT_EQ(modeOf(rootFolder), 0700);
    EXPECT_EQ(listing(rootFolder), QStringList());
    EXPECT_EQ(ownerOf(rootFile), uid_t(0));
    EXPECT_EQ(modeOf(rootFile), 0600);
    EXPECT_EQ(readFile(rootFile), QStringLiteral("root's own\n"));
    EXPECT_EQ(readFile(world.commandLog()), QString());
}

// In the user's own folder, a link where the script makes a folder of the
// cluster's is not followed: the script names it and stops.
TEST(RunScriptAccess, ALinkWhereTheClusterGoesIsNotFollowed)
{
    for (const char *name : {"pglog", "pgsocket", "pgdata"}) {
        SCOPED_TRACE(name);
        RunScriptWorld world;
        ASSERT_TRUE(world.isValid());
        const QString target = world.parent() + QStringLiteral("/elsewhere");
        ASSERT_TRUE(writeFile(target + QStringLiteral("/keep"), "mine\n"));
        ASSERT_TRUE(changeMode(target, 0700));
        const QString home = world.parent() + QStringLiteral("/kwx");
        ASSERT_TRUE(QDir().mkpath(home) && changeMode(home, 0755));
        const QString link = home + QLatin1Char('/') + QLatin1String(name);
        ASSERT_TRUE(QFile::link(target, link));

        const Finished run = world.runToEnd(home, unusedLocalPort());
        EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("run.sh: %1 is a symbolic link").arg(link))) << run.output.toStdString();
        EXPECT_EQ(lineStartingWith(run.output, QStringLiteral("rm -- ")), QStringLiteral("rm -- '%1'").arg(link));
        EXPECT_EQ(ownerOf(target), ::geteuid());
        EXPECT_EQ(modeOf(target), 0700);
        EXPECT_EQ(listing(target), QStringList{QStringLiteral("keep")});
    }
}

// As root, the files of the cluster are the cluster user's, who may have put
// a link to a file of root's in place of one: they are read as that user, so
// nothing of root's file reaches the output.
TEST(RunScriptAccess, AFileOfTheClusterThatLinksToOneOfRootsIsNotReadAsRoot)
{
    if (!runsAsRoot())
        GTEST_SKIP() << "a cluster of postgres needs root";
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const QString rootsOwn = world.parent() + QStringLiteral("/roots-own");
    ASSERT_TRUE(writeFile(rootsOwn, "root's secret\n", kOwnerOnly));
    const QString home = world.parent() + QStringLiteral("/kwx");
    const quint16 port = unusedLocalPort();
    QString output;
    ASSERT_TRUE(world.runServiceOnce(home, port, output)) << output.toStdString();
    ASSERT_TRUE(RunScriptWorld::stopCluster(home));
    const QString version = home + QStringLiteral("/pgdata/PG_VERSION");
    ASSERT_TRUE(QFile::remove(version) && QFile::link(rootsOwn, version));
    ASSERT_EQ(runProgram(QStringLiteral("chown"), {QStringLiteral("-h"), QStringLiteral("postgres"), version}).exitCode, 0);

    const Finished run = world.runToEnd(home, port);
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("run.sh: %1/pgdata is a cluster of PostgreSQL").arg(home)))
        << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(QStringLiteral("root's secret"))) << run.output.toStdString();
    EXPECT_EQ(readFile(rootsOwn), QStringLiteral("root's secret\n"));
}

// A folder that other users may write to is refused (they could plant a
// cluster or links there), and its mode is left as it is.
TEST(RunScriptAccess, AFolderOthersMayWriteToIsRefused)
{
    for (const int mode : {0777, 0775, 01777, 0757}) {
        SCOPED_TRACE(mode);
        RunScriptWorld world;
        ASSERT_TRUE(world.isValid());
        const QString home = world.parent() + QStringLiteral("/kwx");
        ASSERT_TRUE(QDir().mkpath(home) && changeMode(home, mode));

        const Finished run = world.runToEnd(home, unusedLocalPort());
        EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("run.sh: other users may write to the program folder %1 (mode %2)")
                                            .arg(home, QString::number(mode, 8))))
            << run.output.toStdString();
        EXPECT_EQ(lineStartingWith(run.output, QStringLiteral("chmod ")), QStringLiteral("chmod go-w '%1'").arg(home));
        EXPECT_EQ(modeOf(home), mode);
        EXPECT_EQ(listing(home), QStringList());
    }
}

// A private program folder stays private: the script does not open it, at
// the first run nor later.
TEST(RunScriptAccess, TheProgramFolderKeepsItsMode)
{
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    // As root, postgres must pass through; nothing more.
    const int mode = runsAsRoot() ? 0711 : 0700;
    const QString home = world.parent() + QStringLiteral("/kwx");
    ASSERT_TRUE(QDir().mkpath(home) && changeMode(home, mode));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        QProcess &process = world.start(home, world.parent(), home, unusedLocalPort());
        QString output;
        ASSERT_TRUE(RunScriptWorld::reachesRunning(process, output, home)) << output.toStdString();
        EXPECT_EQ(modeOf(home), mode);
        EXPECT_TRUE(RunScriptWorld::stopWithCtrlC(process, output)) << output.toStdString();
        EXPECT_EQ(modeOf(home), mode);
    }
}

// As root, the cluster runs as postgres: a program folder that postgres
// cannot reach is named (the folder it cannot enter) before anything is
// written, with a remedy that works.
TEST(RunScriptAccess, AFolderPostgresCannotEnterIsNamedBeforeInitdb)
{
    if (!runsAsRoot())
        GTEST_SKIP() << "the cluster runs as postgres only when the script runs as root";
    const struct {
        const char *name;
        QString home;    // below the test's folder
        QString closed;  // the folder of mode 0700 there
    } cases[] = {
        {"the program folder", QStringLiteral("kwx"), QStringLiteral("kwx")},
        {"a folder above it", QStringLiteral("private/kwx"), QStringLiteral("private")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunScriptWorld world;
        ASSERT_TRUE(world.isValid());
        const QString home = world.parent() + QLatin1Char('/') + c.home;
        const QString closed = world.parent() + QLatin1Char('/') + c.closed;
        ASSERT_TRUE(QDir().mkpath(home) && changeMode(home, 0755) && changeMode(closed, 0700));
        const QStringList before = listing(world.parent());
        const quint16 port = unusedLocalPort();

        const Finished refused = world.runToEnd(home, port);
        EXPECT_EQ(refused.exitCode, 1) << refused.output.toStdString();
        EXPECT_TRUE(refused.output.contains(
            QStringLiteral("run.sh: the cluster runs as the user postgres, which cannot enter %1 (owner root, mode 700)").arg(closed)))
            << refused.output.toStdString();
        EXPECT_EQ(modeOf(closed), 0700);
        EXPECT_EQ(listing(world.parent()), before) << "nothing written";

        const QString remedy = lineStartingWith(refused.output, QStringLiteral("chmod o+x "));
        ASSERT_EQ(runCommandLine(remedy).exitCode, 0) << remedy.toStdString();
        QString output;
        EXPECT_TRUE(world.runServiceOnce(home, port, output)) << output.toStdString();
        EXPECT_EQ(modeOf(closed), 0701);
    }
}

// A folder above the program folder that another user may write to (without
// the sticky bit) or that belongs to another user lets them move the program
// folder away after the checks and put a folder of their own in its place:
// it is named before anything is written, with remedies that work.
TEST(RunScriptAccess, AFolderAboveThatAnotherUserMayChangeIsRefusedBeforeAnythingIsWritten)
{
    const struct {
        const char *name;
        QString open;         // the folder others may change, below the test's folder
        QString home;         // the program folder, below the test's folder
        int mode;             // of the open folder
        const char *owner;    // of the open folder, nullptr: the user who runs the test
        bool homeExists;
        QString message;      // %1 the open folder, %2 the program folder
    } cases[] = {
        {"a parent everybody may write to", QStringLiteral("shared"), QStringLiteral("shared/kwx"), 0777, nullptr, true,
         QStringLiteral("run.sh: other users may write to %1 (mode 777), above the program folder %2, and could move the "
                        "program folder away and put a folder of their own in its place")},
        {"a new folder below one the group may write to", QStringLiteral("team"), QStringLiteral("team/below/kwx"), 0775, nullptr,
         false, QStringLiteral("run.sh: other users may write to %1 (mode 775), above the program folder %2")},
        {"a parent of another user", QStringLiteral("theirs"), QStringLiteral("theirs/kwx"), 0755, "nobody", true,
         QStringLiteral("run.sh: the program folder %2 lies in %1, which belongs to the user nobody, who could move the "
                        "program folder away and put a folder of their own in its place")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner && !runsAsRoot())
            continue;
        RunScriptWorld world;
        ASSERT_TRUE(world.isValid());
        const QString open = world.parent() + QLatin1Char('/') + c.open;
        const QString home = world.parent() + QLatin1Char('/') + c.home;
        ASSERT_TRUE(QDir().mkpath(c.homeExists ? home : open));
        if (c.homeExists) {
            ASSERT_TRUE(changeMode(home, 0755));
        }
        ASSERT_TRUE(changeMode(open, c.mode));
        if (c.owner) {
            ASSERT_TRUE(changeOwner(open, c.owner));
        }
        const QStringList before = listing(world.parent());

        const Finished refused = world.runToEnd(home, unusedLocalPort());
        EXPECT_EQ(refused.exitCode, 1) << refused.output.toStdString();
        EXPECT_TRUE(refused.output.contains(c.message.arg(open, home))) << refused.output.toStdString();
        EXPECT_EQ(listing(world.parent()), before) << "nothing written";
        EXPECT_EQ(modeOf(open), c.mode);
        if (c.owner)
            continue;
        // The remedies printed: the sticky bit, or no right to write.
        const QString remedy = lineStartingWith(refused.output, c.mode == 0777 ? QStringLiteral("chmod +t ") : QStringLiteral("chmod go-w "));
        ASSERT_EQ(runCommandLine(remedy).exitCode, 0) << remedy.toStdString();
        QString output;
        EXPECT_TRUE(world.runServiceOnce(home, unusedLocalPort(), output)) << output.toStdString();
    }
}

// What the script changes after its checks (owners, modes) it changes through
// what it checked: a link put in place of the socket folder, or a folder of
// another user's put in place of the program folder, between the checks and
// the changes leads nowhere. The script names it and stops; the folder of
// root's that the link names keeps its mode. KWX_RUN_AFTER_CHECKS makes the
// change at that moment.
TEST(RunScriptAccess, AChangeAfterTheChecksFollowsNoLinkPutThere)
{
    const struct {
        const char *name;
        const char *change;  // shell text; $1 the program folder, $2 the folder of root's
        QString message;     // %1 the program folder
    } cases[] = {
        {"a link in place of the socket folder", "rm -rf -- \"$1/pgsocket\" && ln -s -- \"$2\" \"$1/pgsocket\"\n",
         QStringLiteral("run.sh: %1/pgsocket is a symbolic link")},
        {"another folder in place of the program folder",
         "mv -T -- \"$1\" \"$1.moved\" && mkdir -m 755 -- \"$1\" && ln -s -- \"$2\" \"$1/pgsocket\" "
         "&& { [ \"$(id -u)\" != 0 ] || chown -hR nobody \"$1\"; }\n",
         QStringLiteral("run.sh: the program folder %1 was replaced while this script ran")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(existing ? "an existing cluster" : "a new cluster");
            RunScriptWorld world;
            ASSERT_TRUE(world.isValid());
            const QString home = world.parent() + QStringLiteral("/kwx");
            const quint16 port = unusedLocalPort();
            QString output;
            if (existing) {
                ASSERT_TRUE(world.runServiceOnce(home, port, output)) << output.toStdString();
                ASSERT_TRUE(RunScriptWorld::stopCluster(home));
            }
            const QString rootsFolder = world.parent() + QStringLiteral("/roots-folder");
            ASSERT_TRUE(writeFile(rootsFolder + QStringLiteral("/keep"), "root's\n"));
            ASSERT_TRUE(changeMode(rootsFolder, 0755));
            const QString hook = world.parent() + QStringLiteral("/after-checks");
            ASSERT_TRUE(writeFile(hook,
                                  "#!/bin/sh\nset -- '" + QFile::encodeName(home) + "' '" + QFile::encodeName(rootsFolder) + "'\n"
                                      + QByteArray(c.change),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QProcessEnvironment extra;
            extra.insert(QStringLiteral("KWX_RUN_AFTER_CHECKS"), hook);

            const Finished run = world.runToEnd(home, port, kServiceBinary, extra);
            EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
            EXPECT_TRUE(run.output.contains(c.message.arg(home))) << run.output.toStdString();
            EXPECT_EQ(modeOf(rootsFolder), 0755);
            EXPECT_EQ(ownerOf(rootsFolder), ::geteuid());
            EXPECT_EQ(listing(rootsFolder), QStringList{QStringLiteral("keep")});
            EXPECT_FALSE(RunScriptWorld::clusterRuns(home));
            RunScriptWorld::stopCluster(home + QStringLiteral(".moved"));
        }
    }
}

// A program folder that root used, handed to another user (the folder and,
// as the script said, its pgdata/): before anything is written the script
// names every folder and file of it that the user, the cluster or the
// service cannot use, each with the chown that gives it back; with those run,
// the user runs the service on it.
TEST(RunScriptAccess, AFolderHandedToAnotherUserNamesEveryEntryToGiveBack)
{
    if (!runsAsRoot())
        GTEST_SKIP() << "handing a folder to another user needs root";
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const QString home = world.parent() + QStringLiteral("/kwx");
    const quint16 port = unusedLocalPort();
    QString output;
    ASSERT_TRUE(world.runServiceOnce(home, port, output)) << output.toStdString();
    ASSERT_TRUE(RunScriptWorld::stopCluster(home));
    ASSERT_TRUE(changeOwner(home, "nobody"));
    ASSERT_EQ(runProgram(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody"), home + QStringLiteral("/pgdata")})
                  .exitCode,
              0);
    const auto contents = [&] {
        QStringList files;
        for (const QString &name : listing(home))
            files << name + QLatin1Char(' ') + QString::number(ownerOf(home + QLatin1Char('/') + name)) + QLatin1Char(' ')
                         + readFile(home + QLatin1Char('/') + name);
        return files;
    };
    const QStringList before = contents();
    world.setLauncher({QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")});
    // Once given back, the cluster runs as the user, who alone can stop it.
    const auto stopAsTheUser = [&] {
        return runProgram(kPgBin + QStringLiteral("pg_ctl"), {QStringLiteral("-D"), home + QStringLiteral("/pgdata"), QStringLiteral("stop")},
                          QStringLiteral("nobody"))
                   .exitCode
               == 0;
    };
    struct AtTheEnd {
        std::function<void()> action;
        ~AtTheEnd() { action(); }
    } stopAtTheEnd{[&] {
        if (RunScriptWorld::clusterRuns(home))
            stopAsTheUser();
    }};

    const Finished refused = world.runToEnd(home, port);
    EXPECT_EQ(refused.exitCode, 1) << refused.output.toStdString();
    const struct {
        const char *name;
        const char *owner;
        const char *who;
        bool folder;
    } entries[] = {
        {"pgsocket", "postgres", "the cluster runs as nobody, who cannot use it", true},
        {"pglog", "postgres", "the cluster runs as nobody, who cannot use it", true},
        {"odbc", "root", "this script and the service run as nobody, who cannot change it", true},
        {"Error", "root", "this script and the service run as nobody, who cannot change it", true},
        {"EmailServ", "root", "this script and the service run as nobody, who cannot change it", true},
        {"kwx02.lock", "root", "this script and the service run as nobody, who cannot change it", false},
        {"pgport", "root", "this script and the service run as nobody, who cannot change it", false},
        {"Installation.ini", "root", "this script and the service run as nobody, who cannot change it", false},
    };
    QStringList remedies;
    for (const auto &entry : entries) {
        SCOPED_TRACE(entry.name);
        const QString path = home + QLatin1Char('/') + QLatin1String(entry.name);
        EXPECT_TRUE(refused.output.contains(
            QStringLiteral("run.sh: %1 belongs to the user %2, but %3\n").arg(path, QLatin1String(entry.owner), QLatin1String(entry.who))))
            << refused.output.toStdString();
        const QString remedy = QStringLiteral("chown %1nobody '%2'").arg(entry.folder ? QStringLiteral("-R ") : QString(), path);
        EXPECT_EQ(lineStartingWith(refused.output, remedy), remedy) << refused.output.toStdString();
        remedies << remedy;
    }
    EXPECT_FALSE(refused.output.contains(QStringLiteral("%1/pgdata").arg(home) + QStringLiteral(" belongs"))) << "pgdata is theirs";
    EXPECT_FALSE(refused.output.contains(QStringLiteral("Operation not permitted"))) << refused.output.toStdString();
    EXPECT_EQ(contents(), before) << "nothing written";

    for (const QString &remedy : remedies)
        ASSERT_EQ(runCommandLine(remedy).exitCode, 0) << remedy.toStdString();
    QProcess &run = world.start(home, world.parent(), home, port);
    output.clear();
    EXPECT_TRUE(RunScriptWorld::reachesRunning(run, output, home)) << output.toStdString();
    EXPECT_TRUE(RunScriptWorld::stopWithCtrlC(run, output)) << output.toStdString();
    EXPECT_TRUE(stopAsTheUser());
}

} // namespace
} // namespace kwx::test
