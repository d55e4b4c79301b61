// What the driver's own logs keep of the program's connections when the
// machine's driver entry turns them on: Debug=1 (a documented option for
// debugging, which writes every connection string, passwords included) and
// Debian's CommLog=1, with a driver manager trace as well. The program sets
// up a driver configuration of its own before its first connection: no log
// is written, neither in /tmp nor in the entry's LogDir.
#include "support/PgFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kwx {
namespace {

using test::PgFixture;

// The driver's files of process `pid` in `folder` (psqlodbc_* for CommLog,
// mylog_* for Debug). The files are removed.
QStringList takeDriverLogs(const QString &folder, qint64 pid)
{
    QStringList found;
    // psqlodbc_<program>_<user><pid>.log, mylog_<program>_<user><pid>.log
    const QRegularExpression ofPid(QStringLiteral("^(psqlodbc|mylog)_.*\\D%1\\.log$").arg(pid));
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("psqlodbc_*"), QStringLiteral("mylog_*")}, QDir::Files)) {
        if (!ofPid.match(name).hasMatch())
            continue;
        found.append(dir.filePath(name));
        QFile::remove(dir.filePath(name));
    }
    return found;
}

TEST(DriverLogTest, UnderAnEntryWithEveryLogOnTheProgramsConnectionsLogNothing)
{
    PgFixture &pg = PgFixture::instance();
    QTemporaryDir machine;
    ASSERT_TRUE(machine.isValid());
    const QString logFolder = machine.filePath(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkpath(logFolder));

    // The machine's driver list, named the two ways an environment can name
    // it, with a LogDir and without.
    for (const bool withLogDir : {true, false}) {
        for (const bool byFileName : {false, true}) {
            SCOPED_TRACE(std::string(withLogDir ? "LogDir" : "/tmp") + (byFileName ? ", ODBCINSTINI" : ", ODBCSYSINI"));
            QFile list(machine.filePath(QStringLiteral("machine-odbcinst.ini")));
            ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
            list.write("[ODBC]\n"
                       "Trace=Yes\n");
            list.write(QStringLiteral("TraceFile=%1/trace.log\n\n").arg(logFolder).toUtf8());
            list.write("[PostgreSQL Unicode]\n"
                       "Description=PostgreSQL ODBC driver (Unicode version)\n"
                       "Driver=psqlodbcw.so\n"
                       "Debug=1\n"
                       "CommLog=1\n");
            if (withLogDir)
                list.write(QStringLiteral("LogDir=%1\n").arg(logFolder).toUtf8());
            list.close();
            QFile::remove(machine.filePath(QStringLiteral("odbcinst.ini")));
            ASSERT_TRUE(QFile::copy(list.fileName(), machine.filePath(QStringLiteral("odbcinst.ini"))));

            QProcess probe;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("ODBCSYSINI"), machine.path());
            if (byFileName)
                environment.insert(QStringLiteral("ODBCINSTINI"), QStringLiteral("machine-odbcinst.ini"));
            else
                environment.remove(QStringLiteral("ODBCINSTINI"));
            probe.setProcessEnvironment(environment);
            probe.setProcessChannelMode(QProcess::MergedChannels);
            const QString own = machine.filePath(QStringLiteral("own"));
            probe.start(QStringLiteral(KWX_DRIVER_LOG_PROBE),
                        {own, pg.server().host, QString::number(pg.server().port)});
            ASSERT_TRUE(probe.waitForStarted(10000));
            const qint64 pid = probe.processId();
            probe.write((pg.rolePassword() + QLatin1Char('\n')).toUtf8());
            probe.closeWriteChannel();
            ASSERT_TRUE(probe.waitForFinished(60000));
            ASSERT_EQ(probe.exitCode(), 0) << probe.readAll().toStdString();

            EXPECT_EQ(takeDriverLogs(QStringLiteral("/tmp"), pid), QStringList());
            EXPECT_EQ(QDir(logFolder).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
            // The program's own list, in a folder of its user only.
            struct stat status {};
            ASSERT_EQ(::stat(QFile::encodeName(own).constData(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0700u);
            QFile ownList(own + QStringLiteral("/odbcinst.ini"));
            ASSERT_TRUE(ownList.open(QIODevice::ReadOnly));
            const QByteArray text = ownList.readAll();
            EXPECT_TRUE(text.contains("Debug=0\n") && text.contains("CommLog=0\n")) << text.toStdString();
            EXPECT_FALSE(text.contains("Trace"));
            for (const QString &stale : QDir(logFolder).entryList(QDir::Files))
                QFile::remove(QDir(logFolder).filePath(stale));
        }
    }
}

} // namespace
} // namespace kwx
