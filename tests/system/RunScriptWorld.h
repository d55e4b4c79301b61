#pragma once
// The world of the tests of scripts/run.sh: temporary folders, stand-ins for
// the machine's package and service commands, and the runs of the script,
// each in a process group of its own as a terminal starts it. Whatever a run
// left running (the script, the service, a cluster) is stopped at the end.
#include "common/IniFile.h"
#include "database/InstallationSettings.h"
#include "support/CommandStandIns.h"
#include "support/SmtpFixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kwx::test {

inline const QString kRunScript = QStringLiteral(KWX_SOURCE_DIR "/scripts/run.sh");
inline const QString kServiceBinary = QStringLiteral(KWX_SERVICE_BINARY);
inline const QString kPgBin = QStringLiteral("/usr/lib/postgresql/15/bin/");
inline const QStringList kMachineCommands = {QStringLiteral("apt-get"),   QStringLiteral("apt"),
                                             QStringLiteral("sudo"),      QStringLiteral("systemctl"),
                                             QStringLiteral("service"),   QStringLiteral("pg_ctlcluster")};

inline bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

inline QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every file and folder below `folder`, by relative path.
inline QStringList listing(const QString &folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(folder).relativeFilePath(it.next());
    names.sort();
    return names;
}

inline bool runsAsRoot()
{
    return ::geteuid() == 0;
}

// The mode bits of a path (the link itself for a link), -1 when it is not
// there.
inline int modeOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

inline uid_t ownerOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_uid : uid_t(-1);
}

inline uid_t userId(const char *name)
{
    const passwd *entry = ::getpwnam(name);
    return entry ? entry->pw_uid : uid_t(-1);
}

// The user the cluster runs as: postgres for root, else the user itself.
inline QString clusterUser()
{
    if (runsAsRoot())
        return QStringLiteral("postgres");
    const passwd *entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

inline bool changeOwner(const QString &path, const char *user)
{
    const passwd *entry = ::getpwnam(user);
    return entry && ::lchown(QFile::encodeName(path).constData(), entry->pw_uid, entry->pw_gid) == 0;
}

inline bool changeMode(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// What a finished process said and how it ended.
struct Finished {
    int exitCode = -1;
    QString output;
};

// Runs `program` (as `user` through runuser when given, which needs root) to
// its end, with the given environment, from "/".
inline Finished runProgram(const QString &program, const QStringList &arguments, const QString &user = QString(),
                           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                           int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setWorkingDirectory(QStringLiteral("/"));
    if (user.isEmpty())
        process.start(program, arguments);
    else
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), user, QStringLiteral("--"), program} + arguments);
    Finished finished;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
    finished.output = QString::fromLocal8Bit(process.readAll());
    finished.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return finished;
}

// A command line as the script prints it, run by bash.
inline Finished runCommandLine(const QString &line)
{
    return runProgram(QStringLiteral("bash"), {QStringLiteral("-c"), line});
}

// The first line of `output` that starts (after blanks) with `start`,
// trimmed; empty when there is none.
inline QString lineStartingWith(const QString &output, const QString &start)
{
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(start))
            return line.trimmed();
    }
    return QString();
}

// The command that stops the cluster, as the script printed it in `output`
// (as root through runuser, from "/"); empty when it printed none.
inline QString printedStopCommand(const QString &output)
{
    return lineStartingWith(output, runsAsRoot() ? QStringLiteral("(cd / && runuser -u postgres -- ")
                                                 : kPgBin + QStringLiteral("pg_ctl"));
}

// The value of a key of the program folder's Installation.ini, read as the
// service reads it; "#NULL" when it is not there.
inline QString installationValue(const QString &home, const QString &section, const QString &key)
{
    QString value;
    toGETIniFile(section, key, value, home + QStringLiteral("/Installation.ini"), 1024);
    return value;
}

inline quint16 installationPort(const QString &home)
{
    return quint16(installationValue(home, QStringLiteral("Database"), QStringLiteral("Port")).toUInt());
}

// The port in the cluster's own configuration, written by the script.
inline quint16 clusterConfigPort(const QString &home)
{
    static const QRegularExpression portLine(QStringLiteral("^port = (\\d+)$"), QRegularExpression::MultilineOption);
    QFile file(home + QStringLiteral("/pgdata/kwx02-run.conf"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpressionMatch match = portLine.match(QString::fromUtf8(file.readAll()));
    return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
}

// psql as `role` over TCP on the cluster of `home` (its Installation.ini's
// port), in `database`, with `password` or, when it is null, none (-w: no
// prompt). Runs as `user` when given.
inline Finished psqlOverTcp(const QString &home, const QString &role, const QString &password, const QString &statement,
                            const QString &user = QString(), const QString &database = QStringLiteral("postgres"))
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"PGPASSWORD", "PGPASSFILE", "PGSERVICE", "PGHOST", "PGPORT", "PGUSER"})
        environment.remove(QLatin1String(name));
    if (!password.isNull())
        environment.insert(QStringLiteral("PGPASSWORD"), password);
    environment.insert(QStringLiteral("PGCONNECT_TIMEOUT"), QStringLiteral("10"));
    return runProgram(kPgBin + QStringLiteral("psql"),
                      {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(installationPort(home)),
                       QStringLiteral("-U"), role, QStringLiteral("-d"), database, QStringLiteral("-w"),
                       QStringLiteral("-AtqX"), QStringLiteral("-c"), statement},
                      user, environment);
}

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
    // The folder of the stand-ins, first on every run's PATH.
    QString commands() const { return commands_.path(); }
    QString commandLog() const { return runtime_.filePath(QStringLiteral("machine-commands.log")); }
    // A program and its arguments that every later run is started through
    // (`launcher... bash scripts/run.sh`), such as a tracer.
    void setLauncher(const QStringList &launcher) { launcher_ = launcher; }
    // The run.sh that later runs start: that of another checkout (a moved
    // copy) instead of this tree's.
    void setScript(const QString &script) { script_ = script; }

    // Starts `bash scripts/run.sh` in `workFolder` with KWX_HOME=`kwxHome`,
    // in a process group of its own (as a terminal runs it); `home` is the
    // program folder it is to use. No KWX_BINARY when `binary` is empty, no
    // KWX_PG_PORT when `port` is 0; `extra` is added to the environment.
    QProcess &start(const QString &kwxHome, const QString &workFolder, const QString &home, quint16 port,
                    const QString &binary = kServiceBinary, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "KWX_SUPERUSER_PASSWORD", "KWX_BUILD_DIR", "KWX_SYSTEM_ROOT",
                                 "ODBCSYSINI", "KWX_BINARY", "KWX_PG_PORT", "KWX_PG_BIN", "KWX_BUILD_JOBS", "PGPASSWORD"})
            environment.remove(QLatin1String(name));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        environment.insert(QStringLiteral("PATH"), commands_.path() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("KWX_HOME"), kwxHome);
        if (!binary.isEmpty())
            environment.insert(QStringLiteral("KWX_BINARY"), binary);
        if (port != 0)
            environment.insert(QStringLiteral("KWX_PG_PORT"), QString::number(port));
        environment.insert(extra);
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
        const QStringList command = launcher_ + QStringList{QStringLiteral("bash"), script_};
        process->start(command.first(), command.mid(1));
        processes_.push_back(std::move(process));
        return *processes_.back();
    }

    // A run on `home` (absolute) to its end.
    Finished runToEnd(const QString &home, quint16 port, const QString &binary = kServiceBinary,
                      const QProcessEnvironment &extra = {})
    {
        QProcess &run = start(home, parent(), home, port, binary, extra);
        Finished finished;
        if (!run.waitForFinished(180000))
            ::kill(-pid_t(run.processId()), SIGKILL);
        run.waitForFinished(10000);
        finished.output = QString::fromLocal8Bit(run.readAll());
        finished.exitCode = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
        return finished;
    }

    // A run on `home` that reaches the running service and is stopped with
    // Ctrl+C (the cluster keeps running); false when it does not get there,
    // with what it said in `output`.
    bool runServiceOnce(const QString &home, quint16 port, QString &output)
    {
        QProcess &run = start(home, parent(), home, port);
        output.clear();
        return reachesRunning(run, output, home) && stopWithCtrlC(run, output);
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

    // The run has started the service and the service is running.
    static bool reachesRunning(QProcess &run, QString &output, const QString &home)
    {
        return waitForOutput(run, output, QStringLiteral("kwx02: running"))
               && waitUntil([&] { return serviceState(home) == QLatin1String("1"); });
    }

    // Ctrl+C in the terminal: SIGINT to the whole process group; the run
    // ends once the service has stopped.
    static bool stopWithCtrlC(QProcess &run, QString &output)
    {
        ::kill(-pid_t(run.processId()), SIGINT);
        const bool stopped = waitForOutput(run, output, QStringLiteral("kwx02: stopped"), 60000) && run.waitForFinished(30000);
        output += QString::fromLocal8Bit(run.readAll());
        return stopped && run.exitStatus() == QProcess::NormalExit;
    }

    // One value read by the service's login from the cluster of `home`, with
    // the port and password of its Installation.ini.
    static QString loginValue(const QString &home, const QString &statement)
    {
        const Finished psql = psqlOverTcp(home, QStringLiteral("kwx-02"), InstallationSettings(home).databasePassword(), statement,
                                          QString(), QStringLiteral("db_KWX-02"));
        return psql.exitCode == 0 ? psql.output.trimmed() : QString();
    }

    static QString serviceState(const QString &home)
    {
        return loginValue(home, QStringLiteral("SELECT \"Value\" FROM \"tb_SystemStatus\" WHERE \"Idx\" = 'Service'"));
    }

    // The superuser password of Installation.ini opens the cluster.
    static bool superuserOpens(const QString &home)
    {
        const Finished psql = psqlOverTcp(home, QStringLiteral("postgres"), InstallationSettings(home).superuserPassword(),
                                          QStringLiteral("SELECT 1"));
        return psql.exitCode == 0 && psql.output.trimmed() == QLatin1String("1");
    }

    // The cluster answers on the port of Installation.ini.
    static bool clusterAccepts(const QString &home)
    {
        return runProgram(kPgBin + QStringLiteral("pg_isready"),
                          {QStringLiteral("-q"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                           QString::number(installationPort(home))},
                          QString(), QProcessEnvironment::systemEnvironment(), 30000)
                   .exitCode
               == 0;
    }

    static bool clusterRuns(const QString &home)
    {
        return QFile::exists(home + QStringLiteral("/pgdata/postmaster.pid"));
    }

    static bool stopCluster(const QString &home)
    {
        if (!clusterRuns(home))
            return true;
        const QString user = runsAsRoot() ? QStringLiteral("postgres") : QString();
        return runProgram(kPgBin + QStringLiteral("pg_ctl"), {QStringLiteral("-D"), home + QStringLiteral("/pgdata"), QStringLiteral("stop")},
                          user)
                   .exitCode
               == 0;
    }

private:
    QTemporaryDir parent_;
    QTemporaryDir commands_;
    QTemporaryDir runtime_;
    bool standInsWritten_ = false;
    std::vector<std::unique_ptr<QProcess>> processes_;
    QStringList homes_;
    QStringList launcher_;
    QString script_ = kRunScript;
};

} // namespace kwx::test
