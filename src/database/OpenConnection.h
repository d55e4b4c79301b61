#pragma once

#include "common/KwxError.h"
#include "database/ConnectionString.h"

#include <QString>

namespace kwx {

// A connection the server did not open. The description is the driver's
// first message line, or, when nothing answered within
// kConnectTimeoutSeconds, "the server at HOST:PORT gave no answer within N
// seconds". Never holds the connection string.
class ConnectionRefused : public KwxError {
public:
    ConnectionRefused(long number, const QString &description, bool noAnswer)
        : KwxError(number, description), noAnswer_(noAnswer)
    {
    }
    bool noAnswer() const { return noAnswer_; }

private:
    bool noAnswer_;
};

// Adds the QtSql connection `name` (QODBC) for `parameters` and opens it.
// Raises ConnectionRefused when the server does not open it (the
// connection name is removed again, so no copy of the string stays), and
// KwxError before any attempt when the program's own driver configuration
// is not in use (DriverConfiguration.h) or a name cannot be written into the
// connection string.
void openOdbcConnection(const QString &name, const ConnectionParameters &parameters);

} // namespace kwx
