#pragma once

#include "database/ConnectionString.h"

#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <functional>

class QSqlError;

namespace kwx {

// One QSqlDatabase connection for the duration of a scope, for the creation
// of the database and its checks. Failures raise KwxError with the driver's
// first message line (never a statement's values); an open the server
// refuses raises ConnectionRefused (OpenConnection.h).
class ScopedConnection {
public:
    explicit ScopedConnection(const ConnectionParameters &parameters);
    ~ScopedConnection();
    ScopedConnection(const ScopedConnection &) = delete;
    ScopedConnection &operator=(const ScopedConnection &) = delete;

    // True once a statement has found the session gone (the server ended
    // it, or stopped): every later statement would fail the same way.
    bool lost() const { return lost_; }

    // Runs one statement; values are bound in order ('' for a null text).
    QSqlQuery run(const QString &statement, const QStringList &values = {});
    // The first column of the first row, "" when there is none.
    QString value(const QString &statement, const QStringList &values = {});
    // Every row, each as texts in column order.
    QList<QStringList> rows(const QString &statement, const QStringList &values = {});

    // The statement log stays off for every statement of this session, also
    // for one that fails: the role statement carries the password as a
    // literal, and the default rows carry digests. Superuser sessions only.
    void stopStatementLogging();

    // Runs `work` in one transaction; rolls back and raises when it fails.
    void inTransaction(const std::function<void()> &work);

private:
    [[noreturn]] void fail(const QSqlError &error);

    QString name_;
    bool lost_ = false;
};

} // namespace kwx
