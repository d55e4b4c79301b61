#include "database/DatabaseCreation.h"

#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "database/DatabaseErrors.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace kwx {
namespace {

// One QSqlDatabase connection for the duration of a scope.
class ScopedConnection {
public:
    explicit ScopedConnection(const ConnectionParameters &parameters)
    {
        static int counter = 0;
        name_ = QStringLiteral("kwx_createDatabase_%1").arg(++counter);
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name_);
        database.setDatabaseName(toBuildConnectionString(parameters));
        if (!database.open()) {
            const SqlFailure failure = describeSqlError(database.lastError());
            throw KwxError(failure.number, failure.description);
        }
    }
    ~ScopedConnection()
    {
        {
            QSqlDatabase database = QSqlDatabase::database(name_, false);
            if (database.isOpen())
                database.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    ScopedConnection(const ScopedConnection &) = delete;
    ScopedConnection &operator=(const ScopedConnection &) = delete;

    // Runs one statement; values are bound in order ('' for a null text).
    QSqlQuery run(const QString &statement, const QStringList &values = {})
    {
        QSqlQuery query(QSqlDatabase::database(name_, false));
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
        if (!ok) {
            const SqlFailure failure = describeSqlError(query.lastError());
            throw KwxError(failure.number, failure.description);
        }
        return query;
    }

private:
    QString name_;
};

QString roleAttributes()
{
    return QStringLiteral("LOGIN NOSUPERUSER INHERIT CREATEDB NOCREATEROLE");
}

void createRoleAndDatabase(const DatabaseCreation &creation)
{
    ScopedConnection connection(
        connectionTo(creation.server, creation.maintenanceDatabase, creation.superuser, creation.superuserPassword));

    // The role statement carries the password as a literal. Keep this
    // session's statements out of the server log, also when one fails.
    connection.run(QStringLiteral("SET log_statement = 'none'"));
    connection.run(QStringLiteral("SET log_min_error_statement = 'panic'"));
    connection.run(QStringLiteral("SET log_min_duration_statement = -1"));

    QSqlQuery existing = connection.run(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ?"), {creation.role});
    const bool roleExists = existing.next();
    existing.finish();
    const QString role = schema::quotedServerObject(creation.role);
    // An existing login keeps its password and attributes: the tables are
    // then made only when its password is the installation's.
    if (!roleExists) {
        connection.run(QStringLiteral("CREATE ROLE %1 WITH %2 PASSWORD %3")
                           .arg(role, roleAttributes(), passwordLiteral(creation.rolePassword)));
    }
    // The role must own the database: on PostgreSQL 15 it could not create
    // tables in a database the superuser owns.
    connection.run(QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(schema::quotedServerObject(creation.database), role));
}

void createTables(const DatabaseCreation &creation)
{
    ScopedConnection connection(connectionTo(creation.server, creation.database, creation.role, creation.rolePassword));

    for (const schema::Table &table : schema::allTables()) {
        connection.run(schema::createTableStatement(table));
        const QList<QStringList> rows = schema::defaultRows(table, creation.defaults);
        if (rows.isEmpty())
            continue;
        // All default rows of a table in one insert.
        QStringList groups;
        QStringList values;
        const QString marks = QStringLiteral("(") + QStringList(table.columns.size(), QStringLiteral("?")).join(QLatin1Char(','))
                              + QStringLiteral(")");
        for (const QStringList &row : rows) {
            groups.append(marks);
            values += row;
        }
        connection.run(QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                           .arg(schema::quoted(table.name), schema::quotedColumnList(table), groups.join(QLatin1Char(','))),
                       values);
    }
}

} // namespace

QString passwordLiteral(const QString &password)
{
    QString inner = password;
    inner.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    inner.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("E'") + inner + QLatin1Char('\'');
}

bool createDatabase(const DatabaseCreation &creation, QString *errorText)
{
    try {
        createRoleAndDatabase(creation);
        createTables(creation);
        return true;
    } catch (const KwxError &error) {
        logError(QStringLiteral("createDatabase"), error);
        if (errorText)
            *errorText = error.description();
        return false;
    } catch (const std::exception &error) {
        logError(QStringLiteral("createDatabase"), error);
        if (errorText)
            *errorText = QString::fromUtf8(error.what());
        return false;
    }
}

} // namespace kwx
