// scripts/run.sh itself, as a user runs it: the program folder of KWX_HOME
// (relative, or with a blank) gets its private PostgreSQL cluster, the
// database and the running service; a run stopped while it makes the cluster
// leaves the cluster's settings; a cluster without them stops the script
// before any server is touched. The install and build steps are skipped
// (KWX_BINARY names the built service); the machine's package and service
// commands are stand-ins that record a call. Every run gets its own
// temporary folder and a free port, and the test stops the service and the
// cluster it made.
#include "database/InstallationSettings.h"
#include "support/CommandStandIns.h"
#include "support/SmtpFixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kwx::test {
namespace {

const QString kRunScript = QStringLiteral(KWX_SOURCE_DIR "/scripts/run.sh");
const QString kServiceBinary = QStringLiteral(KWX_SERVICE_BINARY);
const QString kPgBin = QStringLiteral("/usr/lib/postgresql/15/bin/");
const QStringList kMachineCommands = {QStringLiteral("apt-get"), QStringLiteral("apt"),     QStringLiteral("sudo"),
                                      QStringLiteral("systemctl"), QStringLiteral("service"), QStringLiteral("pg_ctlcluster")};

bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every file and folder below `folder`, by relative path.
QStringList listing(const QString &folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(folder).relativeFilePath(it.next());
    names.sort();
    return names;
}

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

// A command that, as root, runs as the user postgres (the cluster's owner).
QProcess *startAsClusterOwner(QProcess &process, const QString &program, const QStringList &arguments)
{
    if (runsAsRoot())
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + arguments);
    else
        process.start(program, arguments);
    return &process;
}

// The temporary folders, stand-ins and processes of the runs of one test;
// whatever a run left running is stopped at the end.
class RunScriptWorld {
public:
    RunScriptWorld()
    {
        // As root the cluster runs as postgres, which must reach the
        // program folder below this one.
        ::chmod(QFile::encodeName(parent_.path()).constData(), 0755);
        ::chmod(QFile::encodeName(runtime_.path()).constData(), 0700);
        standInsWritten_ = writeRecordingStandIns(commands_.path(), kMachineCommands, commandLog());
    }

    ~RunScriptWorld()
    {
        for (auto &process : processes_) {
            if (process->state() != QProcess::NotRunning) {
                ::kill(-pid_t(process->processId()), SIGKILL);
                process->waitForFinished(10000);
            }
        }
        for (const QString &home : homes_)
            stopCluster(home);
    }

    bool isValid() const { return parent_.isValid() && commands_.isValid() && runtime_.isValid() && standInsWritten_; }
    QString parent() const { return parent_.path(); }
    QString commandLog() const { return runtime_.filePath(QStringLiteral("machine-commands.log")); }

    // Starts `bash scripts/run.sh` in `workFolder` with KWX_HOME=`kwxHome`,
    // in a process group of its own (as a terminal runs it); `home` is the
    // program folder it is to use.
    QProcess &start(const QString &kwxHome, const QString &workFolder, const QString &home, quint16 port,
                    const QString &binary = kServiceBinary)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "KWX_SUPERUSER_PASSWORD", "KWX_BUILD_DIR", "KWX_SYSTEM_ROOT",
                                 "ODBCSYSINI"})
            environment.remove(QLatin1String(name));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        environment.insert(QStringLiteral("PATH"), commands_.path() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("KWX_HOME"), kwxHome);
        environment.insert(QStringLiteral("KWX_BINARY"), binary);
        environment.insert(QStringLiteral("KWX_PG_PORT"), QString::number(port));
        homes_ << home;
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(workFolder);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setStandardInputFile(QProcess::nullDevice());
        process->setChildProcessModifier([] {
            ::setsid();
            // Ctrl+C reaches it, even when this test was started with SIGINT
            // ignored (as a shell's background job is).
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGQUIT, SIG_DFL);
        });
        process->start(QStringLiteral("bash"), {kRunScript});
        processes_.push_back(std::move(process));
        return *processes_.back();
    }

    // Reads the run's output into `output` until it holds `text` or the run
    // ended.
    static bool waitForOutput(QProcess &process, QString &output, const QString &text, int timeoutMs = 120000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!output.contains(text) && !deadline.hasExpired()) {
            if (!process.waitForReadyRead(100) && process.state() == QProcess::NotRunning)
                break;
            output += QString::fromLocal8Bit(process.readAll());
        }
        output += QString::fromLocal8Bit(process.readAll());
        return output.contains(text);
    }

    static bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 60000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
        return true;
    }

    // One value read by the service's login from the cluster of `home`, with
    // the port and password of its Installation.ini.
    static QString loginValue(const QString &home, const QString &statement)
    {
        const InstallationSettings settings(home);
        QProcess psql;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PGPASSWORD"), settings.databasePassword());
        environment.insert(QStringLiteral("PGCONNECT_TIMEOUT"), QStringLiteral("10"));
        psql.setProcessEnvironment(environment);
        psql.start(kPgBin + QStringLiteral("psql"),
                   {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                    QString::number(settings.databaseServer().port), QStringLiteral("-U"), QStringLiteral("kwx-02"),
                    QStringLiteral("-d"), QStringLiteral("db_KWX-02"), QStringLiteral("-AtqX"), QStringLiteral("-c"), statement});
        if (!psql.waitForFinished(30000) || psql.exitCode() != 0)
            return QString();
        return QString::fromUtf8(psql.readAllStandardOutput()).trimmed();
    }

    static QString serviceState(const QString &home)
    {
        return loginValue(home, QStringLiteral("SELECT \"Value\" FROM \"tb_SystemStatus\" WHERE \"Idx\" = 'Service'"));
    }

    static bool clusterAccepts(const QString &home)
    {
        QProcess ready;
        ready.start(kPgBin + QStringLiteral("pg_isready"),
                    {QStringLiteral("-q"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                     readFile(home + QStringLiteral("/pgport")).trimmed()});
        return ready.waitForFinished(30000) && ready.exitStatus() == QProcess::NormalExit && ready.exitCode() == 0;
    }

    static bool stopCluster(const QString &home)
    {
        const QString cluster = home + QStringLiteral("/pgdata");
        if (!QFile::exists(cluster + QStringLiteral("/postmaster.pid")))
            return true;
        // The README's command.
        QProcess stop;
        startAsClusterOwner(stop, kPgBin + QStringLiteral("pg_ctl"), {QStringLiteral("-D"), cluster, QStringLiteral("stop")});
        return stop.waitForFinished(60000) && stop.exitCode() == 0;
    }

private:
    QTemporaryDir parent_;
    QTemporaryDir commands_;
    QTemporaryDir runtime_;
    bool standInsWritten_ = false;
    std::vector<std::unique_ptr<QProcess>> processes_;
    QStringList homes_;
};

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
    ASSERT_TRUE(RunScriptWorld::waitForOutput(run, output, QStringLiteral("kwx02: running"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("kwx02: running, program folder %1; stop with Ctrl+C").arg(home)))
        << output.toStdString();
    ASSERT_TRUE(RunScriptWorld::waitUntil([&] { return RunScriptWorld::serviceState(home) == QLatin1String("1"); }))
        << output.toStdString();
    EXPECT_TRUE(QFile::exists(home + QStringLiteral("/ServerParts/apache/kwx02.conf")));
    EXPECT_EQ(QFileInfo(home + QStringLiteral("/Installation.ini")).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFile::Permissions());

    // Ctrl+C in the terminal: SIGINT to the whole process group. The
    // service stops in order; the cluster keeps running until it is stopped
    // as the README says.
    ::kill(-pid_t(run.processId()), SIGINT);
    ASSERT_TRUE(RunScriptWorld::waitForOutput(run, output, QStringLiteral("kwx02: stopped"), 60000)) << output.toStdString();
    ASSERT_TRUE(run.waitForFinished(30000));
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_EQ(RunScriptWorld::serviceState(home), QStringLiteral("0"));
    EXPECT_TRUE(RunScriptWorld::clusterAccepts(home));
    EXPECT_TRUE(RunScriptWorld::stopCluster(home));
    EXPECT_FALSE(QFile::exists(home + QStringLiteral("/pgdata/postmaster.pid")));
    EXPECT_EQ(readFile(world.commandLog()), QString()) << "no package or service command ran";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RunScriptFolders,
    ::testing::Values(FolderCase{"Relative", QStringLiteral("relhome"), QStringLiteral("."), QStringLiteral("relhome")},
                      FolderCase{"RelativeFromBelow", QStringLiteral("../up/kwx"), QStringLiteral("work"), QStringLiteral("up/kwx")},
                      FolderCase{"WithABlank", QStringLiteral("/kwx 02 home"), QStringLiteral("work"), QStringLiteral("kwx 02 home")},
                      FolderCase{"RelativeWithBlanksAndAQuote", QStringLiteral("my kwx/it's here"), QStringLiteral("."),
                                 QStringLiteral("my kwx/it's here")}),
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
        QProcess &run = world.start(home, world.parent(), home, unusedLocalPort());
        ASSERT_TRUE(run.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(run.readAll());
        EXPECT_EQ(run.exitCode(), 1) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("run.sh: the program folder %1 holds a character PostgreSQL's pg_ctl "
                                                   "cannot pass").arg(home)))
            << output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(home));
    }
    EXPECT_EQ(readFile(world.commandLog()), QString());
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
    ASSERT_TRUE(RunScriptWorld::waitUntil(
        [&] { return !QFile::exists(cluster + QStringLiteral("/postmaster.pid")) || RunScriptWorld::clusterAccepts(home); }));
    QProcess &second = world.start(home, world.parent(), home, port);
    QString output;
    ASSERT_TRUE(RunScriptWorld::waitForOutput(second, output, QStringLiteral("kwx02: running"))) << output.toStdString();
    ASSERT_TRUE(RunScriptWorld::waitUntil([&] { return RunScriptWorld::serviceState(home) == QLatin1String("1"); }))
        << output.toStdString();
    ::kill(pid_t(second.processId()), SIGTERM);  // as systemctl stop does
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(RunScriptWorld::stopCluster(home));
}

// A cluster whose settings are gone: the script says so and what to do, and
// writes nothing, starts no cluster and runs no service (no default port or
// password is tried).
TEST(RunScript, AClusterWithoutItsSettingsStopsTheScriptBeforeAnyServer)
{
    struct Case {
        const char *name;
        bool settings;
        bool portFile;
        const char *missing;
    };
    const Case cases[] = {
        {"no Installation.ini", false, true, "Installation.ini"},
        {"neither", false, false, "Installation.ini"},
        {"no pgport", true, false, "pgport"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunScriptWorld world;
        ASSERT_TRUE(world.isValid());
        const QString home = world.parent() + QStringLiteral("/kwx home");
        const QString cluster = home + QStringLiteral("/pgdata");
        ASSERT_TRUE(writeFile(cluster + QStringLiteral("/PG_VERSION"), "15\n"));
        ASSERT_TRUE(writeFile(cluster + QStringLiteral("/postgresql.conf"), "# the cluster's own\n"));
        const quint16 port = unusedLocalPort();
        if (c.portFile) {
            ASSERT_TRUE(writeFile(home + QStringLiteral("/pgport"), QByteArray::number(port) + "\n"));
        }
        if (c.settings) {
            ASSERT_TRUE(writeFile(home + QStringLiteral("/Installation.ini"),
                                  "[Database]\nHost=\"127.0.0.1\"\nPort=\"" + QByteArray::number(port) + "\"\n",
                                  QFile::ReadOwner | QFile::WriteOwner));
        }
        const QStringList homeBefore = listing(home);
        const QString clusterConfig = readFile(cluster + QStringLiteral("/postgresql.conf"));
        // The service's place: a stand-in that records that it ran.
        const QString serviceLog = world.parent() + QStringLiteral("/service.log");
        const QString service = world.parent() + QStringLiteral("/kwx02");
        ASSERT_TRUE(writeFile(service, "#!/bin/sh\necho \"kwx02 $*\" >> '" + QFile::encodeName(serviceLog) + "'\n",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QProcess &run = world.start(home, world.parent(), home, port, service);
        ASSERT_TRUE(run.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(run.readAll());
        EXPECT_EQ(run.exitCode(), 1) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("run.sh: %1 holds a PostgreSQL cluster, but %2/%3 is missing")
                                        .arg(cluster, home, QLatin1String(c.missing))))
            << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("pg_ctl -D '%1' stop").arg(cluster))) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("then move %1 away").arg(cluster))) << output.toStdString();
        EXPECT_EQ(listing(home), homeBefore) << "nothing written, the cluster not started";
        EXPECT_EQ(readFile(cluster + QStringLiteral("/postgresql.conf")), clusterConfig);
        EXPECT_EQ(readFile(serviceLog), QString()) << "the service did not run";
        EXPECT_EQ(readFile(world.commandLog()), QString());
        EXPECT_EQ(c.settings, QFile::exists(home + QStringLiteral("/Installation.ini"))) << "no settings made up";
    }
}

} // namespace
} // namespace kwx::test
