/*
 * Keeps the mail queue in one database table through a single session, with statement texts built
 * once and shared by all queue objects. A mail enters through insert, is offered by oldest, and
 * then either leaves through remove or goes to the back through renew. LastDateModified decides
 * its place, so renewing a failed mail lets the others be offered first.
 */
#include "notify/MailQueue.h"

#include "common/DateTimeText.h"
#include "common/KwxError.h"
#include "common/TextHelpers.h"
#include "database/Schema.h"

namespace kwx {
namespace {

// Statement texts, built once from the schema's names.
struct QueueStatements {
    QString selectOldest;
    QString selectOldestNamed;
    QString selectKey;
    QString selectFileNames;
    QString insert;
    QString remove;
    QString renew;
};

const QueueStatements &statements()
{
    // A local static is made on first use and, by the C++ rules, once only even when several
    // threads arrive together.
    static const QueueStatements made = [] {
        const QString table = schema::quoted(schema::kSMTPList);
        const QString key = schema::quoted(QStringLiteral("Idx"));
        const QString fileName = schema::quoted(QStringLiteral("FileName"));
        const QString modified = schema::quoted(QStringLiteral("LastDateModified"));
        // Equal moments come in key order, so the order is total.
        const QString oldestFirst = QStringLiteral(" ORDER BY %1,%2 LIMIT 1").arg(modified, key);
        QueueStatements texts;
        texts.selectOldest = QStringLiteral("SELECT %1,%2 FROM %3").arg(key, fileName, table) + oldestFirst;
        // %2 appears twice because FileName is both read and compared; the single ? is bound at
        // each call.
        texts.selectOldestNamed =
            QStringLiteral("SELECT %1,%2 FROM %3 WHERE %2=?").arg(key, fileName, table) + oldestFirst;
        texts.selectKey = QStringLiteral("SELECT %1 FROM %2 WHERE %1=?").arg(key, table);
        texts.selectFileNames = QStringLiteral("SELECT %1 FROM %2").arg(fileName, table);
        texts.insert = QStringLiteral("INSERT INTO %1 (%2,%3,%4) VALUES (?,?,?)").arg(table, key, fileName, modified);
        texts.remove = QStringLiteral("DELETE FROM %1 WHERE %2=?").arg(table, key);
        texts.renew = QStringLiteral("UPDATE %1 SET %2=? WHERE %3=?").arg(table, modified, key);
        return texts;
    }();
    return made;
}

} // namespace

MailQueue::MailQueue(ServerAddress server) : server_(std::move(server))
{
    // Set before any open can run, so the first connection already has these limits.
    session_.setTimeouts(kServiceSessionTimeouts);
}

MailQueue::~MailQueue()
{
    close();
}

bool MailQueue::isOpen() const
{
    return session_.isOpen();
}

void MailQueue::open(const QString &user, const QString &password, const QString &database)
{
    ConnectionParameters parameters = connectionTo(server_, database, user, password);
    parameters.applicationName = QStringLiteral("kwx02-mail");
    session_.open(parameters);
}

void MailQueue::close()
{
    session_.close();
}

QString MailQueue::oldest(QString &key, const QString &storedFileName)
{
    SqlRows rows = storedFileName.isEmpty() ? session_.select(statements().selectOldest)
                                            : session_.select(statements().selectOldestNamed, {storedFileName});
    // With no row the caller's key stays as it was, so the empty return value is what tells the
    // two cases apart.
    if (!rows.next())
        return QString();
    key = rows.value(0).toString();
    return rows.value(1).toString();
}

bool MailQueue::exists(const QString &key)
{
    return session_.select(statements().selectKey, {key}).next();
}

QStringList MailQueue::storedFileNames()
{
    SqlRows rows = session_.select(statements().selectFileNames, {});
    QStringList names;
    while (rows.next())
        names << rows.value(0).toString();
    return names;
}

QString MailQueue::insert(const QDateTime &moment, const QString &storedFileName)
{
    QString key;
    do {
        // Keys of one moment differ only in their random part, so a draw can repeat and is tested
        // against the table before use.
        key = compactStamp(moment) + randomNumbersText(3);
    } while (exists(key));
    if (session_.execute(statements().insert, {key, storedFileName, toFormatDateTime(moment, 0)}) != 1)
        raiseError(kErrorDatabase, QStringLiteral("The mail queue row was not inserted"));
    return key;
}

void MailQueue::remove(const QString &key)
{
    // The row count is not checked: removing a row that is already gone is silent.
    session_.execute(statements().remove, {key});
}

void MailQueue::renew(const QString &key)
{
    session_.execute(statements().renew, {nowDateTimeText(), key});
}

} // namespace kwx
