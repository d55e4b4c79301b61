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

// Why the server refused to open a connection. PostgreSQL checks the
// password before the CONNECT privilege of the database, so a refusal for
// the privilege means the password was accepted. psqlODBC reports every
// refused connection with SQLSTATE 08001 and native code 101: the server's
// own SQLSTATE (28P01, 42501) does not reach QtSql, and the cause is read
// from the server's message as a server with English messages (lc_messages
// C or en_*) words it. A server that words it otherwise gives Other.
enum class LoginRefusal {
    Password,         // 28P01 "password authentication failed for user ..."
    ConnectPrivilege, // 42501 "permission denied for database ...": the password was accepted
    Other,            // anything else: the server is not reachable, the database is missing, ...
};
LoginRefusal loginRefusal(const QSqlError &error);

// Sets the program-wide flag g_DBConnFailed.
void setDatabaseConnectionFailed();

} // namespace kwx
