#include "database/DatabaseCreation.h"

#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "database/DatabaseErrors.h"

#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <memory>
#include <optional>

namespace kwx {
namespace {

[[noreturn]] void raise(const QSqlError &error)
{
    const SqlFailure failure = describeSqlError(error);
    throw KwxError(failure.number, failure.description);
}

// A connection the server refused, with the cause it gave.
class OpenRefused : public KwxError {
public:
    explicit OpenRefused(const QSqlError &error) : OpenRefused(describeSqlError(error), loginRefusal(error)) {}
    LoginRefusal refusal() const { return refusal_; }

private:
    OpenRefused(const SqlFailure &failure, LoginRefusal refusal)
        : KwxError(failure.number, failure.description), refusal_(refusal)
    {
    }

    LoginRefusal refusal_;
};

// One QSqlDatabase connection for the duration of a scope. Failures raise
// KwxError with the driver's first message line (never a statement's values);
// a refused open raises OpenRefused.
class ScopedConnection {
public:
    explicit ScopedConnection(const ConnectionParameters &parameters)
    {
        static int counter = 0;
        name_ = QStringLiteral("kwx_createDatabase_") + QString::number(++counter);
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name_);
        database.setDatabaseName(toBuildConnectionString(parameters));
        if (!database.open()) {
            const QSqlError error = database.lastError();
            database = QSqlDatabase();
            QSqlDatabase::removeDatabase(name_);
            throw OpenRefused(error);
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

    // True once a statement has found the session gone (the server ended
    // it, or stopped): every later statement would fail the same way.
    bool lost() const { return lost_; }

    // Runs one statement; values are bound in order ('' for a null text).
    QSqlQuery run(const QString &statement, const QStringList &values = {})
    {
        QSqlQuery query(database());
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

    // The first column of the first row, "" when there is none.
    QString value(const QString &statement, const QStringList &values = {})
    {
        QSqlQuery query = run(statement, values);
        return query.next() ? query.value(0).toString() : QString();
    }

    // The statement log stays off for every statement of this session, also
    // for one that fails: the role statement carries the password as a
    // literal, and the default rows carry digests. Superuser sessions only.
    void stopStatementLogging()
    {
        run(QStringLiteral("SET log_statement = 'none'"));
        run(QStringLiteral("SET log_min_error_statement = 'panic'"));
        run(QStringLiteral("SET log_min_duration_statement = -1"));
    }

    // Runs `work` in one transaction; rolls back and raises when it fails.
    template<typename Work>
    void inTransaction(Work work)
    {
        QSqlDatabase db = database();
        if (!db.transaction())
            fail(db.lastError());
        try {
            work();
        } catch (...) {
            db.rollback();
            throw;
        }
        if (!db.commit()) {
            const QSqlError error = db.lastError();
            db.rollback();
            fail(error);
        }
    }

private:
    [[noreturn]] void fail(const QSqlError &error)
    {
        lost_ = lost_ || isConnectionLost(error);
        raise(error);
    }

    QSqlDatabase database() const { return QSqlDatabase::database(name_, false); }

    QString name_;
    bool lost_ = false;
};

QString roleAttributes()
{
    return QStringLiteral("LOGIN NOSUPERUSER INHERIT CREATEDB NOCREATEROLE");
}

ConnectionParameters asSuperuser(const DatabaseCreation &creation, const QString &database)
{
    return connectionTo(creation.server, database, creation.superuser, creation.superuserPassword);
}

ConnectionParameters asRole(const DatabaseCreation &creation, const QString &database)
{
    return connectionTo(creation.server, database, creation.role, creation.rolePassword);
}

bool roleExists(ScopedConnection &connection, const QString &role)
{
    return !connection.value(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ?"), {role}).isEmpty();
}

bool databaseExists(ScopedConnection &connection, const QString &database)
{
    return !connection.value(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"), {database}).isEmpty();
}

// Names of the tables the session sees by its search path, i.e. those an
// unqualified name in a statement reaches.
QSet<QString> visibleTables(ScopedConnection &connection)
{
    QSqlQuery query = connection.run(QStringLiteral(
        "SELECT c.relname FROM pg_class c WHERE c.relkind IN ('r', 'p') AND pg_table_is_visible(c.oid)"));
    QSet<QString> names;
    while (query.next())
        names.insert(query.value(0).toString());
    return names;
}

QList<schema::Table> missingTables(ScopedConnection &connection)
{
    const QSet<QString> present = visibleTables(connection);
    QList<schema::Table> missing;
    for (const schema::Table &table : schema::allTables())
        if (!present.contains(table.name))
            missing.append(table);
    return missing;
}

// The number of default rows inserted.
int createTableWithRows(ScopedConnection &connection, const schema::Table &table, const schema::DefaultRowValues &defaults)
{
    connection.run(schema::createTableStatement(table));
    const QList<QStringList> rows = schema::defaultRows(table, defaults);
    if (rows.isEmpty())
        return 0;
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
    return int(rows.size());
}

bool isTrue(const QString &answer)
{
    return answer == QLatin1String("1") || answer.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// "a", "a and b", "a, b and c".
QString joined(const QStringList &items)
{
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.last();
}

// What the service does on every one of its tables, in the order a missing
// one is named.
const QStringList &tablePrivileges()
{
    static const QStringList privileges{QStringLiteral("SELECT"), QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                                        QStringLiteral("DELETE")};
    return privileges;
}

struct Lacking {
    LoginLack lack = LoginLack::None;
    QString text; // what the login lacks on what
};

// What the login lacks in an existing database, in a session of that
// database whose role is the login (`who` = current_user) or, before the
// login is made, the superuser's (`who` = 'public': a new login has what
// every role has). None when it may connect, create the missing tables and
// read, add, change and delete the rows of every table of the service that
// is there; otherwise says what it lacks on what, naming the first table in
// creation order with every privilege it lacks there. Raises KwxError when a
// query fails.
Lacking loginLacks(ScopedConnection &probe, const QString &who, const DatabaseCreation &creation, bool loginExists)
{
    const QString login = (loginExists ? QStringLiteral("the login ") : QStringLiteral("a new login "))
                          + schema::quotedServerObject(creation.role);
    const QString lacks = loginExists ? QStringLiteral("lacks") : QStringLiteral("would lack");
    const QString database = schema::quotedServerObject(creation.database);
    if (!isTrue(probe.value(QStringLiteral("SELECT has_database_privilege(%1, current_database(), 'CONNECT')").arg(who))))
        return {LoginLack::Connect,
                QStringLiteral("%1 %2 the CONNECT privilege on the database %3").arg(login, lacks, database)};
    if (!missingTables(probe).isEmpty()
        && !isTrue(probe.value(QStringLiteral("SELECT has_schema_privilege(%1, current_schema(), 'CREATE')").arg(who))))
        return {LoginLack::SchemaCreate,
                QStringLiteral("%1 %2 the CREATE privilege on the schema of the database %3 and could not make its missing "
                               "tables")
                    .arg(login, lacks, database)};

    // Each privilege on its own: has_table_privilege with a list of
    // privileges answers whether any one of them is held.
    QStringList columns;
    for (const QString &privilege : tablePrivileges())
        columns.append(QStringLiteral("has_table_privilege(%1, c.oid, '%2')").arg(who, privilege));
    QSqlQuery query = probe.run(QStringLiteral("SELECT c.relname, pg_get_userbyid(c.relowner), ")
                                + columns.join(QStringLiteral(", "))
                                + QStringLiteral(" FROM pg_class c WHERE c.relkind IN ('r', 'p') "
                                                 "AND pg_table_is_visible(c.oid)"));
    struct TableLack {
        QString owner;
        QStringList privileges;
    };
    QMap<QString, TableLack> lacking; // table -> what the login lacks there
    while (query.next()) {
        TableLack lack{query.value(1).toString(), {}};
        for (qsizetype i = 0; i < tablePrivileges().size(); ++i)
            if (!isTrue(query.value(int(2 + i)).toString()))
                lack.privileges.append(tablePrivileges().at(i));
        if (!lack.privileges.isEmpty())
            lacking.insert(query.value(0).toString(), lack);
    }
    QStringList tables;
    for (const schema::Table &table : schema::allTables())
        if (lacking.contains(table.name))
            tables.append(table.name);
    if (tables.isEmpty())
        return {};
    const TableLack first = lacking.value(tables.first());
    const QString privileges = first.privileges.size() == 1
                                   ? QStringLiteral("the ") + first.privileges.first() + QStringLiteral(" privilege")
                                   : QStringLiteral("the ") + joined(first.privileges) + QStringLiteral(" privileges");
    QString text = QStringLiteral("%1 %2 %3 on the table %4 of the database %5 (owned by %6)")
                       .arg(login, lacks, privileges, schema::quoted(tables.first()), database,
                            schema::quotedServerObject(first.owner));
    const qsizetype others = tables.size() - 1;
    if (others > 0) {
        bool same = true;
        for (const QString &table : tables)
            same = same && lacking.value(table).privileges == first.privileges;
        if (same)
            text += QStringLiteral("; the same for ") + QString::number(others) + QStringLiteral(" more of its tables");
        else
            text += QStringLiteral("; ") + QString::number(others)
                    + (others == 1 ? QStringLiteral(" more of its tables lacks") : QStringLiteral(" more of its tables lack"))
                    + QStringLiteral(" privileges the service needs");
    }
    return {LoginLack::TableRows, text};
}

// What is missing as the role sees the database; empty when complete.
QStringList missingAsRole(const DatabaseCreation &creation)
{
    const QString login = schema::quotedServerObject(creation.role);
    const QString database = schema::quotedServerObject(creation.database);
    QStringList missing;
    std::optional<ScopedConnection> connection;
    try {
        connection.emplace(asRole(creation, creation.database));
    } catch (const OpenRefused &error) {
        if (error.refusal() == LoginRefusal::ConnectPrivilege)
            return {QStringLiteral("the CONNECT privilege of the login %1 on the database %2").arg(login, database)};
        return {QStringLiteral("the login %1 cannot open the database %2 (%3)").arg(login, database, error.description())};
    }
    QSet<QString> absent;
    try {
        for (const schema::Table &table : missingTables(*connection)) {
            absent.insert(table.name);
            missing.append(QStringLiteral("table ") + schema::quoted(table.name));
        }
    } catch (const KwxError &error) {
        return {QStringLiteral("the list of tables, which the login %1 cannot read (%2)").arg(login, error.description())};
    }
    for (const schema::Table &table : schema::allTables()) {
        const QList<QStringList> rows = schema::defaultRows(table, creation.defaults);
        if (rows.isEmpty() || absent.contains(table.name))
            continue;
        const int key = table.columnIndex(table.primaryKey);
        for (const QStringList &row : rows) {
            // A table the login may not read, or one made otherwise (a
            // restore), fails here: it counts as missing its rows.
            try {
                const QString found = connection->value(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?")
                                                             .arg(schema::quoted(table.name), schema::quoted(table.primaryKey)),
                                                         {row.at(key)});
                if (found.isEmpty())
                    missing.append(QStringLiteral("default row %1 of table %2").arg(row.at(key), schema::quoted(table.name)));
            } catch (const KwxError &error) {
                missing.append(QStringLiteral("the default rows of table %1, which the login %2 cannot read (%3)")
                                   .arg(schema::quoted(table.name), login, error.description()));
                break;
            }
        }
    }
    return missing;
}

void fail(CreationResult &result, CreationFailure failure, const QString &text)
{
    result.failure = failure;
    result.errorText = text;
}

// What this run made, each as a phrase ("the login …", "6 tables", …).
QStringList madeByTheRun(const DatabaseCreation &creation, const CreationResult &result)
{
    QStringList made;
    if (result.roleCreated)
        made.append(QStringLiteral("the login ") + schema::quotedServerObject(creation.role));
    if (result.databaseCreated)
        made.append(QStringLiteral("the database ") + schema::quotedServerObject(creation.database));
    const qsizetype tables = result.tablesCreated.size();
    if (tables == 1)
        made.append(QStringLiteral("the table ") + schema::quotedServerObject(result.tablesCreated.first()));
    else if (tables > 1 && tables <= 5)
        made.append(QString::number(tables) + QStringLiteral(" tables (") + result.tablesCreated.join(QStringLiteral(", "))
                    + QLatin1Char(')'));
    else if (tables > 5)
        made.append(QString::number(tables) + QStringLiteral(" tables"));
    if (result.defaultRowsCreated == 1)
        made.append(QStringLiteral("1 default row"));
    else if (result.defaultRowsCreated > 1)
        made.append(QString::number(result.defaultRowsCreated) + QStringLiteral(" default rows"));
    return made;
}

// The failure of a run that may have made part of the database: what it
// made, what is missing, and the first error met.
void incomplete(const DatabaseCreation &creation, CreationResult &result, const QStringList &missing,
                const QStringList &errors)
{
    const QStringList made = madeByTheRun(creation, result);
    QString text = made.isEmpty() ? QStringLiteral("missing: ")
                                  : QStringLiteral("this run created ") + joined(made) + QStringLiteral("; still missing: ");
    text += missing.mid(0, 5).join(QStringLiteral(", "));
    if (missing.size() > 5)
        text += QStringLiteral(" and ") + QString::number(missing.size() - 5) + QStringLiteral(" more");
    if (!errors.isEmpty())
        text += QStringLiteral("; first error: ") + errors.first();
    fail(result, CreationFailure::Incomplete, text);
}

void runCreation(const DatabaseCreation &creation, CreationResult &result)
{
    const QString role = schema::quotedServerObject(creation.role);
    const QString database = schema::quotedServerObject(creation.database);

    std::optional<ScopedConnection> maintenance;
    bool hadRole = false;
    bool hadDatabase = false;
    try {
        maintenance.emplace(asSuperuser(creation, creation.maintenanceDatabase));
        maintenance->stopStatementLogging();
        hadRole = roleExists(*maintenance, creation.role);
        hadDatabase = databaseExists(*maintenance, creation.database);
    } catch (const KwxError &error) {
        return fail(result, CreationFailure::SuperuserConnection,
                    QStringLiteral("the superuser %1 cannot work on the server: %2")
                        .arg(schema::quotedServerObject(creation.superuser), error.description()));
    }

    // Checks before anything is made: an existing login must log in with
    // the installation's password (else the service could never log in,
    // and a database made now would be left behind empty). It is tried on
    // the product database, else on the maintenance database. The server
    // checks the password before the CONNECT privilege: a refusal for the
    // privilege means the password is right. On the product database the
    // check of its privileges below then names it; the maintenance
    // database is needed for nothing (a hardened server revokes CONNECT on
    // it from PUBLIC).
    if (hadRole) {
        try {
            ScopedConnection probe(asRole(creation, hadDatabase ? creation.database : creation.maintenanceDatabase));
        } catch (const OpenRefused &error) {
            switch (error.refusal()) {
            case LoginRefusal::Password:
                return fail(result, CreationFailure::RoleLoginRefused,
                            QStringLiteral("the login %1 exists already but does not open with the installation's "
                                           "database password (%2); nothing was created")
                                .arg(role, error.description()));
            case LoginRefusal::ConnectPrivilege:
                break;
            case LoginRefusal::Other:
                return fail(result, CreationFailure::RoleLoginFailed,
                            QStringLiteral("the login %1 exists already but cannot log in (%2); nothing was created")
                                .arg(role, error.description()));
            }
        }
    }
    // An existing database must let the login work there: connect, make
    // the tables it lacks and read, add, change and delete the rows of the
    // ones it has. Checked before the login is made, so that a database it
    // could not use leaves nothing behind.
    if (hadDatabase) {
        try {
            ScopedConnection probe(asSuperuser(creation, creation.database));
            probe.stopStatementLogging();
            if (hadRole)
                probe.run(QStringLiteral("SET ROLE ") + role);
            // Without the login, only what everybody may do counts.
            const QString who = hadRole ? QStringLiteral("current_user") : QStringLiteral("'public'");
            const Lacking lacking = loginLacks(probe, who, creation, hadRole);
            if (lacking.lack != LoginLack::None) {
                result.lack = lacking.lack;
                return fail(result, CreationFailure::DatabaseNotUsable,
                            QStringLiteral("the database %1 exists already but %2; nothing was created")
                                .arg(database, lacking.text));
            }
        } catch (const KwxError &error) {
            return fail(result, CreationFailure::DatabaseNotUsable,
                        QStringLiteral("the database %1 exists already but cannot be examined (%2); nothing was created")
                            .arg(database, error.description()));
        }
    }

    // From here a failed statement does not stop the run: what exists at
    // the end decides.
    QStringList errors;
    try {
        if (!hadRole) {
            maintenance->run(QStringLiteral("CREATE ROLE %1 WITH %2 PASSWORD %3")
                                 .arg(role, roleAttributes(), passwordLiteral(creation.rolePassword)));
            result.roleCreated = true;
        }
    } catch (const KwxError &error) {
        errors.append(error.description());
    }
    try {
        // The role must own the database: on PostgreSQL 15 it could not
        // create tables in a database the superuser owns.
        if (!hadDatabase) {
            maintenance->run(QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(database, role));
            result.databaseCreated = true;
        }
    } catch (const KwxError &error) {
        errors.append(error.description());
    }
    maintenance.reset();

    // The tables are made as the login (it owns them), in a superuser
    // session whose statements stay out of the server log. A session the
    // server ended makes no more tables.
    try {
        ScopedConnection tables(asSuperuser(creation, creation.database));
        tables.stopStatementLogging();
        tables.run(QStringLiteral("SET ROLE ") + role);
        for (const schema::Table &table : missingTables(tables)) {
            try {
                int rows = 0;
                tables.inTransaction([&] { rows = createTableWithRows(tables, table, creation.defaults); });
                result.tablesCreated.append(table.name);
                result.defaultRowsCreated += rows;
            } catch (const KwxError &error) {
                errors.append(error.description());
                if (tables.lost())
                    break;
            }
        }
    } catch (const KwxError &error) {
        errors.append(error.description());
    }

    QStringList missing;
    try {
        ScopedConnection check(asSuperuser(creation, creation.maintenanceDatabase));
        if (!roleExists(check, creation.role))
            missing.append(QStringLiteral("the login ") + role);
        if (!databaseExists(check, creation.database))
            missing.append(QStringLiteral("the database ") + database);
    } catch (const KwxError &error) {
        missing.append(QStringLiteral("the server's answer (") + error.description() + QLatin1Char(')'));
    }
    if (missing.isEmpty())
        missing = missingAsRole(creation);
    if (!missing.isEmpty())
        incomplete(creation, result, missing, errors);
}

} // namespace

QString passwordLiteral(const QString &password)
{
    QString inner = password;
    inner.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    inner.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("E'") + inner + QLatin1Char('\'');
}

CreationResult runDatabaseCreation(const DatabaseCreation &creation)
{
    // Every step traps its own failures; this keeps the promise for one
    // that slips through (its work so far stays, as after any failure, and
    // is told).
    CreationResult result;
    QString stopped;
    try {
        runCreation(creation, result);
        return result;
    } catch (const KwxError &error) {
        stopped = error.description();
    } catch (const std::exception &error) {
        stopped = QString::fromLocal8Bit(error.what());
    }
    const QStringList made = madeByTheRun(creation, result);
    fail(result, CreationFailure::Incomplete,
         (made.isEmpty() ? QString() : QStringLiteral("this run created ") + joined(made) + QStringLiteral("; then "))
             + QStringLiteral("the creation stopped: ") + stopped);
    return result;
}

bool createDatabase(const DatabaseCreation &creation, QString *errorText, CreationResult *outcome)
{
    const CreationResult result = runDatabaseCreation(creation);
    if (outcome)
        *outcome = result;
    if (result.ok())
        return true;
    // Names and server texts in the line are shown as the log may show them.
    logError(QStringLiteral("createDatabase"), kErrorDatabase, printableText(result.errorText));
    if (errorText)
        *errorText = result.errorText;
    return false;
}

QString describeCreation(const DatabaseCreation &creation, const CreationResult &result)
{
    const QString login = QStringLiteral("the login ") + schema::quotedServerObject(creation.role);
    const QString database = QStringLiteral("the database ") + schema::quotedServerObject(creation.database);
    const qsizetype allTables = schema::allTables().size();
    const qsizetype madeTables = result.tablesCreated.size();

    const QStringList made = madeByTheRun(creation, result);
    QStringList there;
    if (!result.roleCreated)
        there.append(login);
    if (!result.databaseCreated) {
        const qsizetype others = allTables - madeTables;
        if (madeTables == 0)
            there.append(database + QStringLiteral(" with its ") + QString::number(allTables)
                         + QStringLiteral(" tables and their default rows"));
        else if (others == 1)
            there.append(database + QStringLiteral(" with its other table"));
        else if (others > 1)
            there.append(database + QStringLiteral(" with its other ") + QString::number(others) + QStringLiteral(" tables"));
        else
            there.append(database);
    }
    const QString wereThere = there.size() == 1 ? QStringLiteral(" was there already") : QStringLiteral(" were there already");

    if (made.isEmpty())
        return QStringLiteral("nothing was created: ") + joined(there) + wereThere;
    QString text = QStringLiteral("created ") + joined(made);
    if (!there.isEmpty())
        text += QStringLiteral("; ") + joined(there) + wereThere;
    return text;
}

QString describeFailure(const CreationResult &result)
{
    const bool madePart = result.roleCreated || result.databaseCreated || !result.tablesCreated.isEmpty();
    return (madePart ? QStringLiteral("the database is not complete: ") : QStringLiteral("the database was not created: "))
           + result.errorText;
}

} // namespace kwx
