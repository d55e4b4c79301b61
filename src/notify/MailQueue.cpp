#include "notify/MailQueue.h"

#include "common/DateTimeText.h"
#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "common/TextHelpers.h"
#include "database/DatabaseErrors.h"
#include "platform/Clock.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace kwx {
namespace {

const QString kSelectOldest = QStringLiteral(
    R"(SELECT "Idx", "FileName" FROM "tb_SMTPList" ORDER BY "LastDateModified", "Idx" LIMIT 1)");
const QString kSelectOldestNamed = QStringLiteral(
    R"(SELECT "Idx", "FileName" FROM "tb_SMTPList" WHERE "FileName" = ? ORDER BY "LastDateModified", "Idx" LIMIT 1)");
const QString kSelectFileNames = QStringLiteral(R"(SELECT "FileName" FROM "tb_SMTPList")");
const QString kSelectKey = QStringLiteral(R"(SELECT "Idx" FROM "tb_SMTPList" WHERE "Idx" = ?)");
const QString kInsert = QStringLiteral(
    R"(INSERT INTO "tb_SMTPList" ("Idx", "FileName", "LastDateModified") VALUES (?, ?, ?))");
const QString kDelete = QStringLiteral(R"(DELETE FROM "tb_SMTPList" WHERE "Idx" = ?)");
const QString kRenew = QStringLiteral(R"(UPDATE "tb_SMTPList" SET "LastDateModified" = ? WHERE "Idx" = ?)");

QString newConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("kwx-mail-%1").arg(++counter);
}

} // namespace

MailQueue::MailQueue(ServerAddress server) : server_(std::move(server)), connectionName_(newConnectionName()) {}

MailQueue::~MailQueue()
{
    close();
}

bool MailQueue::isOpen() const
{
    return QSqlDatabase::contains(connectionName_) && QSqlDatabase::database(connectionName_, false).isOpen();
}

void MailQueue::open(const QString &user, const QString &password, const QString &database)
{
    close();
    const ConnectionParameters parameters = connectionTo(server_, database, user, password);
    const QString connectionString = toBuildConnectionString(parameters);
    {
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), connectionName_);
        connection.setDatabaseName(connectionString);
        if (!connection.open()) {
            const SqlFailure failure = describeSqlError(connection.lastError());
            connection = QSqlDatabase();
            QSqlDatabase::removeDatabase(connectionName_);
            throw KwxError(failure.number, failure.description);
        }
    }
    connectionString_ = connectionString;
    connectionLost_ = false;
}

void MailQueue::close()
{
    connectionString_.fill(QLatin1Char('\0'));
    connectionString_.clear();
    if (!QSqlDatabase::contains(connectionName_))
        return;
    {
        QSqlDatabase connection = QSqlDatabase::database(connectionName_, false);
        connection.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

void MailQueue::reopenIfLost()
{
    if (!connectionLost_ || connectionString_.isEmpty())
        return;
    {
        QSqlDatabase connection = QSqlDatabase::database(connectionName_, false);
        connection.close();
        if (!connection.open()) {
            const SqlFailure failure = describeSqlError(connection.lastError());
            throw KwxError(failure.number, failure.description);
        }
    }
    connectionLost_ = false;
    logError(QStringLiteral("toOpenConn"), 0, QStringLiteral("The mail queue connection was lost and has been opened again"));
}

QSqlQuery MailQueue::run(const QString &statement, const QStringList &values)
{
    if (!QSqlDatabase::contains(connectionName_))
        throw KwxError(kErrorConnectionClosed, QStringLiteral("Operation is not allowed when the object is closed."));
    reopenIfLost();
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    query.setForwardOnly(true);
    const auto raise = [&] {
        const QSqlError error = query.lastError();
        if (isConnectionLost(error))
            connectionLost_ = true;
        const SqlFailure failure = describeSqlError(error);
        throw KwxError(failure.number, failure.description);
    };
    if (!query.prepare(statement))
        raise();
    for (const QString &value : values)
        query.addBindValue(value.isNull() ? QStringLiteral("") : value);
    if (!query.exec())
        raise();
    return query;
}

int MailQueue::execute(const QString &statement, const QStringList &values)
{
    return run(statement, values).numRowsAffected();
}

QString MailQueue::oldest(QString &key, const QString &storedFileName)
{
    QSqlQuery query = storedFileName.isEmpty() ? run(kSelectOldest, {}) : run(kSelectOldestNamed, {storedFileName});
    if (!query.next())
        return QString();
    key = query.value(0).toString();
    return query.value(1).toString();
}

bool MailQueue::exists(const QString &key)
{
    return run(kSelectKey, {key}).next();
}

QStringList MailQueue::storedFileNames()
{
    QSqlQuery query = run(kSelectFileNames, {});
    QStringList names;
    while (query.next())
        names << query.value(0).toString();
    return names;
}

QString MailQueue::insert(const QDateTime &moment, const QString &storedFileName)
{
    QString key;
    do {
        key = compactStamp(moment) + randomNumbersText(3);
    } while (exists(key));
    if (execute(kInsert, {key, storedFileName, toFormatDateTime(moment, 0)}) != 1)
        throw KwxError(kErrorDatabase, QStringLiteral("The mail queue row was not inserted"));
    return key;
}

void MailQueue::remove(const QString &key)
{
    execute(kDelete, {key});
}

void MailQueue::renew(const QString &key)
{
    execute(kRenew, {nowDateTimeText(), key});
}

} // namespace kwx
