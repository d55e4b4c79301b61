// What the driver's own logs keep of the program's connections when the
// machine's driver entry turns them on: Debug=1 (a documented option for
// debugging, which writes every connection string, passwords included) and
// Debian's CommLog=1, with a driver manager trace as well. The program sets
// up a driver configuration of its own before its first connection: no log
// is written, neither in /tmp nor in the entry's LogDir.
#include "database/DriverConfiguration.h"
#include "support/DriverLogs.h"
#include "support/PgFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace kwx {
namespace {

using test::driverLogsOf;
using test::PgFixture;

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
            const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
            probe.start(QStringLiteral(KWX_DRIVER_LOG_PROBE),
                        {own, pg.server().host, QString::number(pg.server().port)});
            ASSERT_TRUE(probe.waitForStarted(10000));
            const qint64 pid = probe.processId();
            probe.write((pg.rolePassword() + QLatin1Char('\n')).toUtf8());
            probe.closeWriteChannel();
            ASSERT_TRUE(probe.waitForFinished(60000));
            ASSERT_EQ(probe.exitCode(), 0) << probe.readAll().toStdString();

            const QStringList logs = driverLogsOf(QStringLiteral("/tmp"), pid, started);
            EXPECT_EQ(logs, QStringList());
            for (const QString &log : logs)
                QFile::remove(log);
            EXPECT_EQ(QDir(logFolder).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
            // The program's own list, in a folder of its user only.
            struct stat status {};
            ASSERT_EQ(::stat(QFile::encodeName(own).constData(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0700u);
            QFile ownList(own + QStringLiteral("/odbcinst.ini"));
            ASSERT_TRUE(ownList.open(QIODevice::ReadOnly));
            const QByteArray text = ownList.readAll();
            EXPECT_TRUE(text.contains("Debug=0\n") && text.contains("CommLog=0\n")) << text.toStdString();
            EXPECT_TRUE(text.startsWith("[ODBC]\nTrace=No\n")) << text.toStdString();
            for (const QString &stale : QDir(logFolder).entryList(QDir::Files))
                QFile::remove(QDir(logFolder).filePath(stale));
        }
    }
}

// A list already in the folder that is not the program's (edited by its
// user, or the copy of the machine's list that scripts/run.sh once kept
// there) is moved aside whole, never replaced unseen; the program's own
// list is then left alone at later starts.
TEST(DriverLogTest, AListThatDiffersIsKeptAsASavedCopy)
{
    QTemporaryDir machine;
    ASSERT_TRUE(machine.isValid());
    const QString own = machine.filePath(QStringLiteral("odbc"));
    ASSERT_TRUE(QDir().mkpath(own));
    const QByteArray users = "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\nDebug=1\n# mine\n";
    {
        QFile list(own + QStringLiteral("/odbcinst.ini"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(users);
    }
    QString error;
    QString saved;
    ASSERT_TRUE(useOwnDriverConfiguration(own, &error, &saved)) << error.toStdString();
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_TRUE(saved.startsWith(own + QStringLiteral("/odbcinst.ini.saved-"))) << saved.toStdString();
    QFile kept(saved);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), users);
    QFile list(own + QStringLiteral("/odbcinst.ini"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QByteArray text = list.readAll();
    EXPECT_TRUE(text.contains("Debug=0\n") && text.contains("CommLog=0\n")) << text.toStdString();
    list.close();

    // The next start finds its own list: nothing more is moved.
    ASSERT_TRUE(useOwnDriverConfiguration(own, &error, &saved)) << error.toStdString();
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(QDir(own).entryList(QDir::Files).size(), 2);
}

// A user's own ~/.odbcinst.ini turns the driver manager's trace on (it is
// read whatever ODBCSYSINI names): the program's own list turns it off, so
// that no trace of the statements, which hold the login's SQL and its
// values, is written.
TEST(DriverLogTest, AUsersOwnTraceSettingWritesNoTrace)
{
    PgFixture &pg = PgFixture::instance();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString trace = home.filePath(QStringLiteral("sql.log"));
    {
        QFile users(home.filePath(QStringLiteral(".odbcinst.ini")));
        ASSERT_TRUE(users.open(QIODevice::WriteOnly));
        users.write(QStringLiteral("[ODBC]\nTrace=Yes\nTraceFile=%1\n").arg(trace).toUtf8());
    }
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral(KWX_DRIVER_LOG_PROBE),
                {home.filePath(QStringLiteral("own")), pg.server().host, QString::number(pg.server().port)});
    ASSERT_TRUE(probe.waitForStarted(10000));
    probe.write((pg.rolePassword() + QLatin1Char('\n')).toUtf8());
    probe.closeWriteChannel();
    ASSERT_TRUE(probe.waitForFinished(60000));
    ASSERT_EQ(probe.exitCode(), 0) << probe.readAll().toStdString();
    EXPECT_FALSE(QFile::exists(trace));
}

// The list an earlier version of the program wrote (its entry without the
// trace switch) is its own: replaced without a saved copy.
TEST(DriverLogTest, TheListOfAnEarlierVersionIsReplacedWithoutACopy)
{
    QTemporaryDir machine;
    ASSERT_TRUE(machine.isValid());
    const QString own = machine.filePath(QStringLiteral("odbc"));
    ASSERT_TRUE(QDir().mkpath(own));
    {
        QFile list(own + QStringLiteral("/odbcinst.ini"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("[PostgreSQL Unicode]\n"
                   "Description=PostgreSQL ODBC driver (Unicode), the program's own entry\n"
                   "Driver=psqlodbcw.so\n"
                   "Debug=0\n"
                   "CommLog=0\n");
    }
    const QByteArray before = qgetenv("ODBCSYSINI");
    QString error;
    QString saved;
    const bool used = useOwnDriverConfiguration(own, &error, &saved);
    qputenv("ODBCSYSINI", before);
    ASSERT_TRUE(used) << error.toStdString();
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(QDir(own).entryList(QDir::Files), QStringList{QStringLiteral("odbcinst.ini")});
    QFile list(own + QStringLiteral("/odbcinst.ini"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_TRUE(list.readAll().startsWith("[ODBC]\nTrace=No\n"));
}

// The first start on a program folder not made yet (kwx02 --home NEW): the
// folder is made with the list in it, so that its connections open.
TEST(DriverLogTest, AProgramFolderNotMadeYetGetsTheListAtTheFirstStart)
{
    QTemporaryDir machine;
    ASSERT_TRUE(machine.isValid());
    const QString own = machine.filePath(QStringLiteral("new/home/odbc"));
    const QByteArray before = qgetenv("ODBCSYSINI");
    QString error;
    const bool used = useOwnDriverConfiguration(own, &error);
    qputenv("ODBCSYSINI", before); // this process's connections keep their list
    ASSERT_TRUE(used) << error.toStdString();
    QFile list(own + QStringLiteral("/odbcinst.ini"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_TRUE(list.readAll().contains("CommLog=0\n"));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(own).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// A folder of the list that is not this user's own (a link planted in its
// place, a file, a folder another user owns and could write into) is
// refused: the list is not written, and the environment keeps the list in
// use before.
TEST(DriverLogTest, AFolderThatIsNotThisUsersOwnIsRefused)
{
    QTemporaryDir machine;
    ASSERT_TRUE(machine.isValid());
    const QString target = machine.filePath(QStringLiteral("target"));
    ASSERT_TRUE(QDir().mkpath(target));
    const QString link = machine.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(target, link));
    const QString file = machine.filePath(QStringLiteral("file"));
    {
        QFile made(file);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    QStringList folders{link, file};
    const QString foreign = machine.filePath(QStringLiteral("foreign"));
    if (::geteuid() == 0) {
        ASSERT_TRUE(QDir().mkpath(foreign));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        folders.append(foreign);
    }
    const QByteArray before = qgetenv("ODBCSYSINI");
    for (const QString &folder : std::as_const(folders)) {
        SCOPED_TRACE(folder.toStdString());
        QString error;
        EXPECT_FALSE(useOwnDriverConfiguration(folder, &error));
        EXPECT_EQ(error, folder + QStringLiteral(" is not a folder of this user"));
        EXPECT_EQ(qgetenv("ODBCSYSINI"), before);
    }
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    if (::geteuid() == 0) {
        EXPECT_EQ(QDir(foreign).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
}

} // namespace
} // namespace kwx
