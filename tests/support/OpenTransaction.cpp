/*
 * Keeps a second ODBC session with a transaction that the first exec begins and commit or the
 * destructor ends. The connection lives in Qt's registry under name_ and is looked up in each
 * method, so no stored handle is in the way when it is removed. attempt serves the other side: it
 * times a statement that runs into the locks held here.
 */
#include "support/OpenTransaction.h"

#include "common/KwxError.h"
#include "database/ConnectionString.h"

#include <QElapsedTimer>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace kwx::test {

namespace {

QString nextName()
{
    static int counter = 0;
    return QStringLiteral("kwx_open_transaction_%1").arg(++counter);
}

} // namespace

// A failed open marks the test but still leaves an object; a later exec then fails when it tries
// to begin the transaction.
OpenTransaction::OpenTransaction(PgFixture &pg, int idleLimitMs) : name_(nextName())
{
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name_);
    database.setDatabaseName(toBuildConnectionString(pg.roleParameters()));
    if (!database.open()) {
        ADD_FAILURE() << "second session: " << database.lastError().text().toStdString();
        return;
    }
    QSqlQuery bound(database);
    if (idleLimitMs > 0 && !bound.exec(QStringLiteral("SET idle_in_transaction_session_timeout = %1").arg(idleLimitMs)))
        ADD_FAILURE() << "second session: " << bound.lastError().text().toStdString();
}

OpenTransaction::~OpenTransaction()
{
    {
        // The handle must be gone before removeDatabase, hence the inner block. The false keeps
        // the lookup from reopening a closed connection.
        QSqlDatabase database = QSqlDatabase::database(name_, false);
        if (open_)
            database.rollback();
        database.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

int OpenTransaction::exec(const QString &statement, const QStringList &values)
{
    QSqlDatabase database = QSqlDatabase::database(name_, false);
    if (!open_) {
        if (!database.transaction()) {
            ADD_FAILURE() << "second session: no transaction: " << database.lastError().text().toStdString();
            return -1;
        }
        open_ = true;
    }
    QSqlQuery query(database);
    query.prepare(statement);
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values[i]);
    if (!query.exec()) {
        ADD_FAILURE() << "second session: " << query.lastError().text().toStdString();
        return -1;
    }
    return query.numRowsAffected();
}

bool OpenTransaction::commit()
{
    if (!open_)
        return true;
    // Cleared before the result is known: even after a failed commit the destructor does not roll
    // back, and the next exec begins a new transaction.
    open_ = false;
    return QSqlDatabase::database(name_, false).commit();
}

// Catches KwxError only; another exception passes through to the caller. The time is taken after
// the catch, so a wait that ended in an error is measured too.
Attempt attempt(const std::function<void()> &statement)
{
    Attempt made;
    QElapsedTimer waited;
    waited.start();
    try {
        statement();
    } catch (const KwxError &error) {
        made.failure = error.description();
    }
    made.elapsedMs = waited.elapsed();
    return made;
}

} // namespace kwx::test
