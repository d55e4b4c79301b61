/*
 * Turns connection settings into the ODBC connection string for the PostgreSQL driver. Host,
 * database and login name are checked for characters that would break the string, while the
 * password is put in braces and can hold any of them. The driver's own options are nested as one
 * value inside pqopt. The unusable text is copied along by connectionTo but not looked at when the
 * string is built, so the code that opens a connection has to test it first.
 */
#include "database/ConnectionString.h"

#include "common/KwxError.h"

namespace kwx {
namespace {

// Refuses instead of escaping, because the driver would take added braces as part of the value.
// key is the wording for the error message, not the keyword in the string; the message does not
// show the value.
QString plainValue(const char *key, const QString &value)
{
    for (const QChar character : value) {
        if (character == QLatin1Char(';') || character == QLatin1Char('{') || character == QLatin1Char('}'))
            raiseError(kErrorInvalidCall, QStringLiteral("the %1 of the connection holds ';', '{' or '}'")
                                              .arg(QLatin1String(key)));
    }
    return value;
}

// The application name goes into the driver's option list unquoted.
QString applicationName(const QString &value)
{
    // A blank would begin another option within pqopt and "}" would close it early. The limit of
    // 128 is needed because isLetterOrNumber also accepts letters such as "é".
    for (const QChar character : value) {
        if (!(character.isLetterOrNumber() && character.unicode() < 128) && character != QLatin1Char('-')
            && character != QLatin1Char('_'))
            raiseError(kErrorInvalidCall, QStringLiteral("the application name of the connection holds a character "
                                                         "other than a letter, a digit, '-' or '_'"));
    }
    return value;
}

} // namespace

QString connectionStringPassword(const QString &password)
{
    QString inner = password;
    // The password a}b is written as {a}}b}.
    inner.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + inner + QLatin1Char('}');
}

ConnectionParameters connectionTo(const ServerAddress &server, const QString &database, const QString &user,
                                  const QString &password)
{
    // applicationName stays empty here; a caller that wants one sets it on the result.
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
    QString options = QStringLiteral("connect_timeout=%1 keepalives=1 keepalives_idle=%2 keepalives_interval=%3 "
                                     "keepalives_count=%4 tcp_user_timeout=%5")
                          .arg(kConnectTimeoutSeconds)
                          .arg(kKeepaliveIdleSeconds)
                          .arg(kKeepaliveIntervalSeconds)
                          .arg(kKeepaliveCount)
                          .arg(kTcpUserTimeoutMs);
    if (!parameters.applicationName.isEmpty())
        options += QStringLiteral(" application_name=") + applicationName(parameters.applicationName);
    // The braces hold the blanks and "=" signs of the options together as one value.
    QString text = QStringLiteral("Driver={PostgreSQL Unicode};CommLog=0;Debug=0;pqopt={%1};").arg(options);
    // Writes the value as it stands, so a text value has to go through plainValue or
    // connectionStringPassword before it gets here.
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
