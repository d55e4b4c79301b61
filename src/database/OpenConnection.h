#pragma once

#include "common/KwxError.h"
#include "database/ConnectionString.h"

#include <QString>

namespace kwx {

// A connection the server did not open. The description is the driver's
// first message line, or, when nothing answered within
// kConnectTimeoutSeconds, "the server at HOST:PORT gave no answer within N
// seconds", or why the installation's settings name no server (an invalid
// Port). Never holds the connection string. `sqlState` is the server's
// SQLSTATE of the refusal where the client library gives it (28P01: the
// password; 53300: no connection slot left, for the server, the login or the
// database; ...), else "".
class ConnectionRefused : public KwxError {
public:
    ConnectionRefused(long number, const QString &description, bool noAnswer, QString sqlState = {})
        : KwxError(number, description), noAnswer_(noAnswer), sqlState_(std::move(sqlState))
    {
    }
    bool noAnswer() const { return noAnswer_; }
    QString sqlState() const { return sqlState_; }

private:
    bool noAnswer_;
    QString sqlState_;
};

// Raises ConnectionRefused with the reason when `parameters` name no usable
// server (ServerAddress::unusable): no connection is tried then.
void refuseUnusableServer(const ConnectionParameters &parameters);

// Adds the QtSql connection `name` (QODBC) for `parameters` and opens it.
// Raises ConnectionRefused when the server does not open it, or, before any
// attempt, when the parameters name no usable server (the
// connection name is removed again, so no copy of the string stays), and
// KwxError before any attempt when the program's own driver configuration
// is not in use (DriverConfiguration.h) or a name cannot be written into the
// connection string.
void openOdbcConnection(const QString &name, const ConnectionParameters &parameters);

} // namespace kwx
