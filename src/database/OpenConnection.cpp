/*
 * Opens named ODBC connections and turns a failed attempt into a ConnectionRefused. The checks and
 * the building of the string come before the name is registered, so an exception from them leaves
 * no connection behind. After success the connection stays registered under its name.
 */
#include "database/OpenConnection.h"

#include "database/DatabaseErrors.h"
#include "database/DriverConfiguration.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>

namespace kwx {

void refuseUnusableServer(const ConnectionParameters &parameters)
{
    if (!parameters.unusable.isEmpty())
        throw ConnectionRefused(kErrorTypeMismatch, parameters.unusable, false);
}

void openOdbcConnection(const QString &name, const ConnectionParameters &parameters)
{
    refuseUnusableServer(parameters);
    requireOwnDriverConfiguration();
    const QString connectionString = toBuildConnectionString(parameters);
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
    database.setDatabaseName(connectionString);
    QElapsedTimer clock;
    clock.start();
    if (database.open())
        return;
    // Taken before the cleanup so that only the attempt is timed. The 250 ms margin below admits a
    // timeout reported slightly early: a 10 second limit would count from 9750 ms.
    const qint64 elapsed = clock.elapsed();
    const QSqlError error = database.lastError();
    // Qt wants no handle left on a connection when it is removed, so this one is emptied first.
    database = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
    // The driver says "timeout expired" in the language of the process;
    // the time taken says it in any.
    if (elapsed >= kConnectTimeoutSeconds * 1000 - 250)
        throw ConnectionRefused(kErrorDatabase,
                                QStringLiteral("the server at %1:%2 gave no answer within %3 seconds")
                                    .arg(parameters.host)
                                    .arg(parameters.port)
                                    .arg(kConnectTimeoutSeconds),
                                true);
    const SqlFailure failure = describeSqlError(error);
    throw ConnectionRefused(failure.number, failure.description, false);
}

} // namespace kwx
