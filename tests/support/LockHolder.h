#pragma once

#include "database/ConnectionString.h"
#include "support/PgFixture.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <gtest/gtest.h>

namespace kwx::test {

// A superuser session on `database` of the test cluster that runs
// `statements` in a transaction it keeps open: an operator's psql in the
// middle of an uncommitted CREATE ROLE, ALTER TABLE or LOCK TABLE. Its
// application name is kApplication. The server ends it after `idleLimitMs`
// idle in its transaction (its work rolled back), so that a program that
// waits on it without bound is let go after that instead of hanging its
// test. Rolled back when the scope ends.
class LockHolder {
public:
    static inline const QString kApplication = QStringLiteral("kwx-test-lock-holder");

    LockHolder(const QString &database, const QStringList &statements, int idleLimitMs)
    {
        static int counter = 0;
        name_ = QStringLiteral("kwx_lock_holder_%1").arg(++counter);
        PgFixture &pg = PgFixture::instance();
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name_);
        connection.setDatabaseName(
            toBuildConnectionString(connectionTo(pg.server(), database, QStringLiteral("postgres"), pg.superuserPassword())));
        if (!connection.open()) {
            ADD_FAILURE() << "lock holder: " << connection.lastError().text().toStdString();
            return;
        }
        QSqlQuery query(connection);
        if (!query.exec(QStringLiteral("SET application_name = '%1'").arg(kApplication))
            || !query.exec(QStringLiteral("SET idle_in_transaction_session_timeout = %1").arg(idleLimitMs))
            || !query.exec(QStringLiteral("SELECT pg_backend_pid()")) || !query.next()) {
            ADD_FAILURE() << "lock holder: " << query.lastError().text().toStdString();
            return;
        }
        pid_ = query.value(0).toInt();
        if (!connection.transaction()) {
            ADD_FAILURE() << "lock holder: no transaction";
            return;
        }
        for (const QString &statement : statements) {
            if (!query.exec(statement)) {
                ADD_FAILURE() << "lock holder: " << query.lastError().text().toStdString();
                return;
            }
        }
        holding_ = true;
    }
    ~LockHolder()
    {
        {
            QSqlDatabase connection = QSqlDatabase::database(name_, false);
            if (holding_)
                connection.rollback();
            connection.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    bool holding() const { return holding_; }
    int pid() const { return pid_; }
    // How a message of the program names this session.
    QString named() const
    {
        return QStringLiteral("the session %1 of the user \"postgres\" (application \"%2\")").arg(pid_).arg(kApplication);
    }

private:
    QString name_;
    int pid_ = 0;
    bool holding_ = false;
};

} // namespace kwx::test
