#pragma once

#include "database/ConnectionString.h"
#include "platform/SocketWatchdog.h"

#include <QHash>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class QSqlError;

namespace kwx {

class SqlSession;

// The rows of one query, read forward only. While a SqlRows lives, its
// prepared statement is not handed to another call; destroying it frees the
// result on the client. Must not outlive the session that made it.
class SqlRows {
public:
    SqlRows(SqlRows &&other) noexcept;
    SqlRows &operator=(SqlRows &&other) noexcept;
    SqlRows(const SqlRows &) = delete;
    SqlRows &operator=(const SqlRows &) = delete;
    ~SqlRows();

    // Moves to the next row; false after the last.
    bool next();
    // A value of the current row by position (select order) or by column
    // name. A SQL NULL gives a null QVariant.
    QVariant value(int column) const;
    QVariant value(const QString &column) const;
    int columnCount() const;
    QString columnName(int column) const;
    // -1 when the result has no such column.
    int indexOf(const QString &column) const;

private:
    friend class SqlSession;
    struct Statement;
    explicit SqlRows(std::shared_ptr<Statement> statement);
    void release();

    std::shared_ptr<Statement> statement_;
};

// One connection to the service database and the one path of every
// statement run on it (the database component and the mail queue each own
// one):
//
// - open() connects with a DSN-less ODBC string; the string holds the
//   password and is never logged.
// - Each distinct statement text is prepared once and reused with new bound
//   values. Values are texts bound in order to the '?' marks; a null QString
//   binds as '' (the columns are NOT NULL). Only names and fixed texts are
//   part of a statement text, never a value.
// - A failure raises KwxError(number, description): the driver's native
//   number when it is one, and the first line of its message only (the lines
//   after it can hold row values, digests among them).
// - A statement that finds the connection lost fails as above; the next
//   statement first opens the connection again with the same string (one
//   error-log line "toOpenConn, 0, The <label> was lost and has been opened
//   again"; while that fails, the first failure only is logged).
// - A server that accepts the connection and gives no answer within the
//   connect bound is not tried again for kNoAnswerRetryMs: the statements
//   in between fail at once with that failure, so that a silent server holds
//   the caller (the service's one event loop) for one connect bound now and
//   then, not for one at every statement.
// - A statement that failed is prepared again at its next use: a plan the
//   server cached may no longer fit the table (a column widened while the
//   connection lived: "cached plan must not change result type").
// - Statements run on their own (autocommit); there are no transactions.
// - With setTimeouts(), every connection (the first and each one opened
//   again) gets the server's lock_timeout and statement_timeout, so that no
//   statement waits on a row another session holds, or on a busy server,
//   beyond that bound: it fails instead, like any other failure.
// - The server's bounds hold only while the server runs. With a statement
//   bound set, each round trip to the server (prepare, execute) is also
//   bounded on this side: when no answer has come kAnswerMarginMs after the
//   statement bound in force, the connection's socket is shut down
//   (SocketWatchdog), the statement fails with "the server at HOST:PORT gave
//   no answer within N seconds; the connection is closed and opened again",
//   and the next statement opens the connection again as after a lost one.
//   Keepalives and a TCP user time-out (ConnectionString.h) find a host or
//   network that has gone while the connection is idle.
//
// One thread: the session is not re-entrant and must be used from the
// thread that made it.
class SqlSession {
public:
    // `label` names the connection in the log line of a reopen, e.g.
    // "database connection".
    explicit SqlSession(QString label);
    ~SqlSession();
    SqlSession(const SqlSession &) = delete;
    SqlSession &operator=(const SqlSession &) = delete;

    // Connects, closing any connection held before. Raises KwxError on
    // failure; the session is then not open, and each later statement first
    // tries to connect again (the failure of those tries is not logged again
    // until one succeeds).
    void open(const ConnectionParameters &parameters);
    // Closes and forgets the connection and its statements; closing what is
    // not open is silent.
    void close();
    bool isOpen() const;

    // Runs a statement that returns no rows; gives the number of rows it
    // touched (exact for INSERT, UPDATE and DELETE, 0 included).
    int execute(const QString &statement, const QStringList &values = {});
    // Runs a query.
    SqlRows select(const QString &statement, const QStringList &values = {});

    // Bounds in milliseconds of the statements of every connection opened
    // from now on (0: none). A connection on which they cannot be set is
    // not used.
    struct Timeouts {
        int lockMs = 0;
        int statementMs = 0;
    };
    void setTimeouts(Timeouts timeouts) { timeouts_ = timeouts; }

    // While it lives, the statements of `session` may run up to
    // `statementMs` instead of the statement bound of setTimeouts() (the
    // lock bound stays): for the few statements that read a whole table,
    // which a slow machine may take longer for than for a statement on a
    // few rows. The bound is changed on the server before the next
    // statement runs, and back before the first statement after.
    class LongerStatements {
    public:
        LongerStatements(SqlSession &session, int statementMs);
        ~LongerStatements();
        LongerStatements(const LongerStatements &) = delete;
        LongerStatements &operator=(const LongerStatements &) = delete;

    private:
        SqlSession &session_;
        int previousMs_;
    };

    // With notices on, the lines of a connection that was lost and cannot
    // be opened again, or has been opened again, are told the terminal as
    // well, with the server (ErrorLog.h, logErrorAndTellTerminal): for the
    // service's own connection, whose loss an operator must see.
    void setTerminalNotices(bool on) { terminalNotices_ = on; }

    // Called after a lost connection has been opened again, before the
    // statement that asked for it runs: the database may have changed in
    // between (restored, for instance).
    void setReopenedHandler(std::function<void()> handler) { reopened_ = std::move(handler); }

    // At most this many prepared statements are kept; the least recently
    // used one goes first.
    static constexpr int kMaxPreparedStatements = 512;

    // How long a server that gave no answer is left alone (monotonic clock).
    static constexpr qint64 kNoAnswerRetryMs = 30000;

    // How much longer than the statement bound in force an answer may take
    // before the connection is given up: the server's own cancel, and its
    // answer, come well within it.
    static constexpr int kAnswerMarginMs = 10000;

private:
    using Statement = SqlRows::Statement;

    std::shared_ptr<Statement> run(const QString &statement, const QStringList &values);
    std::shared_ptr<Statement> prepared(const QString &statement);
    void evictLeastRecentlyUsed();
    void reopenIfLost();
    void connect();
    void applyTimeouts();
    // Gives the server's session the statement bound asked for now, when it
    // has another one.
    void applyStatementBound();
    void dropConnection();
    [[noreturn]] void raise(const QSqlError &error);
    // Marks the connection lost; `cause` is told with the reopen.
    void loseConnection(const QString &cause);
    // "host:port" of the connection.
    QString serverText() const;
    // " (cause)" of the loss, "" when unknown.
    QString lostCauseText() const;
    // One "toOpenConn" line about the connection, and `notice` on the
    // terminal with terminal notices on.
    void logConnectionState(long number, const QString &description, const QString &notice);
    // Runs `roundTrip` (one exchange with the server; true when it
    // succeeded) under the watchdog. When the bound passed, the connection
    // is lost: a failed round trip raises the no-answer failure, a
    // successful one stands (its answer came as the socket went).
    bool withinAnswerBound(const std::function<bool()> &roundTrip);
    // The watchdog's bound of a round trip now; 0 without a statement bound.
    int answerBoundMs() const;

    QString label_;
    QString connectionName_;
    ConnectionParameters connectionParameters_; // holds the password: never logged
    bool hasParameters_ = false;
    bool connectionLost_ = false;
    bool reopenFailureLogged_ = false;
    // A connection was open since open() (the next one is "opened again").
    bool everOpened_ = false;
    bool terminalNotices_ = false;
    // Why the connection was lost (told with its reopen).
    QString lostCause_;
    // The last connect that got no answer: when (monotonic ms, -1 for none)
    // and its failure.
    qint64 noAnswerAtMs_ = -1;
    long noAnswerNumber_ = 0;
    QString noAnswerText_;
    quint64 useCounter_ = 0;
    QHash<QString, std::shared_ptr<Statement>> statements_;
    std::function<void()> reopened_;
    Timeouts timeouts_;
    // The statement bound asked for by a LongerStatements (0: none), and
    // the one the server's session has (-1: unknown, set again).
    int longerStatementMs_ = 0;
    int appliedStatementMs_ = -1;
    // The socket of the connection (invalid when it could not be told).
    platform::SocketHandle socket_;
    platform::SocketWatchdog watchdog_;
};

// The bounds of the service's own sessions (the database component and the
// mail queue): a row that another session holds (the web interface, an
// operator's psql in an open transaction) is waited for 3 s at most, any
// statement runs 5 s at most.
inline constexpr SqlSession::Timeouts kServiceSessionTimeouts{3000, 5000};
// The statements that read a whole history table (a day's extract for the
// backup, the count of a table, the trim of a scope) take well under 1 s
// here, but far longer on a slow machine with a cold disk; cancelled, they
// would lose the day's backup or fail every history write. They may run
// this long.
inline constexpr int kServiceWholeTableStatementMs = 30000;

} // namespace kwx
