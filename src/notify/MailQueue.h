#pragma once

#include "database/ConnectionString.h"
#include "database/SqlSession.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace kwx {

// The alarm-mail queue: rows of tb_SMTPList on a connection of its own,
// each naming a mail file in the cache folder. The rows are served in
// ascending order of LastDateModified (the queuing moment). Statements run on
// the queue's own SqlSession: values bound, failures raised as KwxError with
// the driver's first message line, a lost connection opened again.
class MailQueue {
public:
    explicit MailQueue(ServerAddress server);
    ~MailQueue();
    MailQueue(const MailQueue &) = delete;
    MailQueue &operator=(const MailQueue &) = delete;

    // Opens the connection; raises KwxError on failure.
    void open(const QString &user, const QString &password, const QString &database);
    // Closes and releases the connection; closing what is not open is silent.
    void close();
    bool isOpen() const;
    // Called when a statement has opened the connection again (after a lost
    // connection, or after an open that failed), before that statement runs.
    // The handler may run statements of its own and must not raise.
    void setReopenedHandler(std::function<void()> handler) { session_.setReopenedHandler(std::move(handler)); }

    // The oldest row (only among rows whose stored FileName equals
    // `storedFileName` when that is not empty): its Idx goes to `key`, its
    // FileName is returned as stored. No row: "" and `key` untouched.
    QString oldest(QString &key, const QString &storedFileName);
    // Inserts a row under a key drawn from `moment` (drawn again while it is
    // in use) and returns the key.
    QString insert(const QDateTime &moment, const QString &storedFileName);
    bool exists(const QString &key);
    // The FileName of every row, as stored.
    QStringList storedFileNames();
    void remove(const QString &key);
    // Stamps the row with the present moment: it goes behind every mail
    // queued before now.
    void renew(const QString &key);

private:
    ServerAddress server_;
    SqlSession session_{QStringLiteral("mail queue connection")};
};

} // namespace kwx
