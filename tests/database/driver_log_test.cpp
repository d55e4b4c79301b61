// What the driver's own log keeps of the program's connections when the
// machine's driver entry turns it on (Debian's psqlODBC entry has
// CommLog=1). The connection string carries CommLog=0 and Debug=0, so no
// connection logs its session: no statement, no bound value, no connection
// string. What the string cannot reach is the entry's own setting, which
// the driver applies while no connection is open: when a process's last
// connection closes it writes one "PQfinish: <address>" line into
// psqlodbc_<program>_<user><pid>.log (in LogDir, else /tmp). That line is
// all such a file may hold.
#include "support/PgFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::PgFixture;

// The driver's files of process `pid` in `folder` (psqlodbc_* for CommLog,
// mylog_* for Debug): their lines, keyed by path. The files are removed.
QMap<QString, QStringList> takeDriverLogs(const QString &folder, qint64 pid)
{
    QMap<QString, QStringList> found;
    const QString ending = QString::number(pid) + QStringLiteral(".log");
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("psqlodbc_*"), QStringLiteral("mylog_*")}, QDir::Files)) {
        if (!name.endsWith(ending))
            continue;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        found.insert(file.fileName(), QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
        file.remove();
    }
    return found;
}

TEST(DriverLogTest, UnderAnEntryWithCommLogOnConnectionsLogNoSession)
{
    PgFixture &pg = PgFixture::instance();
    QTemporaryDir odbc;
    ASSERT_TRUE(odbc.isValid());
    const QString logFolder = odbc.filePath(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkpath(logFolder));
    const QRegularExpression closingLine(QStringLiteral("^PQfinish: 0x[0-9a-f]+$"));

    // Debian's entry as it stands, with a LogDir and without, as the only
    // driver list of the probe process.
    for (const bool withLogDir : {true, false}) {
        SCOPED_TRACE(withLogDir ? "LogDir" : "/tmp");
        QFile list(odbc.filePath(QStringLiteral("odbcinst.ini")));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        list.write("[PostgreSQL Unicode]\n"
                   "Description=PostgreSQL ODBC driver (Unicode version)\n"
                   "Driver=psqlodbcw.so\n"
                   "Setup=libodbcpsqlS.so\n"
                   "Debug=0\n"
                   "CommLog=1\n"
                   "UsageCount=1\n");
        if (withLogDir)
            list.write(QStringLiteral("LogDir=%1\n").arg(logFolder).toUtf8());
        list.close();

        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ODBCSYSINI"), odbc.path());
        probe.setProcessEnvironment(environment);
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral(KWX_DRIVER_LOG_PROBE), {pg.server().host, QString::number(pg.server().port)});
        ASSERT_TRUE(probe.waitForStarted(10000));
        const qint64 pid = probe.processId();
        probe.write((pg.rolePassword() + QLatin1Char('\n')).toUtf8());
        probe.closeWriteChannel();
        ASSERT_TRUE(probe.waitForFinished(60000));
        ASSERT_EQ(probe.exitCode(), 0) << probe.readAll().toStdString();

        QMap<QString, QStringList> logs = takeDriverLogs(QStringLiteral("/tmp"), pid);
        logs.insert(takeDriverLogs(logFolder, pid));
        for (auto log = logs.cbegin(); log != logs.cend(); ++log) {
            EXPECT_TRUE(log.key().contains(QStringLiteral("/psqlodbc_"))) << log.key().toStdString();
            for (const QString &line : log.value())
                EXPECT_TRUE(closingLine.match(line).hasMatch()) << log.key().toStdString() << ": " << line.toStdString();
        }
    }
}

} // namespace
} // namespace kwx
