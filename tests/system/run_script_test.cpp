// scripts/run.sh itself, as a user runs it: the program folder of KWX_HOME
// (relative, or with a blank, a quote or a comma) gets its private PostgreSQL
// cluster, the database and the running service; the user's own files in it
// are kept; the port has one home (Installation.ini) and moves when taken;
// runs at the same time share one cluster; a cluster that cannot be used,
// and a server that does not start, stop the script with the cause and a
// remedy that works. The install and build steps are skipped (KWX_BINARY
// names the built service) except where they are the subject, with stand-ins
// for the packages' query and cmake; the machine's package and service
// commands are stand-ins that record a call. Every run gets its own
// temporary folder and a free port, and the test stops the service and the
// cluster it made.
#include "RunScriptWorld.h"

#include "support/ErrorLogLines.h"
#include "support/ProcessProbe.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace kwx::test {
namespace {

// Gives a folder tree made by the test to the user the cluster runs as.
void giveToClusterUser(const QString &path)
{
    if (!runsAsRoot())
        return;
    changeOwner(path, "postgres");
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        changeOwner(it.next(), "postgres");
}

// The description of each line of the program folder's error log (the text
// after "procedure, number, ").
QStringList errorLogDescriptions(const QString &home)
{
    QStringList descriptions;
    for (const QString &line : errorLogLines(home))
        descriptions << line.section(QStringLiteral(", "), 2);
    return descriptions;
}

// README.md and every page under docs/ that it links to.
QStringList documentationFiles()
{
    QStringList files{QStringLiteral(KWX_SOURCE_DIR "/README.md")};
    const QDir docs(QStringLiteral(KWX_SOURCE_DIR "/docs"));
    for (const QString &name : docs.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
        files << docs.filePath(name);
    return files;
}

struct FolderCase {
    const char *name;
    QString kwxHome;     // as given, below the test's folder when relative
    QString workFolder;  // relative to the test's folder
    QString home;        // the program folder it names, relative to the test's folder
};

void PrintTo(const FolderCase &folderCase, std::ostream *out)
{
    *out << folderCase.name;
}

class RunScriptFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(RunScriptFolders, RunsTheServiceOnItsOwnClusterAndStopsInOrder)
{
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const FolderCase &c = GetParam();
    const QString workFolder = world.parent() + QLatin1Char('/') + c.workFolder;
    ASSERT_TRUE(QDir().mkpath(workFolder));
    const QString kwxHome = QDir::isRelativePath(c.kwxHome) ? c.kwxHome : world.parent() + c.kwxHome;
    const QString home = world.parent() + QLatin1Char('/') + c.home;

    QProcess &run = world.start(kwxHome, workFolder, home, unusedLocalPort());
    QString output;
    ASSERT_TRUE(RunScriptWorld::reachesRunning(run, output, home)) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("kwx02: running, program folder %1; stop with Ctrl+C").arg(home)))
        << output.toStdString();
    EXPECT_TRUE(QFile::exists(home + QStringLiteral("/ServerParts/apache/kwx02.conf")));
    EXPECT_EQ(QFileInfo(home + QStringLiteral("/Installation.ini")).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFile::Permissions());
    // What a plain start writes to the error log is nothing to worry about,
    // and the documentation says why.
    QString documentation;
    for (const QString &file : documentationFiles())
        documentation += readFile(file) + QLatin1Char('\n');
    documentation = documentation.simplified();
    for (const QString &description : errorLogDescriptions(home))
        EXPECT_TRUE(documentation.contains(description.simplified()))
            << "not explained in README.md or docs/: " << description.toStdString();

    // Ctrl+C in the terminal: the service stops in order; the cluster keeps
    // running, and the script says so and how to stop it.
    ASSERT_TRUE(RunScriptWorld::stopWithCtrlC(run, output)) << output.toStdString();
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_EQ(RunScriptWorld::serviceState(home), QStringLiteral("0"));
    EXPECT_TRUE(RunScriptWorld::clusterAccepts(home));
    const qsizetype ended = output.indexOf(QStringLiteral("run.sh: the service has ended; its cluster keeps running in %1/pgdata").arg(home));
    ASSERT_GE(ended, 0) << output.toStdString();
    // Typed in a folder that the cluster's user may not enter, as root's
    // home is.
    const QString stop = printedStopCommand(output.mid(ended));
    const QString closed = world.parent() + QStringLiteral("/closed");
    ASSERT_TRUE(QDir().mkpath(closed) && changeMode(closed, 0700));
    const Finished stopped = runCommandLine(QStringLiteral("cd '%1' && %2").arg(closed, stop));
    EXPECT_EQ(stopped.exitCode, 0) << stop.toStdString() << "\n" << stopped.output.toStdString();
    EXPECT_FALSE(stopped.output.contains(QStringLiteral("could not change directory")))
        << stop.toStdString() << "\n" << stopped.output.toStdString();
    EXPECT_FALSE(RunScriptWorld::clusterRuns(home));
    EXPECT_EQ(readFile(world.commandLog()), QString()) << "no package or service command ran";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RunScriptFolders,
    ::testing::Values(FolderCase{"Relative", QStringLiteral("relhome"), QStringLiteral("."), QStringLiteral("relhome")},
                      FolderCase{"RelativeFromBelow", QStringLiteral("../up/kwx"), QStringLiteral("work"), QStringLiteral("up/kwx")},
                      FolderCase{"WithABlank", QStringLiteral("/kwx 02 home"), QStringLiteral("work"), QStringLiteral("kwx 02 home")},
                      FolderCase{"RelativeWithBlanksAndAQuote", QStringLiteral("my kwx/it's here"), QStringLiteral("."),
                                 QStringLiteral("my kwx/it's here")},
                      // The socket folder is one of a list where a comma separates.
                      FolderCase{"WithACommaAndAQuote", QStringLiteral("/kwx,02 it's"), QStringLiteral("work"),
                                 QStringLiteral("kwx,02 it's")}),
    [](const ::testing::TestParamInfo<FolderCase> &info) { return std::string(info.param.name); });

// pg_ctl hands the data folder to a shell in double quotes: a folder that
// would be changed there is refused before anything is made.
TEST(RunScript, AFolderThatPgCtlCannotPassIsRefused)
{
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    for (const QString &name : {QStringLiteral("cost$HOME"), QStringLiteral("say \"hi\""), QStringLiteral("back\\slash"),
                                QStringLiteral("`id`")}) {
        SCOPED_TRACE(name.toStdString());
        const QString home = world.parent() + QLatin1Char('/') + name;
        const Finished run = world.runToEnd(home, unusedLocalPort());
        EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("run.sh: the program folder %1 holds a character PostgreSQL's pg_ctl "
                                                       "cannot pass").arg(home)))
            << run.output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(home));
    }
    EXPECT_EQ(readFile(world.commandLog()), QString());
}

// Causes that would stop the server, or a later run, are named before
// anything is written: a KWX_PG_PORT that is no port the cluster can take, a
// folder whose socket path passes the Unix limit, a cluster of another
// PostgreSQL version, a cluster whose Port in Installation.ini is no port.
TEST(RunScript, ACauseThatWouldStopTheServerIsNamedBeforeAnythingIsWritten)
{
    struct Case {
        const char *name;
        QString portText;          // KWX_PG_PORT, "" for a free port
        QString folder;            // below the test's folder
        QByteArray clusterVersion; // a cluster there of this version, "" for none
        QString message;           // %1 the program folder
        QByteArray settingsPort = "5432"; // Port of Installation.ini beside that cluster
    };
    const QString longName = QString(90, QLatin1Char('d'));
    const Case cases[] = {
        {"port not a number", QStringLiteral("54x2"), QStringLiteral("kwx"), {},
         QStringLiteral("run.sh: KWX_PG_PORT=54x2 is not a port the cluster can take: give a number from 1024 to 65535")},
        {"port 0", QStringLiteral("0"), QStringLiteral("kwx"), {},
         QStringLiteral("run.sh: KWX_PG_PORT=0 is not a port the cluster can take")},
        {"port above 65535", QStringLiteral("70000"), QStringLiteral("kwx"), {},
         QStringLiteral("run.sh: KWX_PG_PORT=70000 is not a port the cluster can take")},
        {"port of root's", QStringLiteral("80"), QStringLiteral("kwx"), {},
         QStringLiteral("run.sh: KWX_PG_PORT=80 is not a port the cluster can take")},
        {"socket path too long", {}, longName, {},
         QStringLiteral("run.sh: the cluster's socket %1/pgsocket/.s.PGSQL.<port> would be up to %2 bytes long, and a Unix "
                        "socket's path holds at most 107: choose a shorter program folder with KWX_HOME")},
        {"a cluster of PostgreSQL 13", {}, QStringLiteral("kwx"), "13\n",
         QStringLiteral("run.sh: %1/pgdata is a cluster of PostgreSQL 13, and this script runs PostgreSQL 15")},
        {"Port of Installation.ini not a port", {}, QStringLiteral("kwx"), "15\n",
         QStringLiteral("run.sh: Port of [Database] in %1/Installation.ini is \"54x2\", not a port from 1024 to 65535"), "54x2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunScriptWorld world;
        ASSERT_TRUE(world.isValid());
        const QString home = world.parent() + QLatin1Char('/') + c.folder;
        if (!c.clusterVersion.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(home) && changeMode(home, 0755));
            ASSERT_TRUE(writeFile(home + QStringLiteral("/pgdata/PG_VERSION"), c.clusterVersion));
            ASSERT_TRUE(writeFile(home + QStringLiteral("/pgdata/postgresql.conf"),
                                  "# its own\ninclude_if_exists = 'kwx02-run.conf'\n"));
            ASSERT_TRUE(writeFile(home + QStringLiteral("/Installation.ini"), "[Database]\nPort=\"" + c.settingsPort + "\"\n",
                                  QFile::ReadOwner | QFile::WriteOwner));
            giveToClusterUser(home + QStringLiteral("/pgdata"));
        }
        const QStringList before = listing(world.parent());
        QProcessEnvironment extra;
        if (!c.portText.isEmpty())
            extra.insert(QStringLiteral("KWX_PG_PORT"), c.portText);
        const Finished run = world.runToEnd(home, c.portText.isEmpty() ? unusedLocalPort() : 0, kServiceBinary, extra);
        EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
        QString message = c.message;
        message.replace(QStringLiteral("%1"), home)
            .replace(QStringLiteral("%2"), QString::number((home + QStringLiteral("/pgsocket/.s.PGSQL.65535")).toUtf8().size()));
        EXPECT_TRUE(run.output.contains(message)) << run.output.toStdString();
        EXPECT_EQ(listing(world.parent()), before) << "nothing written";
        EXPECT_EQ(readFile(world.commandLog()), QString());
    }
}

// A cluster that another user owns is named with its owner; nothing is
// written into it, and the remedy printed makes it usable again.
TEST(RunScript, AClusterOfAnotherUserIsNamedWithItsOwnerAndTheRemedyWorks)
{
    if (!runsAsRoot())
        GTEST_SKIP() << "handing a cluster to another user needs root";
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const QString home = world.parent() + QStringLiteral("/kwx");
    const QString cluster = home + QStringLiteral("/pgdata");
    const quint16 port = unusedLocalPort();
    QString output;
    ASSERT_TRUE(world.runServiceOnce(home, port, output)) << output.toStdString();
    ASSERT_TRUE(RunScriptWorld::stopCluster(home));
    // Copied by another user, say.
    ASSERT_EQ(runProgram(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody"), cluster}).exitCode, 0);
    const QStringList before = listing(home);
    const QString configuration = readFile(cluster + QStringLiteral("/postgresql.conf"));
    const QString runConfiguration = readFile(cluster + QStringLiteral("/kwx02-run.conf"));

    const Finished refused = world.runToEnd(home, port);
    EXPECT_EQ(refused.exitCode, 1) << refused.output.toStdString();
    EXPECT_TRUE(refused.output.contains(
        QStringLiteral("run.sh: %1 belongs to the user nobody, but the cluster runs as postgres").arg(cluster)))
        << refused.output.toStdString();
    EXPECT_EQ(listing(home), before);
    EXPECT_EQ(readFile(cluster + QStringLiteral("/postgresql.conf")), configuration);
    EXPECT_EQ(readFile(cluster + QStringLiteral("/kwx02-run.conf")), runConfiguration);
    EXPECT_FALSE(RunScriptWorld::clusterRuns(home));

    const QString remedy = lineStartingWith(refused.output, QStringLiteral("chown -R "));
    ASSERT_EQ(runCommandLine(remedy).exitCode, 0) << remedy.toStdString();
    EXPECT_TRUE(world.runServiceOnce(home, port, output)) << output.toStdString();
}

// When the server does not start, the script shows where its log is and how
// the log ends.
TEST(RunScript, AServerThatDoesNotStartShowsTheEndOfItsLog)
{
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const QString home = world.parent() + QStringLiteral("/kwx");
    const quint16 port = unusedLocalPort();
    QString output;
    ASSERT_TRUE(world.runServiceOnce(home, port, output)) << output.toStdString();
    ASSERT_TRUE(RunScriptWorld::stopCluster(home));
    QFile configuration(home + QStringLiteral("/pgdata/postgresql.conf"));
    ASSERT_TRUE(configuration.open(QIODevice::Append));
    configuration.write("shared_buffers = 'plenty'\n");
    configuration.close();

    const Finished run = world.runToEnd(home, port);
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("run.sh: the cluster in %1/pgdata did not start:").arg(home)))
        << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("Its log, %1/pglog/postgresql.log, ends with:").arg(home)))
        << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("invalid value for parameter \"shared_buffers\": \"plenty\"")))
        << run.output.toStdString();
}

// A folder of PostgreSQL's programs whose initdb is the bash script `initdb`
// (run as the cluster's user), with a folder notes/ beside it that only the
// cluster's user may write to; empty when it cannot be made.
QString postgresProgramsWithInitdb(RunScriptWorld &world, const QByteArray &initdb)
{
    const QString pgBin = world.parent() + QStringLiteral("/pgbin");
    const QString notes = world.parent() + QStringLiteral("/notes");
    if (!QDir().mkpath(pgBin) || !QDir().mkpath(notes) || !changeMode(notes, 0700)
        || (runsAsRoot() && !changeOwner(notes, clusterUser().toLocal8Bit().constData())))
        return QString();
    for (const char *program : {"pg_ctl", "postgres", "psql", "pg_isready"}) {
        if (!QFile::link(kPgBin + QLatin1String(program), pgBin + QLatin1Char('/') + QLatin1String(program)))
            return QString();
    }
    if (!writeFile(pgBin + QStringLiteral("/initdb"), "#!/bin/bash\n" + initdb,
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther))
        return QString();
    return pgBin;
}

// Ctrl+C while the new cluster starts, before the service: its superuser
// password and port are in Installation.ini already, and the next run uses
// the cluster.
TEST(RunScript, StoppedWhileTheNewClusterStartsItKeepsTheClusterUsable)
{
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const QString home = world.parent() + QStringLiteral("/kwx home");
    const QString cluster = home + QStringLiteral("/pgdata");
    const quint16 port = unusedLocalPort();

    QProcess &first = world.start(home, world.parent(), home, port);
    // The server's log appears when pg_ctl starts the new cluster.
    ASSERT_TRUE(RunScriptWorld::waitUntil([&] {
        return QFile::exists(home + QStringLiteral("/pglog/postgresql.log")) || first.state() == QProcess::NotRunning;
    }));
    ::kill(-pid_t(first.processId()), SIGINT);
    ASSERT_TRUE(first.waitForFinished(30000));
    const QString firstOutput = QString::fromLocal8Bit(first.readAll());
    ASSERT_TRUE(QFile::exists(cluster + QStringLiteral("/PG_VERSION"))) << firstOutput.toStdString();

    const InstallationSettings settings(home);
    ASSERT_TRUE(QFile::exists(settings.filePath())) << "the cluster's settings are there";
    EXPECT_EQ(QString::number(settings.databaseServer().port), readFile(home + QStringLiteral("/pgport")).trimmed());
    EXPECT_NE(settings.superuserPassword(), InstallationSettings(world.parent() + QStringLiteral("/none")).superuserPassword())
        << "not the shipped default";

    // The server that the stopped run was starting has come up or gone.
    ASSERT_TRUE(RunScriptWorld::waitUntil([&] { return !RunScriptWorld::clusterRuns(home) || RunScriptWorld::clusterAccepts(home); }));
    QProcess &second = world.start(home, world.parent(), home, port);
    QString output;
    ASSERT_TRUE(RunScriptWorld::reachesRunning(second, output, home)) << output.toStdString();
    ::kill(pid_t(second.processId()), SIGTERM);  // to the script alone, as kill does
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(RunScriptWorld::stopCluster(home));
}

// A run stopped while initdb makes the cluster (power lost, SIGKILL, Ctrl+C)
// leaves its superuser password nowhere but, at worst, in a file of its own
// in the program folder that the next run removes; the half-made cluster is
// named as such, with a remedy that works.
TEST(RunScript, AClusterWhoseMakingWasStoppedIsNamedAndItsPasswordFileIsGone)
{
    for (const int signalNumber : {SIGKILL, SIGINT}) {
        SCOPED_TRACE(signalNumber == SIGKILL ? "SIGKILL" : "SIGINT");
        RunScriptWorld world;
        ASSERT_TRUE(world.isValid());
        const QString home = world.parent() + QStringLiteral("/kwx");
        const quint16 port = unusedLocalPort();
        // PostgreSQL's programs, with an initdb that begins the cluster and
        // then hangs until it is stopped; it notes its password file.
        const QString notes = world.parent() + QStringLiteral("/notes");
        const QString pgBin = postgresProgramsWithInitdb(
            world, "while [ $# -gt 0 ]; do case $1 in -D) data=$2; shift;; --pwfile=*) pw=${1#--pwfile=};; esac; shift; done\n"
                   "echo 15 > \"$data/PG_VERSION\"\n"
                   // One process notes and waits: a signal finds it waiting.
                   "exec perl -e 'my ($pw, $note) = @ARGV; my @s = stat($pw) or die;"
                   " open(my $f, \">\", \"$note.tmp\") or die;"
                   " printf $f \"%o %s %s\\n\", $s[2] & 07777, scalar getpwuid($s[4]), $pw; close $f;"
                   " rename(\"$note.tmp\", $note) or die; sleep 600' \"$pw\" '"
                       + QFile::encodeName(notes) + "/password-file'\n");
        ASSERT_FALSE(pgBin.isEmpty());
        const QString temporary = world.parent() + QStringLiteral("/tmp");
        ASSERT_TRUE(QDir().mkpath(temporary));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("TMPDIR"), temporary);
        QProcessEnvironment hanging = extra;
        hanging.insert(QStringLiteral("KWX_PG_BIN"), pgBin);

        QProcess &first = world.start(home, world.parent(), home, port, kServiceBinary, hanging);
        ASSERT_TRUE(RunScriptWorld::waitUntil([&] { return QFile::exists(notes + QStringLiteral("/password-file")); }, 60000))
            << QString::fromLocal8Bit(first.readAll()).toStdString();
        const QStringList note = readFile(notes + QStringLiteral("/password-file")).trimmed().split(QLatin1Char(' '));
        ASSERT_EQ(note.size(), 3);
        EXPECT_EQ(note[0], QStringLiteral("600"));
        EXPECT_EQ(note[1], clusterUser());
        const QString passwordFile = note[2];
        EXPECT_TRUE(passwordFile.startsWith(home + QLatin1Char('/'))) << passwordFile.toStdString();
        ::kill(-pid_t(first.processId()), signalNumber);
        ASSERT_TRUE(first.waitForFinished(30000));
        if (signalNumber != SIGKILL) {
            EXPECT_FALSE(QFile::exists(passwordFile)) << "removed on the way out";
        }
        EXPECT_EQ(listing(temporary), QStringList());

        const Finished next = world.runToEnd(home, port, kServiceBinary, extra);
        EXPECT_EQ(next.exitCode, 1) << next.output.toStdString();
        EXPECT_TRUE(next.output.contains(QStringLiteral("run.sh: %1/pgdata is a cluster whose making did not finish").arg(home)))
            << next.output.toStdString();
        EXPECT_FALSE(QFile::exists(passwordFile)) << "the next run removes it";
        const QString remedy = lineStartingWith(next.output, QStringLiteral("rm -rf -- "));
        ASSERT_EQ(runCommandLine(remedy).exitCode, 0) << remedy.toStdString();

        QProcess &third = world.start(home, world.parent(), home, port, kServiceBinary, extra);
        QString output;
        ASSERT_TRUE(RunScriptWorld::reachesRunning(third, output, home)) << output.toStdString();
        EXPECT_TRUE(RunScriptWorld::superuserOpens(home));
        EXPECT_TRUE(RunScriptWorld::stopWithCtrlC(third, output)) << output.toStdString();
        EXPECT_EQ(listing(temporary), QStringList());
    }
}

// A cluster whose settings are gone: the script says so and what to do, and
// writes nothing, starts no cluster and runs no service (no default port or
// password is tried).
TEST(RunScript, AClusterWithoutItsSettingsStopsTheScriptBeforeAnyServer)
{
    for (const bool portFile : {true, false}) {
        SCOPED_TRACE(portFile ? "with pgport" : "without pgport");
        RunScriptWorld world;
        ASSERT_TRUE(world.isValid());
        const QString home = world.parent() + QStringLiteral("/kwx home");
        const QString cluster = home + QStringLiteral("/pgdata");
        // A cluster as an older version of the script left it.
        ASSERT_TRUE(writeFile(cluster + QStringLiteral("/PG_VERSION"), "15\n"));
        ASSERT_TRUE(changeMode(home, 0755));
        ASSERT_TRUE(writeFile(cluster + QStringLiteral("/postgresql.conf"), "# the cluster's own\ninclude_if_exists = 'kwx02-run.conf'\n"));
        giveToClusterUser(cluster);
        const quint16 port = unusedLocalPort();
        if (portFile) {
            ASSERT_TRUE(writeFile(home + QStringLiteral("/pgport"), QByteArray::number(port) + "\n"));
        }
        const QStringList homeBefore = listing(home);
        const QString clusterConfig = readFile(cluster + QStringLiteral("/postgresql.conf"));
        // The service's place: a stand-in that records that it ran.
        const QString serviceLog = world.parent() + QStringLiteral("/service.log");
        const QString service = world.parent() + QStringLiteral("/kwx02");
        ASSERT_TRUE(writeFile(service, "#!/bin/sh\necho \"kwx02 $*\" >> '" + QFile::encodeName(serviceLog) + "'\n",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        const Finished run = world.runToEnd(home, port, service);
        EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(
            QStringLiteral("run.sh: %1 holds a PostgreSQL cluster, but %2/Installation.ini is missing").arg(cluster, home)))
            << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("pg_ctl -D '%1' stop").arg(cluster))) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("then move %1 away").arg(cluster))) << run.output.toStdString();
        EXPECT_EQ(listing(home), homeBefore) << "nothing written, the cluster not started";
        EXPECT_EQ(readFile(cluster + QStringLiteral("/postgresql.conf")), clusterConfig);
        EXPECT_EQ(readFile(serviceLog), QString()) << "the service did not run";
        EXPECT_EQ(readFile(world.commandLog()), QString());
        EXPECT_FALSE(QFile::exists(home + QStringLiteral("/Installation.ini"))) << "no settings made up";
    }
}

// The commands that message prints work as printed, also in a folder whose
// name holds a quote: the cluster stops, moves away, and the next run makes a
// new one.
TEST(RunScript, AClusterWithoutItsSettingsIsNamedWithRemediesThatWork)
{
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const QString home = world.parent() + QStringLiteral("/it's kwx");
    const QString cluster = home + QStringLiteral("/pgdata");
    const quint16 port = unusedLocalPort();
    QString output;
    ASSERT_TRUE(world.runServiceOnce(home, port, output)) << output.toStdString();
    ASSERT_TRUE(RunScriptWorld::clusterRuns(home));
    ASSERT_TRUE(QFile::remove(home + QStringLiteral("/Installation.ini")));

    const Finished refused = world.runToEnd(home, port);
    EXPECT_EQ(refused.exitCode, 1) << refused.output.toStdString();
    EXPECT_TRUE(refused.output.contains(QStringLiteral("run.sh: %1 holds a PostgreSQL cluster, but %2/Installation.ini is missing")
                                            .arg(cluster, home)))
        << refused.output.toStdString();
    EXPECT_FALSE(refused.output.contains(QStringLiteral("pgport"))) << "the port is not what is lost";
    const QString stop = printedStopCommand(refused.output);
    const Finished stopped = runCommandLine(stop);
    EXPECT_EQ(stopped.exitCode, 0) << stop.toStdString() << "\n" << stopped.output.toStdString();
    EXPECT_FALSE(RunScriptWorld::clusterRuns(home));
    const QString move = lineStartingWith(refused.output, QStringLiteral("mv -- "));
    EXPECT_EQ(runCommandLine(move).exitCode, 0) << move.toStdString();
    EXPECT_FALSE(QFileInfo::exists(cluster));
    EXPECT_TRUE(world.runServiceOnce(home, port, output)) << output.toStdString();
}

// The keys the user keeps in Installation.ini of a folder without a cluster
// (one the wizard made, or whose pgdata/ was moved aside) stay as they are;
// the new cluster changes only the server's address and the superuser's
// password, and the file as it was is kept beside it.
// A file's bytes as they are (a leading byte order mark included).
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(RunScript, TheUsersSettingsInAFolderWithoutAClusterAreKept)
{
    // Every line but the three the new cluster changes stays as it was, byte
    // for byte: comments, blanks, quotes and the file's line breaks.
    const QByteArray settingsLines = "[Database]\n"
                                     "  Host = 192.0.2.10  \n"
                                     "Port='5432'\n"
                                     "Password = \"Users-0wn-pass\"\n"
                                     "\n"
                                     "[Defaults]\n"
                                     "; the digest of the shipped password\n"
                                     "PasswordDigest=\"0123456789ABCDEF0123456789ABCDEF\"\n"
                                     "[Groups]\n"
                                     "ResetCommandPassword=\"55501234\"\n"
                                     "[Setup]\n"
                                     "SuperuserPassword=\"their-server-pw\"\n"
                                     "[Mail]\n"
                                     "SmtpPasswordKey=\"q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=\"\n"
                                     "CaFile = '/etc/ssl/certs/own-ca.pem'\n"
                                     "[Own]\n"
                                     "Note=\"kept\"\n";
    const struct {
        const char *section;
        const char *key;
        const char *value;
    } kept[] = {{"Database", "Password", "Users-0wn-pass"},
                {"Defaults", "PasswordDigest", "0123456789ABCDEF0123456789ABCDEF"},
                {"Groups", "ResetCommandPassword", "55501234"},
                {"Mail", "SmtpPasswordKey", "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA="},
                {"Mail", "CaFile", "/etc/ssl/certs/own-ca.pem"},
                {"Own", "Note", "kept"}};
    // A Windows editor writes CR LF and may put a UTF-8 byte order mark
    // before the first section: that section is read and kept all the same.
    const struct {
        const char *name;
        QByteArray lineBreak;
        QByteArray start; // what stands before "[Database]"
    } forms[] = {{"LF", "\n", "; the user's own settings\n"},
                 {"CR LF", "\r\n", "; the user's own settings\n"},
                 {"CR LF, byte order mark", "\r\n", "\xEF\xBB\xBF"}};
    for (const auto &form : forms) {
        SCOPED_TRACE(form.name);
        const QByteArray &lineBreak = form.lineBreak;
        const QByteArray settingsTemplate = form.start + settingsLines;
        RunScriptWorld world;
        ASSERT_TRUE(world.isValid());
        const QString home = world.parent() + QStringLiteral("/kwx");
        ASSERT_TRUE(QDir().mkpath(home) && changeMode(home, 0755));
        const QByteArray settings = QByteArray(settingsTemplate).replace("\n", lineBreak);
        // Written by hand, readable by everybody: the copy kept of it holds
        // passwords and is the owner's alone.
        ASSERT_TRUE(writeFile(home + QStringLiteral("/Installation.ini"), settings,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

        QProcess &run = world.start(home, world.parent(), home, unusedLocalPort());
        QString output;
        // The service logs in with the user's own password.
        ASSERT_TRUE(RunScriptWorld::reachesRunning(run, output, home)) << output.toStdString();
        for (const auto &key : kept) {
            EXPECT_EQ(installationValue(home, QLatin1String(key.section), QLatin1String(key.key)), QLatin1String(key.value))
                << key.section << " " << key.key;
        }
        EXPECT_EQ(installationValue(home, QStringLiteral("Database"), QStringLiteral("Host")), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(installationPort(home), clusterConfigPort(home));
        EXPECT_TRUE(RunScriptWorld::superuserOpens(home));
        const QByteArray expected = QByteArray(settingsTemplate)
                                        .replace("  Host = 192.0.2.10  \n", "  Host =\"127.0.0.1\"\n")
                                        .replace("Port='5432'", "Port=\"" + QByteArray::number(installationPort(home)) + '"')
                                        .replace("\"their-server-pw\"", '"' + InstallationSettings(home).superuserPassword().toUtf8() + '"')
                                        .replace("\n", lineBreak);
        EXPECT_EQ(fileBytes(home + QStringLiteral("/Installation.ini")), expected);
        const QString savedLine = lineStartingWith(output, QStringLiteral("run.sh: the new cluster changes Host Port SuperuserPassword in"));
        const QString saved = savedLine.section(QStringLiteral("the file as it was is kept as "), 1);
        ASSERT_FALSE(saved.isEmpty()) << output.toStdString();
        EXPECT_EQ(fileBytes(saved), settings);
        EXPECT_EQ(modeOf(saved), 0600);

        EXPECT_TRUE(RunScriptWorld::stopWithCtrlC(run, output)) << output.toStdString();
    }
}

// The script writes no driver configuration and points the program at none
// (the program makes its own): an odbc/ folder of the user's is as it was
// when the program starts, and the program gets no ODBCSYSINI from the
// script. The program here is a stand-in that notes its environment.
TEST(RunScript, TheScriptWritesNoDriverConfiguration)
{
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const QString home = world.parent() + QStringLiteral("/kwx");
    ASSERT_TRUE(QDir().mkpath(home) && changeMode(home, 0755));
    const QByteArray driverList = "[My Driver]\nDriver=/opt/my/driver.so\n";
    const QByteArray sources = "[mine]\nDriver=My Driver\n";
    ASSERT_TRUE(writeFile(home + QStringLiteral("/odbc/odbcinst.ini"), driverList));
    ASSERT_TRUE(writeFile(home + QStringLiteral("/odbc/odbc.ini"), sources));
    const QString notes = world.parent() + QStringLiteral("/notes");
    ASSERT_TRUE(QDir().mkpath(notes));
    const QString program = world.parent() + QStringLiteral("/kwx02");
    ASSERT_TRUE(writeFile(program,
                          "#!/bin/sh\n"
                          "note=$(mktemp '" + QFile::encodeName(notes) + "/call.XXXXXX')\n"
                          "{ echo \"kwx02 $*\"; env; cat \"$2/odbc/odbcinst.ini\"; } > \"$note\"\n",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const Finished run = world.runToEnd(home, unusedLocalPort(), program);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    const QStringList calls = QDir(notes).entryList(QDir::Files);
    ASSERT_EQ(calls.size(), 2) << run.output.toStdString();
    for (const QString &call : calls) {
        const QString note = readFile(notes + QLatin1Char('/') + call);
        SCOPED_TRACE(note.section(QLatin1Char('\n'), 0, 0).toStdString());
        EXPECT_FALSE(note.contains(QStringLiteral("\nODBCSYSINI="))) << note.toStdString();
        EXPECT_TRUE(note.endsWith(QString::fromUtf8(driverList))) << "the user's list as the program finds it";
    }
    EXPECT_EQ(readFile(home + QStringLiteral("/odbc/odbcinst.ini")).toUtf8(), driverList);
    EXPECT_EQ(readFile(home + QStringLiteral("/odbc/odbc.ini")).toUtf8(), sources);
    EXPECT_EQ(listing(home + QStringLiteral("/odbc")), (QStringList{QStringLiteral("odbc.ini"), QStringLiteral("odbcinst.ini")}));
}

// Two new program folders made at the same moment, starting from the same
// port: each cluster gets a port of its own, and each folder names it.
TEST(RunScript, TwoNewFoldersMadeAtTheSameMomentGetPortsOfTheirOwn)
{
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const quint16 port = unusedLocalPort();
    const QString homes[] = {world.parent() + QStringLiteral("/one"), world.parent() + QStringLiteral("/two")};
    QProcess *runs[] = {&world.start(homes[0], world.parent(), homes[0], port), &world.start(homes[1], world.parent(), homes[1], port)};
    QString outputs[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(RunScriptWorld::reachesRunning(*runs[i], outputs[i], homes[i])) << outputs[i].toStdString();
        EXPECT_EQ(installationPort(homes[i]), clusterConfigPort(homes[i]));
        EXPECT_EQ(readFile(homes[i] + QStringLiteral("/pgport")).trimmed(), QString::number(installationPort(homes[i])));
    }
    EXPECT_NE(installationPort(homes[0]), installationPort(homes[1]));
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(RunScriptWorld::stopWithCtrlC(*runs[i], outputs[i])) << outputs[i].toStdString();
}

// A free port of 4 digits from 0 to 7: written with a leading zero, it is
// also an octal number, and another port (07777 is 4095). 0 when none is
// free.
quint16 unusedOctalLookingPort()
{
    const QRegularExpression octal(QStringLiteral("^[1-7][0-7]{3}$"));
    const quint16 start = quint16(1100 + unusedLocalPort() % 6000);
    for (quint16 port = start; port != start - 1; port = port >= 7777 ? 1024 : port + 1) {
        if (!octal.match(QString::number(port)).hasMatch())
            continue;
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

// The value of [Database] Port as the file holds it (without its quotes).
QString installationPortText(const QString &home)
{
    return installationValue(home, QStringLiteral("Database"), QStringLiteral("Port"));
}

// A port given with leading zeros (KWX_PG_PORT, Port of Installation.ini) is
// the decimal port everywhere: the cluster listens on it, and every place
// that names it says it without the zeros (PostgreSQL would read them as
// octal).
TEST(RunScript, APortWithLeadingZerosIsTheDecimalPortEverywhere)
{
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const QString home = world.parent() + QStringLiteral("/kwx");
    const quint16 first = unusedOctalLookingPort();
    ASSERT_NE(first, 0);
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("KWX_PG_PORT"), QStringLiteral("0%1").arg(first));
    QProcess &run = world.start(home, world.parent(), home, 0, kServiceBinary, extra);
    QString output;
    ASSERT_TRUE(RunScriptWorld::reachesRunning(run, output, home)) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("run.sh: making the cluster in %1/pgdata (port %2)").arg(home).arg(first)))
        << output.toStdString();
    EXPECT_EQ(installationPortText(home), QString::number(first));
    EXPECT_EQ(clusterConfigPort(home), first);
    EXPECT_EQ(readFile(home + QStringLiteral("/pgport")), QStringLiteral("%1\n").arg(first));
    EXPECT_TRUE(RunScriptWorld::clusterAccepts(home));
    EXPECT_TRUE(RunScriptWorld::stopWithCtrlC(run, output)) << output.toStdString();
    ASSERT_TRUE(RunScriptWorld::stopCluster(home));

    const quint16 second = unusedOctalLookingPort();
    ASSERT_NE(second, 0);
    ASSERT_FALSE(toSETIniFile(QStringLiteral("Database"), QStringLiteral("Port"), QStringLiteral("\"00%1\"").arg(second),
                              home + QStringLiteral("/Installation.ini"))
                     .isEmpty());
    QProcess &again = world.start(home, world.parent(), home, 0);
    output.clear();
    ASSERT_TRUE(RunScriptWorld::reachesRunning(again, output, home)) << output.toStdString();
    EXPECT_EQ(installationPortText(home), QString::number(second));
    EXPECT_EQ(clusterConfigPort(home), second);
    EXPECT_EQ(readFile(home + QStringLiteral("/pgport")), QStringLiteral("%1\n").arg(second));
    EXPECT_TRUE(RunScriptWorld::clusterAccepts(home));
    EXPECT_TRUE(RunScriptWorld::stopWithCtrlC(again, output)) << output.toStdString();
}

// The search for a free port never passes 65535: with 65535 taken, a new
// cluster and one that has to move go on from 1024.
TEST(RunScript, ThePortSearchGoesOnFrom1024After65535)
{
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    // Held here, or by another program already.
    QTcpServer holder;
    if (!holder.listen(QHostAddress::LocalHost, 65535)) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, 65535);
        ASSERT_TRUE(probe.waitForConnected(5000)) << "port 65535 can be neither held nor reached";
    }
    const QString home = world.parent() + QStringLiteral("/kwx");
    QProcess &run = world.start(home, world.parent(), home, 65535);
    QString output;
    ASSERT_TRUE(RunScriptWorld::reachesRunning(run, output, home)) << output.toStdString();
    const quint16 first = installationPort(home);
    EXPECT_GE(first, 1024);
    EXPECT_LT(first, 65535);
    EXPECT_EQ(clusterConfigPort(home), first);
    EXPECT_TRUE(RunScriptWorld::stopWithCtrlC(run, output)) << output.toStdString();
    ASSERT_TRUE(RunScriptWorld::stopCluster(home));

    ASSERT_FALSE(toSETIniFile(QStringLiteral("Database"), QStringLiteral("Port"), QStringLiteral("\"65535\""),
                              home + QStringLiteral("/Installation.ini"))
                     .isEmpty());
    QProcess &moved = world.start(home, world.parent(), home, 0);
    output.clear();
    ASSERT_TRUE(RunScriptWorld::reachesRunning(moved, output, home)) << output.toStdString();
    const quint16 port = installationPort(home);
    EXPECT_TRUE(output.contains(QStringLiteral("run.sh: port 65535 is taken by another program; the cluster moves to port %1 "
                                               "(Port of [Database] in %2/Installation.ini)")
                                    .arg(port)
                                    .arg(home)))
        << output.toStdString();
    EXPECT_EQ(installationPortText(home), QString::number(port));
    EXPECT_GE(port, 1024);
    EXPECT_LT(port, 65535);
    EXPECT_EQ(clusterConfigPort(home), port);
    EXPECT_EQ(readFile(home + QStringLiteral("/pgport")).trimmed(), QString::number(port));
    EXPECT_TRUE(RunScriptWorld::clusterAccepts(home));
    EXPECT_TRUE(RunScriptWorld::stopWithCtrlC(moved, output)) << output.toStdString();
}

// The port lives in Installation.ini, which the service reads: the cluster
// follows it, pgport is a copy, and a port another program took is given up
// for a free one in every place that names it.
struct PortCase {
    const char *name;
    // Changes the folder after a first run; answers the port the next run
    // is to use, 0 for "any other than the first".
    std::function<quint16(const QString &home, quint16 first, std::unique_ptr<QTcpServer> &holder)> change;
};

void PrintTo(const PortCase &portCase, std::ostream *out)
{
    *out << portCase.name;
}

class RunScriptPorts : public ::testing::TestWithParam<PortCase> {};

TEST_P(RunScriptPorts, TheClusterRunsOnThePortOfInstallationIni)
{
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const QString home = world.parent() + QStringLiteral("/kwx");
    QString output;
    ASSERT_TRUE(world.runServiceOnce(home, unusedLocalPort(), output)) << output.toStdString();
    ASSERT_TRUE(RunScriptWorld::stopCluster(home));
    const quint16 firstPort = installationPort(home);

    std::unique_ptr<QTcpServer> holder;
    const quint16 expected = GetParam().change(home, firstPort, holder);
    QProcess &second = world.start(home, world.parent(), home, 0);
    output.clear();
    ASSERT_TRUE(RunScriptWorld::reachesRunning(second, output, home)) << output.toStdString();
    const quint16 port = installationPort(home);
    if (expected != 0) {
        EXPECT_EQ(port, expected);
    } else {
        EXPECT_NE(port, firstPort);
        // (A port taken by yet another program on the way is passed over.)
        EXPECT_TRUE(output.contains(QStringLiteral("run.sh: port %1 is taken by another program; the cluster moves to port ").arg(firstPort)))
            << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("the cluster moves to port %1 (Port of [Database] in %2/Installation.ini)").arg(port).arg(home)))
            << output.toStdString();
    }
    EXPECT_EQ(clusterConfigPort(home), port);
    EXPECT_EQ(readFile(home + QStringLiteral("/pgport")).trimmed(), QString::number(port));
    EXPECT_TRUE(RunScriptWorld::clusterAccepts(home));
    EXPECT_TRUE(RunScriptWorld::stopWithCtrlC(second, output)) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Ports, RunScriptPorts,
    ::testing::Values(
        PortCase{"TakenByAnotherProgram",
                 [](const QString &, quint16 first, std::unique_ptr<QTcpServer> &holder) -> quint16 {
                     holder = std::make_unique<QTcpServer>();
                     EXPECT_TRUE(holder->listen(QHostAddress::LocalHost, first));
                     return 0;
                 }},
        PortCase{"PgportRemoved",
                 [](const QString &home, quint16 first, std::unique_ptr<QTcpServer> &) -> quint16 {
                     EXPECT_TRUE(QFile::remove(home + QStringLiteral("/pgport")));
                     return first;
                 }},
        PortCase{"PgportNamesAnotherPort",
                 [](const QString &home, quint16 first, std::unique_ptr<QTcpServer> &) -> quint16 {
                     EXPECT_TRUE(writeFile(home + QStringLiteral("/pgport"), QByteArray::number(unusedLocalPort()) + "\n"));
                     return first;
                 }},
        PortCase{"InstallationIniNamesAnotherPort",
                 [](const QString &home, quint16, std::unique_ptr<QTcpServer> &) -> quint16 {
                     const quint16 other = unusedLocalPort();
                     EXPECT_FALSE(toSETIniFile(QStringLiteral("Database"), QStringLiteral("Port"), QStringLiteral("\"%1\"").arg(other),
                                               home + QStringLiteral("/Installation.ini"))
                                      .isEmpty());
                     return other;
                 }}),
    [](const ::testing::TestParamInfo<PortCase> &info) { return std::string(info.param.name); });

// Two first runs on one program folder, started at the same time or the
// second while the first makes the cluster: one makes the cluster while the
// other waits (and does not take the cluster in the making for one whose
// making was cut off); the cluster's superuser password is the one in
// Installation.ini, and one service runs.
class RunScriptTwoFirstRuns : public ::testing::TestWithParam<bool> {};

TEST_P(RunScriptTwoFirstRuns, LeaveOneClusterWithItsSettings)
{
    const bool secondDuringInitdb = GetParam();
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const QString home = world.parent() + QStringLiteral("/kwx");
    const quint16 port = unusedLocalPort();
    QProcess *runs[2] = {};
    QString outputs[2];
    if (!secondDuringInitdb) {
        runs[0] = &world.start(home, world.parent(), home, port);
        runs[1] = &world.start(home, world.parent(), home, port);
    } else {
        // initdb makes the cluster, then waits until the second run is
        // there.
        const QString notes = world.parent() + QStringLiteral("/notes");
        const QString pgBin = postgresProgramsWithInitdb(
            world, QFile::encodeName(kPgBin) + "initdb \"$@\" || exit\n"
                   "touch '" + QFile::encodeName(notes) + "/made'\n"
                   "while [ ! -e '" + QFile::encodeName(notes) + "/go' ]; do sleep 0.05; done\n");
        ASSERT_FALSE(pgBin.isEmpty());
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("KWX_PG_BIN"), pgBin);
        runs[0] = &world.start(home, world.parent(), home, port, kServiceBinary, extra);
        ASSERT_TRUE(RunScriptWorld::waitUntil([&] { return QFile::exists(notes + QStringLiteral("/made")); }, 120000))
            << QString::fromLocal8Bit(runs[0]->readAll()).toStdString();
        runs[1] = &world.start(home, world.parent(), home, port, kServiceBinary, extra);
        EXPECT_TRUE(RunScriptWorld::waitForOutput(*runs[1], outputs[1],
                                                  QStringLiteral("run.sh: waiting for another run on %1 to prepare its cluster").arg(home)))
            << outputs[1].toStdString();
        ASSERT_TRUE(writeFile(notes + QStringLiteral("/go"), ""));
    }
    const auto settled = [&](int i) {
        if (runs[i]->state() != QProcess::NotRunning && !outputs[i].contains(QStringLiteral("kwx02: running")))
            runs[i]->waitForReadyRead(50);
        outputs[i] += QString::fromLocal8Bit(runs[i]->readAll());
        return runs[i]->state() == QProcess::NotRunning || outputs[i].contains(QStringLiteral("kwx02: running"));
    };
    ASSERT_TRUE(RunScriptWorld::waitUntil([&] { return settled(0) && settled(1); }, 180000))
        << outputs[0].toStdString() << "\n----\n" << outputs[1].toStdString();
    const int running = outputs[0].contains(QStringLiteral("kwx02: running")) ? 0 : 1;
    const int other = 1 - running;
    ASSERT_TRUE(outputs[running].contains(QStringLiteral("kwx02: running"))) << outputs[running].toStdString();
    ASSERT_TRUE(runs[other]->state() == QProcess::NotRunning || runs[other]->waitForFinished(60000));
    outputs[other] += QString::fromLocal8Bit(runs[other]->readAll());
    EXPECT_EQ(runs[other]->exitCode(), 1) << outputs[other].toStdString();
    EXPECT_TRUE(outputs[other].contains(QStringLiteral("System is already opened."))) << outputs[other].toStdString();
    EXPECT_TRUE(RunScriptWorld::waitUntil([&] { return RunScriptWorld::serviceState(home) == QLatin1String("1"); }));
    EXPECT_TRUE(RunScriptWorld::superuserOpens(home));
    EXPECT_TRUE(RunScriptWorld::stopWithCtrlC(*runs[running], outputs[running])) << outputs[running].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Starts, RunScriptTwoFirstRuns, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "SecondWhileTheFirstMakesTheCluster" : "AtTheSameTime");
                         });

// The new copy of Installation.ini (both passwords) that a run makes before
// it renames it into place: a run stopped in between (Ctrl+C, SIGTERM to the
// script) removes it on its way out, and one killed outright leaves it to
// the next run, which removes it. The copy is held back by an awk stand-in
// that writes it and then waits.
TEST(RunScript, ANewCopyOfInstallationIniIsGoneWhateverWayTheRunEnds)
{
    const struct {
        const char *name;
        int signalNumber;
        bool wholeGroup;
    } stops[] = {{"Ctrl+C", SIGINT, true}, {"SIGTERM to the script", SIGTERM, false}, {"SIGKILL", SIGKILL, true}};
    for (const auto &stop : stops) {
        SCOPED_TRACE(stop.name);
        RunScriptWorld world;
        ASSERT_TRUE(world.isValid());
        const QString home = world.parent() + QStringLiteral("/kwx");
        const QString notes = world.parent() + QStringLiteral("/notes");
        const QString standIns = world.parent() + QStringLiteral("/stand-ins");
        ASSERT_TRUE(QDir().mkpath(notes));
        // The last key written for a new cluster is the superuser password:
        // the copy then holds both.
        ASSERT_TRUE(writeFile(standIns + QStringLiteral("/awk"),
                              "#!/bin/sh\n"
                              "case \"$*\" in *key=SuperuserPassword*)\n"
                              "  /usr/bin/awk \"$@\" || exit\n"
                              "  copy=\"$(readlink /proc/$$/fd/1)\"\n"
                              "  echo $$ > '" + QFile::encodeName(notes) + "/waiting.tmp'\n"
                              "  echo \"$copy\" >> '" + QFile::encodeName(notes) + "/waiting.tmp'\n"
                              "  mv '" + QFile::encodeName(notes) + "/waiting.tmp' '" + QFile::encodeName(notes) + "/waiting'\n"
                              "  exec sleep 600;;\n"
                              "esac\n"
                              "exec /usr/bin/awk \"$@\"\n",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("PATH"), standIns + QLatin1Char(':') + world.commands() + QLatin1Char(':')
                                                 + QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")));
        QProcess &run = world.start(home, world.parent(), home, unusedLocalPort(), kServiceBinary, extra);
        ASSERT_TRUE(RunScriptWorld::waitUntil([&] { return QFile::exists(notes + QStringLiteral("/waiting")); }, 120000))
            << QString::fromLocal8Bit(run.readAll()).toStdString();
        const QStringList note = readFile(notes + QStringLiteral("/waiting")).trimmed().split(QLatin1Char('\n'));
        ASSERT_EQ(note.size(), 2);
        const qint64 awk = note[0].toLongLong();
        const QString copy = note[1];
        EXPECT_TRUE(copy.startsWith(home + QStringLiteral("/Installation.ini."))) << copy.toStdString();
        EXPECT_TRUE(readFile(copy).contains(QStringLiteral("SuperuserPassword="))) << "the copy holds the passwords";
        EXPECT_EQ(modeOf(copy), 0600);

        ::kill(stop.wholeGroup ? -pid_t(run.processId()) : pid_t(run.processId()), stop.signalNumber);
        ASSERT_TRUE(run.waitForFinished(30000));
        // What the script left waiting goes (it held the folder's lock).
        ::kill(pid_t(awk), SIGKILL);
        ASSERT_TRUE(RunScriptWorld::waitUntil([&] { return ::kill(pid_t(awk), 0) != 0; }));
        if (stop.signalNumber != SIGKILL) {
            EXPECT_FALSE(QFile::exists(copy)) << "removed on the way out";
            continue;
        }
        ASSERT_TRUE(QFile::exists(copy)) << "nothing runs after SIGKILL";
        QString output;
        EXPECT_TRUE(world.runServiceOnce(home, unusedLocalPort(), output)) << output.toStdString();
        EXPECT_FALSE(QFile::exists(copy)) << "the next run removes it";
        EXPECT_EQ(listing(home).filter(QRegularExpression(QStringLiteral("^Installation\\.ini\\.[A-Za-z0-9]{6}$"))), QStringList());
    }
}

// Two first runs on one new folder: the one that says it waits for the other
// to prepare its cluster is the one that waits for the cluster, and only that
// one says so. The first holds the folder while it copies the kit (a cp that
// waits), the second checks the kit slowly (a diff that takes 2 s).
TEST(RunScript, OnlyTheRunThatWaitsForTheClusterSaysItWaits)
{
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const QString home = world.parent() + QStringLiteral("/kwx");
    const QString notes = world.parent() + QStringLiteral("/notes");
    ASSERT_TRUE(QDir().mkpath(notes));
    constexpr QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QString waitingCopy = world.parent() + QStringLiteral("/waiting-copy");
    const QString slowCheck = world.parent() + QStringLiteral("/slow-check");
    ASSERT_TRUE(writeFile(waitingCopy + QStringLiteral("/cp"),
                          "#!/bin/sh\ntouch '" + QFile::encodeName(notes) + "/copying'\n"
                          "while [ ! -e '" + QFile::encodeName(notes) + "/go' ]; do sleep 0.05; done\n"
                          "exec /bin/cp \"$@\"\n",
                          executable));
    ASSERT_TRUE(writeFile(slowCheck + QStringLiteral("/diff"), "#!/bin/sh\nsleep 2\nexec /usr/bin/diff \"$@\"\n", executable));
    const auto withFirstOnPath = [&](const QString &folder) {
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("PATH"), folder + QLatin1Char(':') + world.commands() + QLatin1Char(':')
                                                 + QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")));
        return extra;
    };
    const quint16 port = unusedLocalPort();
    const QString waitingLine = QStringLiteral("run.sh: waiting for another run on %1 to prepare its cluster").arg(home);

    QProcess *runs[2] = {};
    QString outputs[2];
    runs[0] = &world.start(home, world.parent(), home, port, kServiceBinary, withFirstOnPath(waitingCopy));
    ASSERT_TRUE(RunScriptWorld::waitUntil([&] { return QFile::exists(notes + QStringLiteral("/copying")); }, 60000))
        << QString::fromLocal8Bit(runs[0]->readAll()).toStdString();
    runs[1] = &world.start(home, world.parent(), home, port, kServiceBinary, withFirstOnPath(slowCheck));
    ASSERT_TRUE(RunScriptWorld::waitForOutput(*runs[1], outputs[1], waitingLine)) << outputs[1].toStdString();
    ASSERT_TRUE(writeFile(notes + QStringLiteral("/go"), ""));

    const auto settled = [&](int i) {
        if (runs[i]->state() != QProcess::NotRunning && !outputs[i].contains(QStringLiteral("kwx02: running")))
            runs[i]->waitForReadyRead(50);
        outputs[i] += QString::fromLocal8Bit(runs[i]->readAll());
        return runs[i]->state() == QProcess::NotRunning || outputs[i].contains(QStringLiteral("kwx02: running"));
    };
    ASSERT_TRUE(RunScriptWorld::waitUntil([&] { return settled(0) && settled(1); }, 180000))
        << outputs[0].toStdString() << "\n----\n" << outputs[1].toStdString();
    EXPECT_TRUE(outputs[0].contains(QStringLiteral("run.sh: making the cluster in %1/pgdata").arg(home))) << outputs[0].toStdString();
    EXPECT_FALSE(outputs[0].contains(waitingLine)) << outputs[0].toStdString();
    EXPECT_EQ(outputs[1].count(waitingLine), 1) << outputs[1].toStdString();
    EXPECT_FALSE(outputs[1].contains(QStringLiteral("run.sh: making the cluster"))) << outputs[1].toStdString();
    ASSERT_TRUE(outputs[0].contains(QStringLiteral("kwx02: running"))) << outputs[0].toStdString();
    ASSERT_TRUE(runs[1]->state() == QProcess::NotRunning || runs[1]->waitForFinished(60000));
    outputs[1] += QString::fromLocal8Bit(runs[1]->readAll());
    EXPECT_TRUE(outputs[1].contains(QStringLiteral("System is already opened."))) << outputs[1].toStdString();
    EXPECT_TRUE(RunScriptWorld::stopWithCtrlC(*runs[0], outputs[0])) << outputs[0].toStdString();
}

// A stand-in in `folder` for the packages' query: every package is there.
bool writeEveryPackageInstalled(const QString &folder)
{
    return writeFile(folder + QStringLiteral("/dpkg-query"), "#!/bin/sh\nprintf 'install ok installed'\n",
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Without KWX_BINARY the script checks the packages and builds the service,
// saying so with the time it may take; the build's output goes to a file,
// whose end is shown when the build fails. The packages' query and cmake are
// stand-ins here: every package is there, and the "build" links the built
// service.
TEST(RunScript, TheInstallAndBuildStepsSayWhatTheyDo)
{
    for (const bool buildFails : {false, true}) {
        SCOPED_TRACE(buildFails ? "the build fails" : "the build works");
        RunScriptWorld world;
        ASSERT_TRUE(world.isValid());
        const QString home = world.parent() + QStringLiteral("/kwx");
        const QString build = world.parent() + QStringLiteral("/build");
        const QString steps = world.parent() + QStringLiteral("/steps");
        constexpr QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        ASSERT_TRUE(writeEveryPackageInstalled(steps));
        ASSERT_TRUE(writeFile(steps + QStringLiteral("/cmake"),
                              "#!/bin/bash\n"
                              "echo \"cmake $*\" >> '" + QFile::encodeName(world.parent()) + "/cmake.log'\n"
                              "[ \"$1\" = --build ] || exit 0\n"
                              + (buildFails ? QByteArray("echo 'src/main.cpp:12: error: the build broke here' >&2\nexit 2\n")
                                            : "echo '[100%] Built target kwx02'\nmkdir -p \"$2/src\"\nln -sf '"
                                                  + QFile::encodeName(kServiceBinary) + "' \"$2/src/kwx02\"\n"),
                              executable));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("KWX_BUILD_DIR"), build);
        extra.insert(QStringLiteral("PATH"), steps + QLatin1Char(':') + world.commands() + QLatin1Char(':')
                                                 + QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")));
        QProcess &run = world.start(home, world.parent(), home, unusedLocalPort(), QString(), extra);
        QString output;
        if (buildFails) {
            ASSERT_TRUE(run.waitForFinished(120000));
            output = QString::fromLocal8Bit(run.readAll());
            EXPECT_EQ(run.exitCode(), 1) << output.toStdString();
            EXPECT_TRUE(output.contains(QStringLiteral("run.sh: the build failed; the end of %1/build.log:").arg(build)))
                << output.toStdString();
            EXPECT_TRUE(output.contains(QStringLiteral("  src/main.cpp:12: error: the build broke here"))) << output.toStdString();
            EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/pgdata")));
            continue;
        }
        ASSERT_TRUE(RunScriptWorld::reachesRunning(run, output, home)) << output.toStdString();
        const qsizetype packages = output.indexOf(QStringLiteral("run.sh: checking the Debian packages it needs (installing missing ones takes a few minutes)"));
        const qsizetype building = output.indexOf(QStringLiteral("run.sh: building kwx02 in %1 (a few minutes the first time, seconds later); its output goes to %1/build.log").arg(build));
        const qsizetype built = output.indexOf(QStringLiteral("run.sh: built in "));
        const qsizetype running = output.indexOf(QStringLiteral("kwx02: running"));
        EXPECT_TRUE(packages >= 0 && packages < building && building < built && built < running) << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("Built target"))) << "the build's own output is in its file";
        EXPECT_TRUE(readFile(build + QStringLiteral("/build.log")).contains(QStringLiteral("[100%] Built target kwx02")));
        EXPECT_TRUE(RunScriptWorld::stopWithCtrlC(run, output)) << output.toStdString();
    }
}

// A stand-in for the service in `folder`: --create-database runs the built
// program, the service itself the shell text `service`. Empty when it
// cannot be written.
QString serviceStandIn(const QString &folder, const QByteArray &service)
{
    const QString path = folder + QStringLiteral("/kwx02-stand-in");
    const QByteArray text = "#!/bin/bash\ncase \" $* \" in *\" --create-database \"*) exec '" + QFile::encodeName(kServiceBinary)
                            + "' \"$@\";; esac\n" + service + "\n";
    return writeFile(path, text, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ? path : QString();
}

// The script ends with the service's exit status and says how the service
// ended; "its cluster keeps running", with the command that stops it, only
// while it does.
TEST(RunScript, SaysHowTheServiceEndedAndPassesItsStatusOn)
{
    struct Case {
        const char *name;
        QByteArray service;    // the service stand-in's shell text; %PIDFILE% a file for its process id
        bool killed;           // SIGKILL to the service once it runs
        bool clusterStopped;   // the cluster is stopped while the service runs, then Ctrl+C
        int exitCode;
        QString said;          // %1 the program folder
    };
    const QByteArray real = "exec '" + QFile::encodeName(kServiceBinary) + "' \"$@\"";
    const Case cases[] = {
        {"killed by a signal", "echo $$ > '%PIDFILE%'\n" + real, true, false, 128 + SIGKILL,
         QStringLiteral("run.sh: the service was ended by signal 9 (SIGKILL); its cluster keeps running in %1/pgdata (port ")},
        {"ended with a status", "echo 'kwx02: something went wrong' >&2\nexit 3", false, false, 3,
         QStringLiteral("run.sh: the service ended with status 3 (see its lines above and the error log in %1/Error/); its cluster "
                        "keeps running in %1/pgdata (port ")},
        {"stopped after its cluster", real, false, true, 0,
         QStringLiteral("run.sh: the service has ended; its cluster in %1/pgdata is not running\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunScriptWorld world;
        ASSERT_TRUE(world.isValid());
        const QString home = world.parent() + QStringLiteral("/kwx");
        const QString pidFile = world.parent() + QStringLiteral("/service.pid");
        const QString service = serviceStandIn(world.parent(), QByteArray(c.service).replace("%PIDFILE%", QFile::encodeName(pidFile)));
        ASSERT_FALSE(service.isEmpty());

        QProcess &run = world.start(home, world.parent(), home, unusedLocalPort(), service);
        QString output;
        if (c.killed || c.clusterStopped) {
            ASSERT_TRUE(RunScriptWorld::reachesRunning(run, output, home)) << output.toStdString();
        }
        if (c.killed)
            ::kill(pid_t(pidInFile(pidFile)), SIGKILL);
        if (c.clusterStopped) {
            ASSERT_TRUE(RunScriptWorld::stopCluster(home));
            ::kill(-pid_t(run.processId()), SIGINT);
        }
        ASSERT_TRUE(run.waitForFinished(60000)) << output.toStdString();
        output += QString::fromLocal8Bit(run.readAll());
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), c.exitCode) << output.toStdString();
        EXPECT_TRUE(output.contains(c.said.arg(home))) << output.toStdString();
        EXPECT_EQ(RunScriptWorld::clusterRuns(home), !c.clusterStopped);
        if (c.clusterStopped) {
            EXPECT_FALSE(output.contains(QStringLiteral("keeps running"))) << output.toStdString();
            EXPECT_EQ(printedStopCommand(output), QString()) << output.toStdString();
        } else {
            EXPECT_FALSE(output.contains(QStringLiteral("the service has ended"))) << output.toStdString();
            EXPECT_NE(printedStopCommand(output), QString()) << output.toStdString();
        }
    }
}

// A second run on a folder whose service runs: its service is refused
// ("System is already opened."), and the script says why, passes the status
// on and leaves the cluster to the running service.
TEST(RunScript, ASecondRunOnARunningFolderSaysItsServiceWasRefused)
{
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const QString home = world.parent() + QStringLiteral("/kwx");
    const quint16 port = unusedLocalPort();
    QProcess &first = world.start(home, world.parent(), home, port);
    QString output;
    ASSERT_TRUE(RunScriptWorld::reachesRunning(first, output, home)) << output.toStdString();

    const Finished second = world.runToEnd(home, port);
    EXPECT_EQ(second.exitCode, 1) << second.output.toStdString();
    EXPECT_TRUE(second.output.contains(QStringLiteral("System is already opened."))) << second.output.toStdString();
    EXPECT_TRUE(second.output.contains(QStringLiteral("run.sh: the service did not start: another instance runs on the program "
                                                      "folder %1 (it holds %1/kwx02.lock) and uses this cluster, which keeps "
                                                      "running for it\n")
                                           .arg(home)))
        << second.output.toStdString();
    EXPECT_FALSE(second.output.contains(QStringLiteral("the service has ended"))) << second.output.toStdString();
    EXPECT_EQ(printedStopCommand(second.output), QString()) << second.output.toStdString();
    EXPECT_EQ(RunScriptWorld::serviceState(home), QStringLiteral("1"));
    EXPECT_TRUE(RunScriptWorld::stopWithCtrlC(first, output)) << output.toStdString();
}

// A checkout moved with its build folder: CMake refuses a build folder made
// for another place, so the build folder is made anew, with a line that
// says so, and the run goes on to the service. The checkout is a small one:
// the scripts, the kit, and a CMake project whose kwx02 links the built
// service as build/src/kwx02.
TEST(RunScript, AMovedCheckoutIsBuiltAnew)
{
    RunScriptWorld world;
    ASSERT_TRUE(world.isValid());
    const QString before = world.parent() + QStringLiteral("/checkout");
    const QString after = world.parent() + QStringLiteral("/moved checkout");
    for (const char *script : {"run.sh", "build.sh", "install-deps.sh", "program-folder.sh"}) {
        ASSERT_TRUE(QDir().mkpath(before + QStringLiteral("/scripts")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KWX_SOURCE_DIR "/scripts/") + QLatin1String(script),
                                before + QStringLiteral("/scripts/") + QLatin1String(script)));
    }
    ASSERT_TRUE(writeFile(before + QStringLiteral("/ServerParts/apache/kwx02.conf"),
                          readFile(QStringLiteral(KWX_SOURCE_DIR "/ServerParts/apache/kwx02.conf")).toUtf8()));
    ASSERT_TRUE(writeFile(before + QStringLiteral("/CMakeLists.txt"),
                          "cmake_minimum_required(VERSION 3.25)\nproject(moved_checkout NONE)\n"
                          "add_custom_target(kwx02 ALL\n"
                          "  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/src\n"
                          "  COMMAND ${CMAKE_COMMAND} -E create_symlink \"" + QFile::encodeName(kServiceBinary)
                              + "\" ${CMAKE_BINARY_DIR}/src/kwx02)\n"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("KWX_BUILD_DIR"));
    const Finished built = runProgram(QStringLiteral("bash"), {before + QStringLiteral("/scripts/build.sh"), QStringLiteral("kwx02")},
                                      QString(), environment);
    ASSERT_EQ(built.exitCode, 0) << built.output.toStdString();
    ASSERT_TRUE(QFile::exists(before + QStringLiteral("/build/CMakeCache.txt")));
    ASSERT_TRUE(QDir().rename(before, after));

    const QString steps = world.parent() + QStringLiteral("/steps");
    ASSERT_TRUE(writeEveryPackageInstalled(steps));
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("PATH"), steps + QLatin1Char(':') + world.commands() + QLatin1Char(':')
                                             + QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")));
    world.setScript(after + QStringLiteral("/scripts/run.sh"));
    const QString home = world.parent() + QStringLiteral("/kwx");
    QProcess &run = world.start(home, world.parent(), home, unusedLocalPort(), QString(), extra);
    QString output;
    ASSERT_TRUE(RunScriptWorld::reachesRunning(run, output, home)) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("build.sh: %1/build was made as %2/build for the checkout in %2; it is made anew "
                                               "for %1 (a few minutes)\n")
                                    .arg(after, before)))
        << output.toStdString();
    EXPECT_TRUE(readFile(after + QStringLiteral("/build/CMakeCache.txt"))
                    .contains(QStringLiteral("CMAKE_HOME_DIRECTORY:INTERNAL=%1\n").arg(after)));
    EXPECT_TRUE(readFile(after + QStringLiteral("/build/build.log")).contains(QStringLiteral("it is made anew")))
        << "run.sh's log of the build is kept";
    EXPECT_TRUE(RunScriptWorld::stopWithCtrlC(run, output)) << output.toStdString();
}

// The commands printed in README.md and docs/ run programs of the build
// folder; each of them is named in a build command of the same page.
TEST(RunScript, EveryPageSaysHowToBuildEveryProgramItRuns)
{
    static const QRegularExpression program(QStringLiteral("^\\s{4}(?:\\S+=\\S+\\s+)*build/(?:\\S+/)?([A-Za-z0-9_]+)(?:\\s|$)"));
    bool anyRun = false;
    for (const QString &file : documentationFiles()) {
        const QString page = readFile(file);
        ASSERT_FALSE(page.isEmpty()) << file.toStdString();
        QStringList built;
        QStringList run;
        for (const QString &line : page.split(QLatin1Char('\n'))) {
            if (!line.startsWith(QStringLiteral("    ")))
                continue;
            const qsizetype buildCommand = line.indexOf(QStringLiteral("scripts/build.sh"));
            if (buildCommand >= 0)
                built += line.mid(buildCommand).section(QLatin1Char('#'), 0, 0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QRegularExpressionMatch match = program.match(line);
            if (match.hasMatch())
                run << match.captured(1);
        }
        anyRun = anyRun || !run.isEmpty();
        for (const QString &name : run)
            EXPECT_TRUE(built.contains(name)) << file.toStdString() << " runs build/…/" << name.toStdString() << " but builds it nowhere";
    }
    EXPECT_TRUE(anyRun);
}

} // namespace
} // namespace kwx::test
