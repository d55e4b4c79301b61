#include "database/ConnectionString.h"

namespace kwx {

QString connectionStringValue(const QString &value)
{
    static const QString special = QStringLiteral(";{}= ");
    bool needsBraces = false;
    for (const QChar character : value) {
        if (special.contains(character) || character.isSpace()) {
            needsBraces = true;
            break;
        }
    }
    if (!needsBraces)
        return value;
    QString inner = value;
    inner.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + inner + QLatin1Char('}');
}

ConnectionParameters connectionTo(const ServerAddress &server, const QString &database, const QString &user,
                                  const QString &password)
{
    ConnectionParameters parameters;
    parameters.host = server.host;
    parameters.port = server.port;
    parameters.database = database;
    parameters.user = user;
    parameters.password = password;
    return parameters;
}

QString toBuildConnectionString(const ConnectionParameters &parameters)
{
    // The driver's session and debug logs of this connection stay off
    // whatever the machine's driver entry says: a session log holds the
    // connection's password and every refused statement with its values.
    // (The entry's own CommLog still applies while a process has no
    // connection open: psqlODBC then writes one line as the last one closes.)
    QString text = QStringLiteral("Driver={PostgreSQL Unicode};CommLog=0;Debug=0;");
    const auto append = [&text](const char *key, const QString &value) {
        text += QLatin1String(key) + QLatin1Char('=') + connectionStringValue(value) + QLatin1Char(';');
    };
    append("Server", parameters.host);
    append("Port", QString::number(parameters.port));
    append("Database", parameters.database);
    append("Uid", parameters.user);
    append("Pwd", parameters.password);
    return text;
}

} // namespace kwx
