#include "database/U_Database.h"

#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "database/DatabaseErrors.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QVariant>

namespace kwx {
namespace {

QString nextConnectionName()
{
    static int counter = 0;
    return QStringLiteral("kwx_U_Database_%1").arg(++counter);
}

} // namespace

U_Database::U_Database(ServerAddress server) : server_(std::move(server)), connectionName_(nextConnectionName()) {}

U_Database::~U_Database()
{
    releaseConnection();
}

void U_Database::toOpenConn(const QString &M_User, const QString &M_Pw, const QString &M_Database,
                            const QString &M_DataSource)
{
    Q_UNUSED(M_DataSource)
    releaseConnection();
    const ConnectionParameters parameters = connectionTo(server_, M_Database, M_User, M_Pw);
    const QString connectionString = toBuildConnectionString(parameters);
    try {
        openWith(connectionString);
    } catch (const std::exception &error) {
        logError(QStringLiteral("toOpenConn"), error);
        setDatabaseConnectionFailed();
        // The next statement tries again, as after a lost connection; its
        // failure is not logged a second time.
        connectionString_ = connectionString;
        connectionLost_ = true;
        reopenFailureLogged_ = true;
    }
}

void U_Database::toCloseConn()
{
    releaseConnection();
}

bool U_Database::isOpen() const
{
    if (connectionString_.isEmpty() || !QSqlDatabase::contains(connectionName_))
        return false;
    return QSqlDatabase::database(connectionName_, false).isOpen();
}

void U_Database::openWith(const QString &connectionString)
{
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), connectionName_);
        database.setDatabaseName(connectionString);
        if (!database.open()) {
            const SqlFailure failure = describeSqlError(database.lastError());
            database = QSqlDatabase();
            QSqlDatabase::removeDatabase(connectionName_);
            throw KwxError(failure.number, failure.description);
        }
    }
    connectionString_ = connectionString;
    connectionLost_ = false;
    reopenFailureLogged_ = false;
}

void U_Database::releaseConnection()
{
    connectionString_.clear();
    connectionLost_ = false;
    // The next connection may reach another database, or this one changed
    // while it was closed: history rows are counted again.
    historyCounts_.forgetAll();
    if (!QSqlDatabase::contains(connectionName_))
        return;
    {
        QSqlDatabase database = QSqlDatabase::database(connectionName_, false);
        if (database.isOpen())
            database.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

void U_Database::reopenIfLost()
{
    if (!connectionLost_)
        return;
    const QString connectionString = connectionString_;
    {
        QSqlDatabase database = QSqlDatabase::database(connectionName_, false);
        if (database.isOpen())
            database.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
    try {
        openWith(connectionString);
        // The database may have been restored while the server was away.
        historyCounts_.forgetAll();
        logError(QStringLiteral("toOpenConn"), 0,
                 QStringLiteral("The database connection was lost and has been opened again"));
    } catch (const KwxError &error) {
        // Keep the string for the next attempt; log the first failure only,
        // each failing member logs its own line anyway.
        connectionString_ = connectionString;
        connectionLost_ = true;
        if (!reopenFailureLogged_) {
            logError(QStringLiteral("toOpenConn"), error);
            reopenFailureLogged_ = true;
        }
        throw;
    }
}

QSqlQuery U_Database::prepareAndRun(const QString &statement, const QStringList &values, bool forwardOnly)
{
    if (connectionString_.isEmpty())
        throw KwxError(kErrorConnectionClosed, QStringLiteral("Operation is not allowed when the object is closed."));
    reopenIfLost();
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    query.setForwardOnly(forwardOnly);
    if (!query.prepare(statement))
        raiseFrom(query);
    for (const QString &value : values)
        query.addBindValue(value.isNull() ? QStringLiteral("") : value);
    if (!query.exec())
        raiseFrom(query);
    return query;
}

void U_Database::raiseFrom(const QSqlQuery &query)
{
    const QSqlError error = query.lastError();
    if (isConnectionLost(error))
        connectionLost_ = true;
    const SqlFailure failure = describeSqlError(error);
    throw KwxError(failure.number, failure.description);
}

int U_Database::execute(const QString &statement, const QStringList &values)
{
    QSqlQuery query = prepareAndRun(statement, values, true);
    return query.numRowsAffected();
}

QSqlQuery U_Database::select(const QString &statement, const QStringList &values)
{
    return prepareAndRun(statement, values, true);
}

bool U_Database::trapped(const QString &member, const std::function<void()> &body)
{
    try {
        body();
        return true;
    } catch (const std::exception &error) {
        logError(member, error);
        return false;
    }
}

QString U_Database::q(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

} // namespace kwx
