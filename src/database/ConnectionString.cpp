#include "database/ConnectionString.h"

#include "common/KwxError.h"

namespace kwx {
namespace {

QString plainValue(const char *key, const QString &value)
{
    for (const QChar character : value) {
        if (character == QLatin1Char(';') || character == QLatin1Char('{') || character == QLatin1Char('}'))
            raiseError(kErrorInvalidCall, QStringLiteral("the %1 of the connection holds ';', '{' or '}'")
                                              .arg(QLatin1String(key)));
    }
    return value;
}

} // namespace

QString connectionStringPassword(const QString &password)
{
    QString inner = password;
    inner.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + inner + QLatin1Char('}');
}

ConnectionParameters connectionTo(const ServerAddress &server, const QString &database, const QString &user,
                                  const QString &password)
{
    ConnectionParameters parameters;
    parameters.host = server.host;
    parameters.port = server.port;
    parameters.unusable = server.unusable;
    parameters.database = database;
    parameters.user = user;
    parameters.password = password;
    return parameters;
}

QString toBuildConnectionString(const ConnectionParameters &parameters)
{
    // The driver's session and debug logs of this connection stay off
    // whatever a driver entry says (the program's own entry turns them off
    // for the whole process, see DriverConfiguration.h).
    QString text = QStringLiteral("Driver={PostgreSQL Unicode};CommLog=0;Debug=0;pqopt={connect_timeout=%1};")
                       .arg(kConnectTimeoutSeconds);
    const auto append = [&text](const char *key, const QString &value) {
        text += QLatin1String(key) + QLatin1Char('=') + value + QLatin1Char(';');
    };
    append("Server", plainValue("host", parameters.host));
    append("Port", QString::number(parameters.port));
    append("Database", plainValue("database name", parameters.database));
    append("Uid", plainValue("login name", parameters.user));
    append("Pwd", connectionStringPassword(parameters.password));
    return text;
}

} // namespace kwx
