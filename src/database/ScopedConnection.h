#pragma once

#include "common/KwxError.h"
#include "database/ConnectionString.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kwx {

// How long a statement of the creation may wait for a lock another session
// holds, and how long it may run. The server enforces both; the client
// gives up on a server that does not answer kNoAnswerGraceMs after the
// statement bound.
struct StatementBounds {
    int lockMs = 10000;
    int statementMs = 30000;
};
inline constexpr StatementBounds kCreationBounds{10000, 30000};
inline constexpr int kNoAnswerGraceMs = 5000;

// A statement failed: the server's first message line (never a statement's
// values) and its SQLSTATE ("" when the client failed, e.g. on a session the
// server ended).
class StatementFailed : public KwxError {
public:
    StatementFailed(const QString &description, QString sqlState)
        : KwxError(kErrorDatabase, description), sqlState_(std::move(sqlState))
    {
    }
    QString sqlState() const { return sqlState_; }

private:
    QString sqlState_;
};

// A statement waited for a lock beyond the lock bound, ran beyond the
// statement bound, or the server did not answer. The text names what the
// statement worked on and the session holding the lock (pid, user,
// application) as seen while it waited. The statement was cancelled: it
// made nothing. Not a KwxError: it ends the whole creation, whatever step
// met it.
class WaitExceeded {
public:
    explicit WaitExceeded(QString description) : description_(std::move(description)) {}
    QString description() const { return description_; }

private:
    QString description_;
};

// One session of the creation of the database and its checks, for the
// duration of a scope, through PostgreSQL's client library: it gives the
// server's SQLSTATE of a refused login and of a failed statement, and lets
// the session be watched while a statement waits. Every session gets the
// lock and statement bounds and the application name "kwx02 database
// creation" when it opens. Values are bound to the '?' marks in order ('' for
// a null text); only names and fixed texts are part of a statement text.
// An open the server refuses raises ConnectionRefused (OpenConnection.h)
// with the server's SQLSTATE; a failed statement raises StatementFailed; a
// bound passed raises WaitExceeded. Blocks for at most the bounds above.
class ScopedConnection {
public:
    explicit ScopedConnection(const ConnectionParameters &parameters, StatementBounds bounds = kCreationBounds);
    ~ScopedConnection();
    ScopedConnection(const ScopedConnection &) = delete;
    ScopedConnection &operator=(const ScopedConnection &) = delete;

    // True once a statement has found the session gone (the server ended
    // it, or stopped): every later statement would fail the same way.
    bool lost() const;

    // Runs one statement; answers the number of rows it touched.
    int run(const QString &statement, const QStringList &values = {});
    // The first column of the first row, "" when there is none.
    QString value(const QString &statement, const QStringList &values = {});
    // Every row, each as texts in column order (a boolean as "t" or "f").
    QList<QStringList> rows(const QString &statement, const QStringList &values = {});

    // No statement of this session reaches the server log, also one that
    // fails or is sampled: the default rows carry digests. Superuser
    // sessions only.
    void stopStatementLogging();

    // Runs `work` in one transaction; rolls back and raises when it fails.
    void inTransaction(const std::function<void()> &work);

    // What the next statements work on, as a wait names it ("the login
    // \"kwx-02\""); "" names the object of the lock the statement waits for.
    void setSubject(const QString &subject) { subject_ = subject; }

private:
    struct Session;

    QList<QStringList> execute(const QString &statement, const QStringList &values, int *touched);

    std::unique_ptr<Session> session_;
    QString subject_;
};

// The SCRAM-SHA-256 verifier of `password` for `role`, made here as psql's
// \password makes it (a random salt, 4096 iterations): CREATE and ALTER ROLE
// send it instead of the password, so that no log, statistics view or
// waiting statement of the server ever shows the password. Raises KwxError
// when it cannot be made.
QString scramVerifier(const QString &password, const QString &role);

} // namespace kwx
