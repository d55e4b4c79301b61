#include "database/DatabaseCreation.h"

#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "database/CreationChecks.h"
#include "database/DatabaseErrors.h"
#include "database/DriverConfiguration.h"
#include "database/OpenConnection.h"
#include "database/ScopedConnection.h"

#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <optional>

namespace kwx {
namespace {

using creation::Examination;
using creation::isTrue;
using creation::joined;

// The database a new one is made from (CREATE DATABASE without TEMPLATE).
const QString kTemplateDatabase = QStringLiteral("template1");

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
    return creation::readLogin(connection, role).exists;
}

bool databaseExists(ScopedConnection &connection, const QString &database)
{
    return creation::readDatabase(connection, database).exists;
}

// Names of the tables the session sees by its search path, i.e. those an
// unqualified name in a statement reaches (in the login's own session:
// what the service finds).
QSet<QString> visibleTables(ScopedConnection &connection)
{
    QSet<QString> names;
    for (const QStringList &row : connection.rows(QStringLiteral(
             "SELECT c.relname FROM pg_class c WHERE c.relkind IN ('r', 'p') AND pg_table_is_visible(c.oid)")))
        names.insert(row.value(0));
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

// What is missing as the role sees the database; empty when complete.
QStringList missingAsRole(const DatabaseCreation &creation)
{
    const QString login = schema::quotedServerObject(creation.role);
    const QString database = schema::quotedServerObject(creation.database);
    QStringList missing;
    std::optional<ScopedConnection> connection;
    try {
        connection.emplace(asRole(creation, creation.database), creation.bounds);
    } catch (const KwxError &error) {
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
                connection->setSubject(QStringLiteral("the table ") + schema::quoted(table.name));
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
    connection.reset();
    // The service opens it through the ODBC driver: a driver that is
    // missing, or refuses what the installation's password holds, shows
    // here.
    if (missing.isEmpty()) {
        const QString name = QStringLiteral("kwx_createDatabase_check");
        try {
            openOdbcConnection(name, asRole(creation, creation.database));
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        } catch (const KwxError &error) {
            missing.append(QStringLiteral("a connection of the login %1 to the database %2 through the ODBC driver, as the "
                                          "service opens it (%3)")
                               .arg(login, database, error.description()));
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
    QStringList found;
    if (result.loginFound)
        found.append(QStringLiteral("the login ") + schema::quotedServerObject(creation.role));
    if (result.databaseFound)
        found.append(QStringLiteral("the database ") + schema::quotedServerObject(creation.database));
    QString text;
    if (!made.isEmpty())
        text = QStringLiteral("this run created ") + joined(made) + QStringLiteral("; still missing: ");
    else if (!found.isEmpty())
        text = joined(found) + (found.size() == 1 ? QStringLiteral(" was") : QStringLiteral(" were"))
               + QStringLiteral(" there already; still missing: ");
    else
        text = QStringLiteral("missing: ");
    text += missing.mid(0, 5).join(QStringLiteral(", "));
    if (missing.size() > 5)
        text += QStringLiteral(" and ") + QString::number(missing.size() - 5) + QStringLiteral(" more");
    if (!errors.isEmpty())
        text += QStringLiteral("; first error: ") + errors.first();
    fail(result, CreationFailure::Incomplete, text);
}

// How a login's probe ended.
struct Probe {
    enum class Outcome { Opened, Password, Other } outcome = Outcome::Opened;
    QString text; // the server's reason
};

// Opens and closes a connection of the login to `database`. A refusal is
// the password only when the server says so by its SQLSTATE (28P01), in
// whatever language its text is: pg_hba.conf, a connection limit or a
// server without a free connection slot are other causes.
Probe probeLogin(const DatabaseCreation &creation, const QString &database)
{
    try {
        ScopedConnection probe(asRole(creation, database), creation.bounds);
        return {};
    } catch (const ConnectionRefused &refused) {
        const bool password = refused.sqlState() == QLatin1String("28P01");
        return {password ? Probe::Outcome::Password : Probe::Outcome::Other, refused.description()};
    }
}

// Why the superuser could not open the maintenance database, as far as the
// server lets it be told: a missing maintenance database shows when the
// template database opens; a missing or unfit superuser role shows to the
// login, when that may log in.
QString superuserFailure(const DatabaseCreation &creation, const KwxError &refused)
{
    const QString superuser = schema::quotedServerObject(creation.superuser);
    const QString generic = QStringLiteral("the superuser %1 cannot work on the server: %2").arg(superuser, refused.description());
    const auto *connection = dynamic_cast<const ConnectionRefused *>(&refused);
    if (!connection || connection->noAnswer())
        return generic;
    try {
        ScopedConnection other(asSuperuser(creation, kTemplateDatabase), creation.bounds);
        if (!databaseExists(other, creation.maintenanceDatabase))
            return QStringLiteral("the server has no database %1, which the superuser %2 connects to (%3)")
                .arg(schema::quotedServerObject(creation.maintenanceDatabase), superuser, refused.description());
        return generic;
    } catch (const KwxError &) {
    }
    for (const QString &database : {creation.database, kTemplateDatabase, creation.maintenanceDatabase}) {
        try {
            ScopedConnection login(asRole(creation, database), creation.bounds);
            const QList<QStringList> rows =
                login.rows(QStringLiteral("SELECT rolsuper::int::text, rolcanlogin::int::text FROM pg_roles WHERE rolname = ?::text"),
                           {creation.superuser});
            if (rows.isEmpty())
                return QStringLiteral("the server has no role %1, the superuser the creation works as (%2)")
                    .arg(superuser, refused.description());
            if (!isTrue(rows.first().value(0)))
                return QStringLiteral("the role %1 is not a superuser of the server (%2)").arg(superuser, refused.description());
            if (!isTrue(rows.first().value(1)))
                return QStringLiteral("the superuser %1 is not permitted to log in (%2)").arg(superuser, refused.description());
            return generic;
        } catch (const KwxError &) {
        }
    }
    return generic;
}

// The first database, of the product database and the others every login
// usually reaches, where the catalog lets the login try its password; ""
// when there is none.
QString probeDatabase(ScopedConnection &superuser, const DatabaseCreation &creation, bool productDatabaseUsable)
{
    if (productDatabaseUsable)
        return creation.database;
    for (const QString &candidate : {creation.maintenanceDatabase, kTemplateDatabase}) {
        const creation::DatabaseFacts facts = creation::readDatabase(superuser, candidate);
        if (facts.exists && facts.allowsConnections && creation::mayConnect(superuser, creation.role, true, candidate))
            return candidate;
    }
    return {};
}

// The text of a CONNECTION LIMIT below the service's sessions.
QString tooFewConnections(const QString &what, int limit)
{
    return QStringLiteral("%1 exists already but allows %2 (CONNECTION LIMIT %3), fewer than the %4 the service opens (its "
                          "own and its mail component's); nothing was created")
        .arg(what, limit == 1 ? QStringLiteral("1 connection") : QString::number(limit) + QStringLiteral(" connections"),
             QString::number(limit), QString::number(kServiceSessions));
}

void runCreation(const DatabaseCreation &creation, CreationResult &result)
{
    const QString role = schema::quotedServerObject(creation.role);
    const QString database = schema::quotedServerObject(creation.database);

    // A server the settings do not name is never replaced by another; and
    // the service could not use a database without the program's own
    // driver configuration.
    if (!creation.server.unusable.isEmpty())
        return fail(result, CreationFailure::NotTried, creation.server.unusable);
    try {
        requireOwnDriverConfiguration();
    } catch (const KwxError &) {
        return fail(result, CreationFailure::NotTried,
                    QStringLiteral("the program's own driver configuration is not in use, and the service could open no "
                                   "connection"));
    }

    std::optional<ScopedConnection> maintenance;
    try {
        maintenance.emplace(asSuperuser(creation, creation.maintenanceDatabase), creation.bounds);
    } catch (const KwxError &error) {
        return fail(result, CreationFailure::SuperuserConnection, superuserFailure(creation, error));
    }
    creation::LoginFacts login;
    creation::DatabaseFacts product;
    try {
        if (!isTrue(maintenance->value(QStringLiteral("SELECT rolsuper::int::text FROM pg_roles WHERE rolname = current_user"))))
            return fail(result, CreationFailure::SuperuserConnection,
                        QStringLiteral("the role %1 is not a superuser of the server")
                            .arg(schema::quotedServerObject(creation.superuser)));
        maintenance->stopStatementLogging();
        login = creation::readLogin(*maintenance, creation.role);
        product = creation::readDatabase(*maintenance, creation.database);
        result.examined = true;
        result.loginFound = login.exists;
        result.databaseFound = product.exists;
    } catch (const KwxError &error) {
        return fail(result, CreationFailure::SuperuserConnection,
                    QStringLiteral("the superuser %1 cannot work on the server: %2")
                        .arg(schema::quotedServerObject(creation.superuser), error.description()));
    }

    // Checks before anything is made. An existing login must be able to log
    // in with the installation's password: else the service could never log
    // in, and a database made now would be left behind empty.
    bool probeOnceMade = false;
    bool connectLacking = false;
    try {
        if (login.exists && !login.canLogin)
            return fail(result, CreationFailure::RoleLoginFailed,
                        QStringLiteral("the login %1 exists already but is not permitted to log in; nothing was created")
                            .arg(role));
        if (login.exists && login.expired)
            return fail(result, CreationFailure::RoleLoginFailed,
                        QStringLiteral("the login %1 exists already but its password expired at %2 (VALID UNTIL); nothing "
                                       "was created")
                            .arg(role, login.validUntil));
        if (product.exists && !product.allowsConnections)
            return fail(result, CreationFailure::DatabaseNotUsable,
                        QStringLiteral("the database %1 exists already but allows no connections (ALLOW_CONNECTIONS false); "
                                       "nothing was created")
                            .arg(database));
        // Read before the login is tried: a limit refuses it for a cause
        // that is not its password, and one of 1 lets the check below pass
        // while the service's second session would be refused.
        if (login.exists && login.connectionLimit >= 0 && login.connectionLimit < kServiceSessions) {
            result.lack = LoginLack::ConnectionLimit;
            return fail(result, CreationFailure::DatabaseNotUsable,
                        tooFewConnections(QStringLiteral("the login ") + role, login.connectionLimit));
        }
        if (product.exists && product.connectionLimit >= 0 && product.connectionLimit < kServiceSessions) {
            result.lack = LoginLack::ConnectionLimit;
            return fail(result, CreationFailure::DatabaseNotUsable,
                        tooFewConnections(QStringLiteral("the database ") + database, product.connectionLimit));
        }
        connectLacking = product.exists && !creation::mayConnect(*maintenance, creation.role, login.exists, creation.database);
        if (login.exists) {
            const QString where = probeDatabase(*maintenance, creation, product.exists && !connectLacking);
            const Probe probe = where.isEmpty() ? Probe{Probe::Outcome::Other, {}} : probeLogin(creation, where);
            if (probe.outcome == Probe::Outcome::Password)
                return fail(result, CreationFailure::RoleLoginRefused,
                            QStringLiteral("the login %1 exists already but does not open with the installation's "
                                           "database password (%2); nothing was created")
                                .arg(role, probe.text));
            if (probe.outcome == Probe::Outcome::Other && where == creation.database)
                return fail(result, CreationFailure::RoleLoginFailed,
                            QStringLiteral("the login %1 exists already but cannot log in (%2); nothing was created")
                                .arg(role, probe.text));
            // Refused elsewhere for another cause: tried again on the
            // database once it is made.
            probeOnceMade = probe.outcome == Probe::Outcome::Other && !product.exists;
        }
    } catch (const KwxError &error) {
        return fail(result, CreationFailure::RoleLoginFailed,
                    QStringLiteral("the login %1 cannot be examined (%2); nothing was created").arg(role, error.description()));
    }

    // What the login's sessions would meet in the database, or in the
    // template a new one is made from. Checked before the login is made, so
    // that a database it could not use leaves nothing behind.
    const QString templateName = schema::quotedServerObject(kTemplateDatabase);
    const auto notUsable = [&](const QString &text) {
        return product.exists ? QStringLiteral("the database %1 exists already but %2; nothing was created").arg(database, text)
                              : QStringLiteral("the database %1 would be made from the template database %2, but %3; "
                                               "nothing was created")
                                    .arg(database, templateName, text);
    };
    if (connectLacking) {
        result.lack = LoginLack::Connect;
        return fail(result, CreationFailure::DatabaseNotUsable,
                    notUsable(QStringLiteral("%1 %2 %3 the CONNECT privilege on the database %4")
                                  .arg(login.exists ? QStringLiteral("the login") : QStringLiteral("a new login"), role,
                                       login.exists ? QStringLiteral("lacks") : QStringLiteral("would lack"), database)));
    }
    Examination examination;
    try {
        ScopedConnection examined(asSuperuser(creation, product.exists ? creation.database : kTemplateDatabase), creation.bounds);
        examined.stopStatementLogging();
        examination = creation::examine(*maintenance, examined, creation, login.exists, !product.exists);
    } catch (const KwxError &error) {
        return fail(result, CreationFailure::DatabaseNotUsable,
                    product.exists ? QStringLiteral("the database %1 exists already but cannot be examined (%2); nothing "
                                                    "was created")
                                         .arg(database, error.description())
                                   : QStringLiteral("the template database %1 cannot be examined (%2); nothing was created")
                                         .arg(templateName, error.description()));
    }
    if (examination.lack != LoginLack::None) {
        result.lack = examination.lack;
        return fail(result, CreationFailure::DatabaseNotUsable, notUsable(examination.text));
    }

    // From here a failed statement does not stop the run: what exists at
    // the end decides.
    QStringList errors;
    try {
        if (!login.exists) {
            // The verifier, never the password: a statement that waits is
            // shown in pg_stat_activity, and logs may keep it.
            maintenance->setSubject(QStringLiteral("the login ") + role);
            maintenance->run(QStringLiteral("CREATE ROLE %1 WITH %2 PASSWORD %3")
                                 .arg(role, QStringLiteral("LOGIN NOSUPERUSER INHERIT CREATEDB NOCREATEROLE"),
                                      passwordLiteral(scramVerifier(creation.rolePassword, creation.role))));
            result.roleCreated = true;
        }
    } catch (const KwxError &error) {
        errors.append(error.description());
    }
    try {
        // The role must own the database: on PostgreSQL 15 it could not
        // create tables in a database the superuser owns.
        if (!product.exists) {
            maintenance->setSubject(QStringLiteral("the database ") + database);
            maintenance->run(QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(database, role));
            result.databaseCreated = true;
        }
    } catch (const KwxError &error) {
        errors.append(error.description());
    }
    if (probeOnceMade && result.databaseCreated) {
        const Probe probe = probeLogin(creation, creation.database);
        if (probe.outcome != Probe::Outcome::Opened) {
            QString removed = QStringLiteral("the database this run made was removed again");
            try {
                maintenance->run(QStringLiteral("DROP DATABASE %1").arg(database));
                result.databaseCreated = false;
            } catch (const KwxError &error) {
                removed = QStringLiteral("the database this run made could not be removed (%1)").arg(error.description());
            }
            const QString text =
                probe.outcome == Probe::Outcome::Password
                    ? QStringLiteral("the login %1 exists already but does not open with the installation's database "
                                     "password (%2); %3")
                          .arg(role, probe.text, removed)
                    : QStringLiteral("the login %1 exists already but cannot log in to the database %4 (%2); %3")
                          .arg(role, probe.text, removed, database);
            return fail(result, probe.outcome == Probe::Outcome::Password ? CreationFailure::RoleLoginRefused
                                                                          : CreationFailure::RoleLoginFailed,
                        text
                            + (result.databaseCreated ? QString() : QStringLiteral("; nothing was created")));
        }
    }
    maintenance.reset();

    // The tables are made as the login (it owns them), in the schema its
    // search path leads to, in a superuser session whose statements stay out
    // of the server log. A session the server ended makes no more tables.
    try {
        ScopedConnection tables(asSuperuser(creation, creation.database), creation.bounds);
        tables.stopStatementLogging();
        tables.run(QStringLiteral("SET ROLE ") + role);
        tables.run(QStringLiteral("SET search_path TO ") + schema::quotedServerObject(examination.targetSchema));
        for (const schema::Table &table : creation::lookUpTables(tables, examination.searchPath, creation.role).missing) {
            try {
                int rows = 0;
                tables.setSubject(QStringLiteral("the table ") + schema::quoted(table.name));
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
        ScopedConnection check(asSuperuser(creation, creation.maintenanceDatabase), creation.bounds);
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
    } catch (const WaitExceeded &waited) {
        // The statement that waited was cancelled and made nothing; each
        // thing made before is whole (a table with its rows).
        const QStringList made = madeByTheRun(creation, result);
        fail(result, CreationFailure::Waited,
             made.isEmpty() ? waited.description() + QStringLiteral("; nothing was created")
                            : QStringLiteral("this run created ") + joined(made) + QStringLiteral("; then ")
                                  + waited.description());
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
    QString state;
    if (result.roleCreated || result.databaseCreated || !result.tablesCreated.isEmpty())
        state = QStringLiteral("the database is not complete: ");
    else if (!result.examined)
        state = QStringLiteral("the database could not be looked at: ");
    else if (result.databaseFound)
        state = QStringLiteral("the database is not ready for the service: ");
    else
        state = QStringLiteral("the database was not created: ");
    return state + result.errorText;
}

} // namespace kwx
