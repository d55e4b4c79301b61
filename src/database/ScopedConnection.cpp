#include "database/ScopedConnection.h"

#include "common/KwxError.h"
#include "database/DatabaseErrors.h"
#include "database/OpenConnection.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>

namespace kwx {
namespace {

QSqlDatabase named(const QString &name)
{
    return QSqlDatabase::database(name, false);
}

} // namespace

ScopedConnection::ScopedConnection(const ConnectionParameters &parameters)
{
    static int counter = 0;
    name_ = QStringLiteral("kwx_createDatabase_") + QString::number(++counter);
    openOdbcConnection(name_, parameters);
}

ScopedConnection::~ScopedConnection()
{
    {
        QSqlDatabase database = named(name_);
        if (database.isOpen())
            database.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

QSqlQuery ScopedConnection::run(const QString &statement, const QStringList &values)
{
    QSqlQuery query(named(name_));
    query.setForwardOnly(true);
    bool ok = false;
    if (values.isEmpty()) {
        ok = query.exec(statement);
    } else {
        ok = query.prepare(statement);
        if (ok) {
            for (const QString &value : values)
                query.addBindValue(value.isNull() ? QStringLiteral("") : value);
            ok = query.exec();
        }
    }
    if (!ok)
        fail(query.lastError());
    return query;
}

QString ScopedConnection::value(const QString &statement, const QStringList &values)
{
    QSqlQuery query = run(statement, values);
    return query.next() ? query.value(0).toString() : QString();
}

QList<QStringList> ScopedConnection::rows(const QString &statement, const QStringList &values)
{
    QSqlQuery query = run(statement, values);
    QList<QStringList> found;
    while (query.next()) {
        QStringList row;
        for (int column = 0; column < query.record().count(); ++column)
            row.append(query.value(column).toString());
        found.append(row);
    }
    return found;
}

void ScopedConnection::stopStatementLogging()
{
    run(QStringLiteral("SET log_statement = 'none'"));
    run(QStringLiteral("SET log_min_error_statement = 'panic'"));
    run(QStringLiteral("SET log_min_duration_statement = -1"));
}

void ScopedConnection::inTransaction(const std::function<void()> &work)
{
    QSqlDatabase database = named(name_);
    if (!database.transaction())
        fail(database.lastError());
    try {
        work();
    } catch (...) {
        database.rollback();
        throw;
    }
    if (!database.commit()) {
        const QSqlError error = database.lastError();
        database.rollback();
        fail(error);
    }
}

void ScopedConnection::fail(const QSqlError &error)
{
    lost_ = lost_ || isConnectionLost(error);
    const SqlFailure failure = describeSqlError(error);
    throw KwxError(failure.number, failure.description);
}

} // namespace kwx
