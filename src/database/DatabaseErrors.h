#pragma once

#include <QString>

class QSqlError;

namespace kwx {

// The number and description of a driver error as an error-log line shows
// them: the native code when it is a number (else the generic database
// error), and the first line of the message. Lines after the first (the
// server's DETAIL and the statement context) are dropped: they can hold
// stored values, digests among them.
struct SqlFailure {
    long number;
    QString description;
};
SqlFailure describeSqlError(const QSqlError &error);

// True when the error says the connection to the server is gone (server
// restarted or stopped); the connection must then be opened again.
bool isConnectionLost(const QSqlError &error);

// Sets the program-wide flag g_DBConnFailed.
void setDatabaseConnectionFailed();

} // namespace kwx
