#include "database/U_Database.h"

#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "database/DatabaseErrors.h"

namespace kwx {

U_Database::U_Database(ServerAddress server) : server_(std::move(server))
{
    // The database may have been restored while the server was away.
    session_.setReopenedHandler([this] { historyCounts_.forgetAll(); });
    session_.setTimeouts(kServiceSessionTimeouts);
    session_.setTerminalNotices(true);
}

U_Database::~U_Database()
{
    releaseConnection();
}

void U_Database::toOpenConn(const QString &M_User, const QString &M_Pw, const QString &M_Database,
                            const QString &M_DataSource)
{
    Q_UNUSED(M_DataSource)
    releaseConnection();
    try {
        ConnectionParameters parameters = connectionTo(server_, M_Database, M_User, M_Pw);
        parameters.applicationName = QStringLiteral("kwx02");
        session_.open(parameters);
    } catch (const KwxError &error) {
        logErrorAndTellTerminal(QStringLiteral("toOpenConn"), error.number(), error.description(),
                                QStringLiteral("the database %1 on %2:%3 cannot be opened: %4; the service runs on and opens "
                                               "it once the server answers")
                                    .arg(printableText(M_Database), server_.host)
                                    .arg(server_.port)
                                    .arg(printableText(error.description())));
        setDatabaseConnectionFailed();
    } catch (const std::exception &error) {
        logError(QStringLiteral("toOpenConn"), error);
        setDatabaseConnectionFailed();
    }
}

void U_Database::toCloseConn()
{
    releaseConnection();
}

bool U_Database::isOpen() const
{
    return session_.isOpen();
}

void U_Database::releaseConnection()
{
    // The next connection may reach another database, or this one changed
    // while it was closed: history rows are counted again.
    historyCounts_.forgetAll();
    session_.close();
}

int U_Database::execute(const QString &statement, const QStringList &values)
{
    return session_.execute(statement, values);
}

SqlRows U_Database::select(const QString &statement, const QStringList &values)
{
    return session_.select(statement, values);
}

bool U_Database::changedOneRow(const QString &member, int changed, const QString &row)
{
    if (changed == 1)
        return true;
    // Row level security, a trigger or a rule of the table, or a row that
    // is gone: the write is lost without a failure of its own.
    logError(member, kErrorDatabase,
             QStringLiteral("The update of %1 changed %2 rows; the value was not stored").arg(row, QString::number(changed)));
    return false;
}

bool U_Database::trapped(const QString &member, const std::function<void()> &body)
{
    try {
        body();
        return true;
    } catch (const std::exception &error) {
        logError(member, error);
        return false;
    }
}

} // namespace kwx
