#pragma once

#include <QString>

namespace kwx {

// Where the PostgreSQL server listens (an installation setting).
struct ServerAddress {
    QString host = QStringLiteral("127.0.0.1");
    int port = 5432;
};

// Where and as whom a connection to the PostgreSQL server is opened.
struct ConnectionParameters {
    QString host = QStringLiteral("127.0.0.1");
    int port = 5432;
    QString database;
    QString user;
    QString password;
};

// The parameters for `database` as `user` on `server`.
ConnectionParameters connectionTo(const ServerAddress &server, const QString &database, const QString &user,
                                  const QString &password);

// The ODBC connection string of the PostgreSQL Unicode driver:
// Driver={PostgreSQL Unicode};CommLog=0;Debug=0;Server=…;Port=…;Database=…;Uid=…;Pwd=…;
// with no blank after a semicolon (the driver then ignores Server and Port).
// CommLog and Debug keep the driver's own logs of this connection off.
// A value holding ';', '{', '}', '=' or a blank is wrapped in braces with
// every '}' doubled. The result holds the password: it is never logged.
QString toBuildConnectionString(const ConnectionParameters &parameters);

// One value in the form above; exposed for the tests.
QString connectionStringValue(const QString &value);

} // namespace kwx
