/*
 * Turns a driver error into a number and a one-line text, and judges from its code or wording
 * whether the connection is gone. The functions share no state, and the last one sets a global
 * flag without looking at an error.
 */
#include "database/DatabaseErrors.h"

#include "common/KwxError.h"
#include "common/SystemRecords.h"

#include <QSqlError>

namespace kwx {

SqlFailure describeSqlError(const QSqlError &error)
{
    bool numeric = false;
    const long native = error.nativeErrorCode().toLong(&numeric);
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    text = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    // Covers a DETAIL on the first line itself: "duplicate key DETAIL: x" becomes "duplicate key".
    const int detail = text.indexOf(QLatin1String("DETAIL"));
    if (detail >= 0)
        text = text.left(detail).trimmed();
    if (text.isEmpty())
        text = QStringLiteral("Database error");
    // Native code "7" gives 7; "0", "08S01" or an empty code gives kErrorDatabase.
    return {numeric && native != 0 ? native : long(kErrorDatabase), text};
}

bool isConnectionLost(const QSqlError &error)
{
    if (error.nativeErrorCode() == QLatin1String("35"))
        return true;
    const QString text = (error.databaseText() + QLatin1Char(' ') + error.driverText()).toLower();
    return text.contains(QLatin1String("connection lost")) || text.contains(QLatin1String("server closed the connection"))
           || text.contains(QLatin1String("no connection to the server"))
           || text.contains(QLatin1String("could not send query")) || text.contains(QLatin1String("connection dead"))
           || text.contains(QLatin1String("terminating connection"));
}

void setDatabaseConnectionFailed()
{
    g_DBConnFailed = true;
}

} // namespace kwx
