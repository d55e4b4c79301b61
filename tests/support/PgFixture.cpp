/*
 * Runs a throwaway PostgreSQL cluster in a temporary folder, shared by the tests of one process.
 * The constructor creates the cluster, starts a watchdog, then the server, and last creates the
 * product database. Statements go through two named Qt connections, one for the role and one for
 * the superuser, which are opened on first use and kept. running_ records whether the server was
 * started and decides what the stop and start methods do. Errors during construction abort the
 * process, while failures in the later helpers mainly mark the current test as failed.
 */
#include "support/PgFixture.h"

#include "common/DateTimeText.h"
#include "common/ProgramFolder.h"
#include "database/DriverConfiguration.h"
#include "database/U_Database.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QVariant>

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>

namespace kwx::test {
namespace {

const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin/");
// The shipped default password digest.
const QString kShippedDigest = QStringLiteral("0B1D2E3F4A5B6C7D8E9F0A1B2C3D4E5F");

// abort skips the atexit handler, so shutdown does not run; once the watchdog is started, it does
// the clean-up.
[[noreturn]] void fatal(const QString &message)
{
    std::fprintf(stderr, "PgFixture: %s\n", message.toLocal8Bit().constData());
    std::abort();
}

// The alphabet leaves out look-alikes such as l, I, O, 0 and 1. sizeof counts the closing NUL, so
// the last valid index is sizeof - 2: for "abc" that is 4 - 2 = 2.
QString randomText(int length)
{
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    std::uniform_int_distribution<int> pick(0, int(sizeof(alphabet)) - 2);
    QString text;
    for (int i = 0; i < length; ++i)
        text.append(QLatin1Char(alphabet[pick(device)]));
    return text;
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// PostgreSQL's server programs refuse to run as root. Under root they run as postgres, which must
// therefore own the paths it writes or reads; otherwise the current user owns them already.
void giveToPostgres(const QString &path)
{
    if (!runningAsRoot())
        return;
    const passwd *user = ::getpwnam("postgres");
    if (!user)
        fatal(QStringLiteral("no postgres user"));
    if (::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) != 0)
        fatal(QStringLiteral("chown failed for ") + path);
}

// Runs a server program as the postgres user; its output goes to `log`.
bool runAsPostgres(const QString &program, const QStringList &arguments, const QString &log)
{
    QProcess process;
    process.setStandardOutputFile(log, QIODevice::Append);
    process.setStandardErrorFile(log, QIODevice::Append);
    if (runningAsRoot())
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + arguments);
    else
        process.start(program, arguments);
    // This limit is longer than the 60 seconds pg_ctl is given, so pg_ctl can report its own
    // timeout first. A program that cannot be started ends here with false as well.
    if (!process.waitForFinished(120000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Port 0 lets the system choose. The probe closes on return, so the port is free at that moment
// but not reserved.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
        fatal(QStringLiteral("no free port"));
    return probe.serverPort();
}

const QString kRoleConnection = QStringLiteral("kwx_fixture_role");
const QString kSuperConnection = QStringLiteral("kwx_fixture_super");

// Runs a statement on an already registered connection and hands back the live query, so that the
// caller can read rows or the affected count. Check ok first. The query is forward-only: its rows
// can be read once, in order.
QSqlQuery runOn(const QString &connectionName, const QString &statement, const QStringList &values, bool *ok,
                bool reportFailure = true)
{
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    query.setForwardOnly(true);
    bool done = false;
    if (values.isEmpty()) {
        done = query.exec(statement);
    } else if (query.prepare(statement)) {
        // Qt would bind a null QString as SQL NULL, so a non-null string takes its place.
        for (const QString &value : values)
            query.addBindValue(value.isNull() ? QStringLiteral("") : value);
        done = query.exec();
    }
    if (!done && reportFailure)
        ADD_FAILURE() << "statement failed: " << statement.toStdString() << ": "
                      << query.lastError().text().toStdString();
    *ok = done;
    return query;
}

// An open connection is kept as it is, even when other parameters are passed; close it first to
// make new ones count. One that is registered but closed is removed and built again.
void openNamed(const QString &name, const ConnectionParameters &parameters)
{
    if (QSqlDatabase::contains(name) && QSqlDatabase::database(name, false).isOpen())
        return;
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
    database.setDatabaseName(toBuildConnectionString(parameters));
    if (!database.open())
        ADD_FAILURE() << "fixture connection failed: " << database.lastError().text().toStdString();
}

void closeNamed(const QString &name)
{
    if (!QSqlDatabase::contains(name))
        return;
    {
        // The handle has to go out of scope before removeDatabase, or Qt warns that the connection
        // is still in use.
        QSqlDatabase database = QSqlDatabase::database(name, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

void stopSharedCluster();

PgFixture &PgFixture::instance()
{
    // Built once, on first use, and never deleted. The exit handler is registered after
    // construction has succeeded and does the clean-up that a destructor would otherwise do.
    static PgFixture *fixture = [] {
        auto *made = new PgFixture();
        std::atexit(stopSharedCluster);
        return made;
    }();
    return *fixture;
}

void stopSharedCluster()
{
    PgFixture::instance().shutdown();
}

PgFixture::PgFixture()
{
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/kwx-pg-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        fatal(QStringLiteral("mkdtemp failed"));
    // mkdtemp has written the final name over the X's in pattern. It creates the folder with mode
    // 0700; 0755 lets the postgres user reach the data and socket folders inside.
    base_ = QFile::decodeName(pattern);
    ::chmod(pattern.constData(), 0755);
    dataFolder_ = base_ + QStringLiteral("/data");
    socketFolder_ = base_ + QStringLiteral("/socket");

    // The program's own driver list, as the program sets it up before its
    // first connection: the driver's logs stay off whatever the machine's
    // entry says.
    QString driverError;
    if (!useOwnDriverConfiguration(base_ + QStringLiteral("/odbc"), &driverError))
        fatal(driverError);

    superuserPassword_ = randomText(20);
    // Apostrophe, backslash, semicolon, braces, equals sign, blank and a
    // question mark: the role literal and the connection string must cope.
    rolePassword_ = QStringLiteral("k'w\\x;{0}=2 ?") + randomText(8);

    initCluster();
    // Started before the server, so that a process that dies during start-up does not leave a
    // server running.
    startWatchdog();
    startOnFreePort();

    DatabaseCreation made = creation();
    QString error;
    if (!createDatabase(made, &error))
        fatal(QStringLiteral("createDatabase failed: ") + error);
}

PgFixture::~PgFixture() = default;

// Ownership and mode are set before initdb runs, because it works as postgres under root and the
// server rejects a data folder that is open to others. An existing folder is accepted as long as
// it is empty.
void PgFixture::initCluster()
{
    QDir().mkpath(dataFolder_);
    QDir().mkpath(socketFolder_);
    giveToPostgres(dataFolder_);
    giveToPostgres(socketFolder_);
    ::chmod(QFile::encodeName(dataFolder_).constData(), 0700);
    const QString passwordFile = base_ + QStringLiteral("/superuser-password");
    {
        // The permissions are narrowed before the password is written, and the end of the block
        // closes the file so that initdb reads the full content.
        QFile file(passwordFile);
        if (!file.open(QIODevice::WriteOnly))
            fatal(QStringLiteral("cannot write the password file"));
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(superuserPassword_.toUtf8() + "\n");
    }
    giveToPostgres(passwordFile);
    const bool made = runAsPostgres(kBin + QStringLiteral("initdb"),
                                    {QStringLiteral("-D"), dataFolder_, QStringLiteral("-U"), QStringLiteral("postgres"),
                                     QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
                                     QStringLiteral("--auth-local=trust"), QStringLiteral("--auth-host=scram-sha-256"),
                                     QStringLiteral("--pwfile=") + passwordFile, QStringLiteral("--no-sync")},
                                    base_ + QStringLiteral("/initdb.log"));
    // Removed before the result is looked at, since fatal does not return.
    QFile::remove(passwordFile);
    if (!made)
        fatal(QStringLiteral("initdb failed, see ") + base_ + QStringLiteral("/initdb.log"));
}

bool PgFixture::runPgCtl(const QStringList &arguments) const
{
    return runAsPostgres(kBin + QStringLiteral("pg_ctl"), arguments, base_ + QStringLiteral("/pg_ctl.log"));
}

void PgFixture::startOnFreePort()
{
    // Another program can take the port between the probe and the start.
    for (int attempt = 0; attempt < 8; ++attempt) {
        server_.host = QStringLiteral("127.0.0.1");
        server_.port = freePort();
        // -w makes pg_ctl wait until the server accepts connections, so success means ready. A
        // failed start goes round again with a new port. The one that worked stays in server_ for
        // later restarts.
        if (runPgCtl({QStringLiteral("-D"), dataFolder_, QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                      QStringLiteral("-l"), dataFolder_ + QStringLiteral("/server.log"), QStringLiteral("-o"),
                      QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off").arg(server_.port).arg(socketFolder_),
                      QStringLiteral("start")})) {
            running_ = true;
            return;
        }
    }
    fatal(QStringLiteral("the server did not start, see ") + dataFolder_ + QStringLiteral("/server.log"));
}

void PgFixture::startWatchdog() const
{
    // Stops the server and removes the folder once this process is gone,
    // whatever way it ended.
    const QString script = QStringLiteral(
        "while kill -0 \"$1\" 2>/dev/null; do sleep 1; done; "
        "if [ \"$(id -u)\" = 0 ]; then runuser -u postgres -- \"$2\" -D \"$3\" -m immediate stop >/dev/null 2>&1; "
        "else \"$2\" -D \"$3\" -m immediate stop >/dev/null 2>&1; fi; rm -rf \"$4\"");
    // setsid gives the watchdog a session of its own, so Ctrl-C in the test's terminal does not
    // end it too. The text after the script becomes $0; the process id, pg_ctl, the data folder
    // and the base folder are $1 to $4, in that order. kill -0 sends no signal, it only asks
    // whether the process exists.
    QProcess::startDetached(QStringLiteral("setsid"),
                            {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, QStringLiteral("kwx-pg-watchdog"),
                             QString::number(::getpid()), kBin + QStringLiteral("pg_ctl"), dataFolder_, base_});
}

// An immediate stop neither waits for clients nor writes a checkpoint, which is enough as the
// folder is deleted next. A second call finds running_ false and skips the stop.
void PgFixture::shutdown()
{
    if (running_) {
        runPgCtl({QStringLiteral("-D"), dataFolder_, QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                  QStringLiteral("stop")});
        running_ = false;
    }
    QDir(base_).removeRecursively();
}

DatabaseCreation PgFixture::creation() const
{
    DatabaseCreation made;
    made.server = server_;
    made.superuserPassword = superuserPassword_;
    made.role = kRole;
    made.rolePassword = rolePassword_;
    made.database = kDatabase;
    made.defaults.now = nowDateTimeText();
    made.defaults.defaultPasswordDigest = kShippedDigest;
    made.defaults.programFolder = programFolder();
    return made;
}

ConnectionParameters PgFixture::roleParameters() const
{
    return connectionTo(server_, kDatabase, kRole, rolePassword_);
}

// Goes through the superuser's connection to the postgres database, because a session cannot drop
// the database it is in. FORCE ends sessions that a test has left open there. The role connection
// is opened again by the next statement that needs it.
void PgFixture::recreateDatabase()
{
    closeRoleConnection();
    execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(kDatabase));
    QString error;
    if (!createDatabase(creation(), &error))
        ADD_FAILURE() << "createDatabase failed: " << error.toStdString();
}

void PgFixture::open(U_Database &database) const
{
    database.toOpenConn(kRole, rolePassword_, kDatabase, QString());
}

// The name is returned even if opening failed; the test is then marked as failed and statements on
// that connection fail too.
QString PgFixture::roleConnectionName()
{
    openNamed(kRoleConnection, roleParameters());
    roleConnectionOpen_ = true;
    return kRoleConnection;
}

void PgFixture::closeRoleConnection()
{
    closeNamed(kRoleConnection);
    roleConnectionOpen_ = false;
}

int PgFixture::exec(const QString &statement, const QStringList &values)
{
    bool ok = false;
    QSqlQuery query = runOn(roleConnectionName(), statement, values, &ok);
    return ok ? query.numRowsAffected() : -1;
}

// Only the statement's own failure is quiet; a role connection that cannot be opened still fails
// the test.
int PgFixture::execQuietly(const QString &statement, const QStringList &values)
{
    bool ok = false;
    QSqlQuery query = runOn(roleConnectionName(), statement, values, &ok, false);
    return ok ? query.numRowsAffected() : -1;
}

// An empty list stands for no rows as well as for a failed statement, but the latter also fails
// the test. SQL NULL arrives as an empty text.
QList<QStringList> PgFixture::rows(const QString &statement, const QStringList &values)
{
    bool ok = false;
    QSqlQuery query = runOn(roleConnectionName(), statement, values, &ok);
    QList<QStringList> result;
    if (!ok)
        return result;
    while (query.next()) {
        QStringList row;
        for (int i = 0; i < query.record().count(); ++i)
            row.append(query.value(i).toString());
        result.append(row);
    }
    return result;
}

QString PgFixture::value(const QString &statement, const QStringList &values)
{
    const QList<QStringList> found = rows(statement, values);
    return found.isEmpty() || found.first().isEmpty() ? QString() : found.first().first();
}

int PgFixture::execAsSuperuser(const QString &statement, const QStringList &values)
{
    ConnectionParameters superuser;
    superuser.host = server_.host;
    superuser.port = server_.port;
    superuser.database = QStringLiteral("postgres");
    superuser.user = QStringLiteral("postgres");
    superuser.password = superuserPassword_;
    openNamed(kSuperConnection, superuser);
    bool ok = false;
    QSqlQuery query = runOn(kSuperConnection, statement, values, &ok);
    // Read before finish, after which the query is inactive and would report -1.
    const int touched = ok ? query.numRowsAffected() : -1;
    query.finish();
    return touched;
}

// A fast stop disconnects the remaining sessions, rolls back their work and shuts down in order,
// so committed data is there at the next start. Both fixture connections are closed first, so
// later statements open new ones instead of using dead handles.
void PgFixture::stopServer()
{
    closeRoleConnection();
    closeNamed(kSuperConnection);
    if (running_) {
        runPgCtl({QStringLiteral("-D"), dataFolder_, QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
                  QStringLiteral("stop")});
        running_ = false;
    }
}

// Uses the port already in server_, so connection parameters handed out earlier stay valid. For
// that reason no other port is tried, unlike at the first start.
void PgFixture::startServer()
{
    if (running_)
        return;
    if (!runPgCtl({QStringLiteral("-D"), dataFolder_, QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                   QStringLiteral("-l"), dataFolder_ + QStringLiteral("/server.log"), QStringLiteral("-o"),
                   QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off").arg(server_.port).arg(socketFolder_),
                   QStringLiteral("start")}))
        ADD_FAILURE() << "the server did not start again";
    else
        running_ = true;
}

void PgFixture::restartServer()
{
    stopServer();
    startServer();
}

} // namespace kwx::test
