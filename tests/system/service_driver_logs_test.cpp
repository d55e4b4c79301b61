// The machine's psqlODBC entry with every log on (Debug=1, which writes
// every connection string, CommLog=1, Debian's default, and a driver
// manager trace), named to the program the way a machine does, through the
// environment it inherits. After `kwx02 --create-database` and a run of the
// service no driver log exists and no file holds a password.
#include "support/DriverLogs.h"
#include "system/SystemWorld.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

namespace kwx::test {
namespace {

// Files below `folder` (only its own level unless `recursive`) changed
// since `since` that hold one of `secrets`.
QStringList filesHolding(const QString &folder, const QStringList &secrets, const QDateTime &since, bool recursive)
{
    QStringList found;
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System,
                         recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QFileInfo info(path);
        if (!info.isFile() || info.isSymLink() || info.lastModified() < since || info.size() > 64 * 1024 * 1024)
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        for (const QString &secret : secrets)
            if (bytes.contains(secret.toUtf8()))
                found.append(path);
    }
    return found;
}

TEST(ServiceDriverLogsTest, UnderAMachineEntryWithEveryLogOnNoDriverLogAndNoPasswordIsWritten)
{
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
    QTemporaryDir machine;
    ASSERT_TRUE(machine.isValid());
    QFile entry(machine.filePath(QStringLiteral("odbcinst.ini")));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(QStringLiteral("[ODBC]\nTrace=Yes\nTraceFile=%1/odbc-trace.log\n\n"
                               "[PostgreSQL Unicode]\nDescription=PostgreSQL ODBC driver (Unicode version)\n"
                               "Driver=psqlodbcw.so\nSetup=libodbcpsqlS.so\nDebug=1\nCommLog=1\nUsageCount=1\n")
                    .arg(machine.path())
                    .toUtf8());
    entry.close();

    SystemWorld::Options options;
    options.environment.insert(QStringLiteral("ODBCSYSINI"), machine.path());
    options.unsetEnvironment.append(QStringLiteral("ODBCINSTINI"));
    SystemWorld world(options);
    ASSERT_EQ(world.setupError(), QString());

    // The creation, as scripts/run.sh runs it before every start.
    QProcess creation;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ODBCSYSINI"), machine.path());
    environment.remove(QStringLiteral("ODBCINSTINI"));
    environment.insert(QStringLiteral("KWX_SUPERUSER_PASSWORD"), world.database().superuserPassword());
    creation.setProcessEnvironment(environment);
    creation.setProcessChannelMode(QProcess::MergedChannels);
    creation.setWorkingDirectory(world.workFolder());
    creation.start(QStringLiteral(KWX_SERVICE_BINARY), {QStringLiteral("--home"), world.home(), QStringLiteral("--create-database")});
    ASSERT_TRUE(creation.waitForStarted());
    const qint64 creationPid = creation.processId();
    ASSERT_TRUE(creation.waitForFinished(120000));
    EXPECT_EQ(creation.exitCode(), 0) << creation.readAll().toStdString();

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    const qint64 servicePid = world.servicePid();
    world.signalService(SIGTERM);
    ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.serviceExitCode(), 0);

    for (const qint64 pid : {creationPid, servicePid}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(driverLogsOf(QStringLiteral("/tmp"), pid, start), QStringList());
    }
    EXPECT_EQ(QDir(machine.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("odbcinst.ini")});
    const QStringList secrets{world.database().rolePassword(), world.database().superuserPassword()};
    EXPECT_EQ(filesHolding(QStringLiteral("/tmp"), secrets, start, false), QStringList());
    EXPECT_EQ(filesHolding(machine.path(), secrets, start, true), QStringList());
    // Installation.ini holds the login's password by design, and only that.
    QStringList inHome = filesHolding(world.home(), secrets, start, true);
    inHome.removeAll(world.home() + QStringLiteral("/Installation.ini"));
    EXPECT_EQ(inHome, QStringList());
    EXPECT_EQ(filesHolding(world.workFolder(), secrets, start, true), QStringList());
}

} // namespace
} // namespace kwx::test
