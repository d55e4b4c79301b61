#pragma once

#include "database/ConnectionString.h"
#include "database/Schema.h"
#include "support/PgFixture.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

namespace kwx::test {

// Statements as the superuser on `database` of the fixture's cluster, with
// the superuser password in force (tests of the setup wizard change it);
// false at the first that fails. `firstValue` (optional) gets the first
// column of the last statement's first row. `superuser`: another superuser
// role than "postgres".
inline bool execAsSuperuserOn(const PgFixture &pg, const QString &superuserPassword, const QString &database,
                              const QStringList &statements, QString *firstValue = nullptr,
                              const QString &superuser = QStringLiteral("postgres"))
{
    const QString name = QStringLiteral("kwx_foreign_owner");
    bool ok = false;
    {
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
        connection.setDatabaseName(
            toBuildConnectionString(connectionTo(pg.server(), database, superuser, superuserPassword)));
        ok = connection.open();
        for (const QString &statement : statements) {
            if (!ok)
                break;
            QSqlQuery query(connection);
            ok = query.exec(statement);
            if (ok && firstValue)
                *firstValue = query.next() ? query.value(0).toString() : QString();
        }
        connection.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// What handDatabaseTo's tests compare before and after a run: the login's
// existence, the database's owner, and every table of the database with its
// object id and owner.
inline QString ownershipFingerprint(const PgFixture &pg, const QString &superuserPassword)
{
    QString roles;
    QString tables;
    execAsSuperuserOn(pg, superuserPassword, PgFixture::kDatabase,
                      {QStringLiteral("SELECT (SELECT count(*) FROM pg_roles WHERE rolname = '%1') || ' ' || "
                                      "pg_get_userbyid(datdba) FROM pg_database WHERE datname = current_database()")
                           .arg(PgFixture::kRole)},
                      &roles);
    execAsSuperuserOn(pg, superuserPassword, PgFixture::kDatabase,
                      {QStringLiteral("SELECT string_agg(c.relname || ' ' || c.oid || ' ' || pg_get_userbyid(c.relowner), "
                                      "',' ORDER BY c.relname) FROM pg_class c WHERE c.relkind = 'r' "
                                      "AND c.relnamespace = 'public'::regnamespace")},
                      &tables);
    return roles + QLatin1Char('\n') + tables;
}

// The product database as a restore made by another role leaves it, or a
// REASSIGN OWNED and DROP ROLE of an earlier login: the database and every
// table belong to `owner` (made when missing, without login) and nothing is
// granted, so the login may not read a table. The login is dropped unless
// `keepLogin` (as a run that stopped after making it leaves it behind).
// PgFixture::recreateDatabase() makes the usual database again.
inline bool handDatabaseTo(const PgFixture &pg, const QString &superuserPassword, const QString &owner, bool keepLogin)
{
    const QString login = schema::quotedServerObject(PgFixture::kRole);
    const QString newOwner = schema::quotedServerObject(owner);
    QStringList maintenance;
    if (owner != QLatin1String("postgres"))
        maintenance.append(QStringLiteral("DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '%1') "
                                          "THEN CREATE ROLE %2 NOLOGIN; END IF; END$$")
                               .arg(owner, newOwner));
    if (!execAsSuperuserOn(pg, superuserPassword, QStringLiteral("postgres"), maintenance))
        return false;
    if (!execAsSuperuserOn(pg, superuserPassword, PgFixture::kDatabase,
                           {QStringLiteral("REASSIGN OWNED BY %1 TO %2").arg(login, newOwner)}))
        return false;
    return keepLogin
           || execAsSuperuserOn(pg, superuserPassword, QStringLiteral("postgres"), {QStringLiteral("DROP ROLE %1").arg(login)});
}

} // namespace kwx::test
