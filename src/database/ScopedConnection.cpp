/*
 * Opens a PostgreSQL session with libpq's non-blocking calls and runs statements on it one at a
 * time under time bounds. run(), value() and rows() go through execute(), which numbers the '?'
 * marks, sends the statement and leaves the waiting to Session::wait(). That loop asks a second
 * session who holds the lock, cancels at a deadline and finally gives the session up. The server's
 * own timeouts, set at connect, normally end a statement earlier; raiseFailure() tells them by
 * their SQLSTATE and throws WaitExceeded, or StatementFailed for other errors. After a session is
 * given up, lost() is true and execute() refuses further work.
 */
#include "database/ScopedConnection.h"

#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "database/OpenConnection.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>

namespace kwx {
namespace {

// Shown by the server in pg_stat_activity, where look() reads the same field of other sessions.
// The watching session adds " (watch)", so the two can be told apart.
const QByteArray kApplicationName = "kwx02 database creation";
// While a statement waits, the session holding its lock is looked up this
// often, so that the last look is at most this old when the bound passes.
constexpr int kLookIntervalMs = 1000;
// How long a cancelled statement is given to end before the session is
// closed.
constexpr int kCancelGraceMs = 2000;

// libpq wants PQfinish even for a connection that failed, since the object also holds memory. With
// the deleter, the throws in connect() need no clean-up of their own.
struct ConnectionDeleter {
    void operator()(PGconn *connection) const { PQfinish(connection); }
};
using Connection = std::unique_ptr<PGconn, ConnectionDeleter>;

struct ResultDeleter {
    void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The first line of a client library message, without the SQLSTATE that the
// verbose form puts after the severity ("FATAL:  28P01: password ..."), and
// that SQLSTATE.
struct Message {
    QString text;
    QString sqlState;
};

// A refused connection gives no result object with separate error fields, so its SQLSTATE has to
// be cut out of the text.
Message firstLine(const char *message)
{
    QString text = QString::fromUtf8(message).section(QLatin1Char('\n'), 0, 0).trimmed();
    static const QRegularExpression code(QStringLiteral(":  ([0-9A-Z]{5}): "));
    const QRegularExpressionMatch match = code.match(text);
    QString sqlState;
    if (match.hasMatch()) {
        sqlState = match.captured(1);
        // Removes the code with its colon and space, 5 + 2 characters. "FATAL:  28P01: password
        // ..." has the code at position 8 and becomes "FATAL:  password ...".
        text.remove(match.capturedStart(1), match.capturedLength(1) + 2);
    }
    if (text.isEmpty())
        text = QStringLiteral("Database error");
    return {text, sqlState};
}

// Waits until the socket of `connection` is ready for `events` or the time
// left passes; false when it passed.
bool waitForSocket(PGconn *connection, short events, qint64 leftMs)
{
    // The socket is asked for at each call, because libpq may change to another one while it tries
    // the addresses of a host.
    pollfd descriptor{PQsocket(connection), events, 0};
    for (;;) {
        // The lower clamp matters: poll() takes a negative time as "wait for ever", and `leftMs`
        // goes below 0 when the caller is late. With 0 it only looks and returns at once.
        const int ready = ::poll(&descriptor, 1, int(std::clamp<qint64>(leftMs, 0, 60000)));
        // A signal starts the wait again. Another poll error counts as ready, so the libpq call
        // that follows meets the problem and reports it.
        if (ready >= 0 || errno != EINTR)
            return ready != 0;
    }
}

// Opens a session; raises ConnectionRefused.
Connection connect(const ConnectionParameters &parameters, const StatementBounds &bounds, const QByteArray &application)
{
    refuseUnusableServer(parameters);
    // These arrays must be named locals: `values` below holds bare pointers into them until libpq
    // has taken its copies.
    const QByteArray host = parameters.host.toUtf8();
    const QByteArray port = QByteArray::number(parameters.port);
    const QByteArray database = parameters.database.toUtf8();
    const QByteArray user = parameters.user.toUtf8();
    const QByteArray password = parameters.password.toUtf8();
    const QByteArray timeout = QByteArray::number(kConnectTimeoutSeconds);
    // Options of the session's start: they take precedence over settings of
    // the login or the database.
    const QByteArray options = "-c lock_timeout=" + QByteArray::number(bounds.lockMs) + " -c statement_timeout="
                               + QByteArray::number(bounds.statementMs);
    // The two arrays run in parallel and end with a null pointer, so a keyword and its value must
    // be added at the same place. UTF8 is fixed because results and messages are read with
    // fromUtf8().
    const char *keywords[] = {"host", "port", "dbname", "user", "password", "connect_timeout", "application_name",
                              "options", "client_encoding", nullptr};
    const char *values[] = {host.constData(), port.constData(), database.constData(), user.constData(),
                            password.constData(), timeout.constData(), application.constData(), options.constData(),
                            "UTF8", nullptr};
    // The last argument, 0, keeps libpq from reading a database name with '=' in it as a whole
    // connection string. A null return means that memory ran out; other failures show in the
    // status of the object.
    Connection connection(PQconnectStartParams(keywords, values, 0));
    if (!connection)
        throw ConnectionRefused(kErrorDatabase, QStringLiteral("out of memory"), false);
    // The verbose form carries the server's SQLSTATE.
    PQsetErrorVerbosity(connection.get(), PQERRORS_VERBOSE);
    // PQconnectPoll() leaves the time limit to its caller, hence this clock over the whole start
    // of the session and not over one step of it.
    QElapsedTimer clock;
    clock.start();
    // libpq asks for the first wait to be for writing, as if PQconnectPoll() had just returned
    // this value.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (PQstatus(connection.get()) != CONNECTION_BAD && status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
        const qint64 left = kConnectTimeoutSeconds * 1000 - clock.elapsed();
        if (!waitForSocket(connection.get(), status == PGRES_POLLING_READING ? POLLIN : POLLOUT, left))
            throw ConnectionRefused(kErrorDatabase,
                                    QStringLiteral("the server at %1:%2 gave no answer within %3 seconds")
                                        .arg(parameters.host, QString::number(parameters.port),
                                             QString::number(kConnectTimeoutSeconds)),
                                    true);
        status = PQconnectPoll(connection.get());
    }
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        const Message message = firstLine(PQerrorMessage(connection.get()));
        throw ConnectionRefused(kErrorDatabase, message.text, false, message.sqlState);
    }
    // Verbose messages are needed for the start only. Later errors bring their SQLSTATE in a field
    // of the result, which raiseFailure() reads.
    PQsetErrorVerbosity(connection.get(), PQERRORS_DEFAULT);
    return connection;
}

// The statement with '?' marks numbered as the server takes them ($1, $2,
// ...); marks inside quoted names and string constants stay.
QByteArray numberedMarks(const QString &statement)
{
    QString text;
    text.reserve(statement.size() + 16);
    int mark = 0;
    // Null while outside quotes, otherwise the character that opened them and that alone can close
    // them. A question mark outside quotes is taken as a mark, so statements given to this class
    // cannot use PostgreSQL's ? operator.
    QChar quote;
    for (qsizetype i = 0; i < statement.size(); ++i) {
        const QChar character = statement.at(i);
        if (!quote.isNull()) {
            // A doubled quote closes and opens again at once, so it needs no case of its own. In
            // "a""?" the question mark is still inside and stays.
            if (character == quote)
                quote = QChar();
            text.append(character);
        } else if (character == QLatin1Char('\'') || character == QLatin1Char('"')) {
            quote = character;
            text.append(character);
        } else if (character == QLatin1Char('?')) {
            text += QLatin1Char('$') + QString::number(++mark);
        } else {
            text.append(character);
        }
    }
    return text.toUtf8();
}

// Seconds of a bound: "10", "1.5".
QString seconds(qint64 ms)
{
    return QString::number(ms / 1000.0);
}

// For messages only: quotes inside are not doubled, so the result must not go into a statement.
// The names to be put into SQL have their own function in Schema.cpp.
QString quotedText(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

// Both connections use the same parameters and bounds. `connection` becomes null when wait() gives
// the session up, and lost() tests for that before it touches libpq.
struct ScopedConnection::Session {
    ConnectionParameters parameters; // for the watching session; holds the password
    StatementBounds bounds;
    Connection connection;
    Connection watcher;
    // Stays set for the life of the session. Trying again at each look could cost the whole
    // connect timeout each time, while the statement is waiting.
    bool watcherFailed = false;

    ~Session() { parameters.password.fill(QLatin1Char('\0')); }

    // What a look at a waiting statement found.
    struct Look {
        QString lockObject;  // the relation whose lock it waits for; "" for another kind of lock
        QStringList holders; // "the session 123 of the user "u" (application "a")"
    };

    Look look(int pid);
    [[noreturn]] void raiseFailure(PGresult *result, const QString &subject, qint64 elapsedMs, const Look &seen);
    QString waitText(const QString &subject, const Look &seen) const;
    Result wait(const QString &subject);
};

// Asks from outside, because the waiting session can take no second statement. Failures here are
// not thrown: they leave `seen` partly or wholly empty and cost only detail in a later message.
// The calls block, so wait() does not watch its own socket meanwhile.
ScopedConnection::Session::Look ScopedConnection::Session::look(int pid)
{
    Look seen;
    if (watcherFailed)
        return seen;
    try {
        // Opened at the first look, so a session whose statements end within kLookIntervalMs never
        // needs a second connection.
        if (!watcher)
            watcher = connect(parameters, bounds, kApplicationName + " (watch)");
    } catch (const KwxError &) {
        watcherFailed = true;
        return seen;
    }
    const QByteArray pidText = QByteArray::number(pid);
    const char *values[] = {pidText.constData()};
    Result holders(PQexecParams(watcher.get(),
                                "SELECT a.pid::text, COALESCE(a.usename::text, ''), COALESCE(a.application_name, '') "
                                "FROM pg_stat_activity a WHERE a.pid = ANY (pg_blocking_pids($1::int)) ORDER BY a.pid",
                                1, nullptr, values, nullptr, nullptr, 0));
    // One row per blocking session. It may be empty although the statement waited, when the holder
    // ended between the wait and this query.
    if (PQresultStatus(holders.get()) == PGRES_TUPLES_OK) {
        for (int row = 0; row < PQntuples(holders.get()); ++row) {
            const QString application = QString::fromUtf8(PQgetvalue(holders.get(), row, 2));
            // Names of other sessions are shown as they are, one line.
            seen.holders.append(QStringLiteral("the session %1 of the user %2 (%3)")
                                    .arg(QString::fromUtf8(PQgetvalue(holders.get(), row, 0)),
                                         quotedText(printableText(QString::fromUtf8(PQgetvalue(holders.get(), row, 1)))),
                                         application.isEmpty()
                                             ? QStringLiteral("no application name")
                                             : QStringLiteral("application ") + quotedText(printableText(application))));
        }
    }
    // The lock not yet granted is the one being waited for. Waiting for a row shows as a wait for
    // the other transaction, which has no relation, so the text is then empty and waitText() falls
    // back to other words.
    Result lock(PQexecParams(watcher.get(),
                             "SELECT COALESCE(l.relation::regclass::text, '') FROM pg_locks l "
                             "WHERE l.pid = $1::int AND NOT l.granted LIMIT 1",
                             1, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(lock.get()) == PGRES_TUPLES_OK && PQntuples(lock.get()) > 0)
        seen.lockObject = QString::fromUtf8(PQgetvalue(lock.get(), 0, 0));
    return seen;
}

// The caller's subject goes first, then the table found by look(), then "the database". The phrase
// starts without a capital because some messages use it in mid-sentence.
QString ScopedConnection::Session::waitText(const QString &subject, const Look &seen) const
{
    QString text = QStringLiteral("a statement on ");
    if (!subject.isEmpty())
        text += subject;
    else if (!seen.lockObject.isEmpty())
        text += QStringLiteral("the table ") + seen.lockObject;
    else
        text += QStringLiteral("the database");
    return text;
}

// Each path ends in a throw. `result` may be null, when the connection broke before an answer
// came; libpq's field functions then return null and the text is taken from the connection.
void ScopedConnection::Session::raiseFailure(PGresult *result, const QString &subject, qint64 elapsedMs, const Look &seen)
{
    const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char *primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    const QString sqlState = state ? QString::fromLatin1(state) : QString();
    const QString statement = waitText(subject, seen);
    // One holder gives "A", two give "A and B", three give "A, B, and C": "and" is put before the
    // last entry first, then the separator is chosen by the count.
    const auto holders = [&seen] {
        if (seen.holders.isEmpty())
            return QStringLiteral(" (the session holding it had ended when it was looked for)");
        QStringList shown = seen.holders;
        if (shown.size() > 1)
            shown.last() = QStringLiteral("and ") + shown.last();
        return QStringLiteral(" held by ") + shown.join(shown.size() > 2 ? QStringLiteral(", ") : QStringLiteral(" "));
    };
    // 55P03 is PostgreSQL's lock_not_available, which lock_timeout raises.
    if (sqlState == QLatin1String("55P03"))
        throw WaitExceeded(QStringLiteral("%1 waited %2 s for a lock%3")
                               .arg(statement, seconds(bounds.lockMs), holders()));
    // 57014 is query_canceled and also comes when someone else cancels the statement, so the time
    // decides. With a bound of 10000 ms, 9750 ms or more counts as the timeout, while a cancel
    // after 3000 ms is reported as StatementFailed. The margin allows for this clock starting
    // after the statement was sent.
    if (sqlState == QLatin1String("57014") && elapsedMs >= bounds.statementMs - 250)
        throw WaitExceeded(QStringLiteral("%1 ran longer than %2 s%3")
                               .arg(statement, seconds(bounds.statementMs),
                                    seen.holders.isEmpty() ? QString() : QStringLiteral(", waiting for a lock") + holders()));
    const Message message = primary ? Message{QString::fromUtf8(primary), sqlState}
                                    : firstLine(result ? PQresultErrorMessage(result) : PQerrorMessage(connection.get()));
    throw StatementFailed(message.text.isEmpty() ? QStringLiteral("Database error") : message.text, message.sqlState);
}

Result ScopedConnection::Session::wait(const QString &subject)
{
    PGconn *session = connection.get();
    QElapsedTimer clock;
    clock.start();
    // Lies kNoAnswerGraceMs behind the server's own statement_timeout, so a server that still
    // answers gets to end the statement itself, with its own error.
    const qint64 deadline = bounds.statementMs + kNoAnswerGraceMs;
    qint64 nextLook = kLookIntervalMs;
    Look seen;
    bool cancelled = false;
    for (;;) {
        while (PQflush(session) == 1)
            waitForSocket(session, POLLOUT | POLLIN, 1000);
        // Failure means a broken connection. The loop is left without a throw, because the result
        // loop below collects the error text.
        if (!PQconsumeInput(session))
            break;
        if (!PQisBusy(session))
            break;
        const qint64 now = clock.elapsed();
        // Before the cancel the loop wakes for the next look or the deadline, whichever is nearer.
        // Afterwards there are no more looks, just the grace of kCancelGraceMs.
        const qint64 until = cancelled ? deadline + kCancelGraceMs : std::min(nextLook, deadline);
        if (now >= until) {
            if (cancelled) {
                // A server that does not even take the cancel: the session
                // is given up.
                connection.reset();
                throw WaitExceeded(QStringLiteral("the server gave no answer to %1 within %2 s")
                                       .arg(waitText(subject, seen), seconds(deadline)));
            }
            if (now >= deadline) {
                // PQcancel() sends its request over a connection of its own, and its success does
                // not show that the statement ended. The outcome is therefore ignored and the loop
                // goes on waiting for the real answer on the session.
                if (PGcancel *cancel = PQgetCancel(session)) {
                    char error[256];
                    PQcancel(cancel, error, sizeof error);
                    PQfreeCancel(cancel);
                }
                cancelled = true;
            } else {
                seen = look(PQbackendPID(session));
                // Counted from the end of the look, as a look can be slow. If one starts at 1000
                // ms and takes 40, the next is due at 2040, so slow looks do not follow each other
                // without a pause.
                nextLook = clock.elapsed() + kLookIntervalMs;
            }
            continue;
        }
        // The return value is not needed: the next round tests the session and the clock again in
        // either case.
        waitForSocket(session, POLLIN, until - now);
    }
    // The last result, or the first error (one that ends the session is
    // followed by the client's "server closed the connection"); the others
    // are freed.
    Result last;
    // PQgetResult() has to be called until it returns null, or the session takes no further
    // statement.
    while (PGresult *next = PQgetResult(session)) {
        if (!last || PQresultStatus(last.get()) != PGRES_FATAL_ERROR)
            last.reset(next);
        else
            PQclear(next);
    }
    if (!last || PQresultStatus(last.get()) == PGRES_FATAL_ERROR || PQresultStatus(last.get()) == PGRES_BAD_RESPONSE) {
        // With the session still whole, the error is the effect of the cancel and is reported as a
        // wait. If the session broke as well, the error received says more and goes to
        // raiseFailure(). A statement that succeeded just before the cancel reached it returns its
        // result as usual.
        if (cancelled && (!last || PQstatus(session) == CONNECTION_OK))
            throw WaitExceeded(QStringLiteral("%1 gave no answer within %2 s and was cancelled")
                                   .arg(waitText(subject, seen), seconds(deadline)));
        raiseFailure(last.get(), subject, clock.elapsed(), seen);
    }
    return last;
}

ScopedConnection::ScopedConnection(const ConnectionParameters &parameters, StatementBounds bounds)
    : session_(std::make_unique<Session>())
{
    session_->parameters = parameters;
    session_->bounds = bounds;
    session_->connection = connect(parameters, bounds, kApplicationName);
}

ScopedConnection::~ScopedConnection() = default;

// Tells what libpq knows so far and sends nothing. A server that has gone away shows here only
// after a statement has failed.
bool ScopedConnection::lost() const
{
    return !session_->connection || PQstatus(session_->connection.get()) != CONNECTION_OK;
}

QList<QStringList> ScopedConnection::execute(const QString &statement, const QStringList &values, int *touched)
{
    if (lost())
        throw StatementFailed(QStringLiteral("no connection to the server"), QString());
    // Owns the bytes that `pointers` refers to, so it has to live until the send. libpq reads a
    // null pointer as SQL NULL; constData() never gives one, so no NULL can be sent this way.
    QList<QByteArray> texts;
    for (const QString &value : values)
        texts.append(value.isNull() ? QByteArray("") : value.toUtf8());
    std::vector<const char *> pointers;
    for (const QByteArray &text : texts)
        pointers.push_back(text.constData());
    // This form of sending takes one statement per call; several joined by semicolons are refused
    // by the server. Values travel as text apart from the statement, and the server works out
    // their types from where the marks stand.
    if (!PQsendQueryParams(session_->connection.get(), numberedMarks(statement).constData(), int(pointers.size()), nullptr,
                           pointers.data(), nullptr, nullptr, 0))
        throw StatementFailed(firstLine(PQerrorMessage(session_->connection.get())).text, QString());
    const Result result = session_->wait(subject_);
    QList<QStringList> found;
    // A statement that returns no rows ends with another success status and leaves the list empty.
    // An SQL NULL is read as empty text, so the caller cannot tell the two apart unless the query
    // does.
    if (PQresultStatus(result.get()) == PGRES_TUPLES_OK) {
        for (int row = 0; row < PQntuples(result.get()); ++row) {
            QStringList columns;
            for (int column = 0; column < PQnfields(result.get()); ++column)
                columns.append(QString::fromUtf8(PQgetvalue(result.get(), row, column)));
            found.append(columns);
        }
    }
    // Filled from the server's count, such as 5 for an INSERT of five rows. Statements without a
    // count, such as BEGIN, give an empty text and so 0.
    if (touched)
        *touched = QByteArray(PQcmdTuples(result.get())).toInt();
    return found;
}

int ScopedConnection::run(const QString &statement, const QStringList &values)
{
    int touched = 0;
    execute(statement, values, &touched);
    return touched;
}

// Takes the first column of the first row and drops the rest. No row at all gives a null QString
// and is not an error.
QString ScopedConnection::value(const QString &statement, const QStringList &values)
{
    const QList<QStringList> found = execute(statement, values, nullptr);
    return found.isEmpty() ? QString() : found.first().value(0);
}

QList<QStringList> ScopedConnection::rows(const QString &statement, const QStringList &values)
{
    return execute(statement, values, nullptr);
}

// The `false` makes the settings last for the session and not just the transaction, and the
// watching session is not covered. Call it outside inTransaction(), since a rollback would undo
// them. PostgreSQL restricts some of these settings to privileged logins; a refusal is thrown by
// run().
void ScopedConnection::stopStatementLogging()
{
    // The sampling settings log statements whatever log_statement and
    // log_min_duration_statement say.
    run(QStringLiteral("SELECT set_config('log_statement', 'none', false), set_config('log_min_error_statement', 'panic', "
                       "false), set_config('log_min_duration_statement', '-1', false), "
                       "set_config('log_min_duration_sample', '-1', false), set_config('log_statement_sample_rate', '0', "
                       "false), set_config('log_transaction_sample_rate', '0', false)"));
}

// `work` must let its exceptions out. After a failed statement PostgreSQL answers COMMIT with a
// rollback and no error, so a swallowed failure would look like success here. Calls must not be
// nested, because the inner COMMIT would end the outer transaction.
void ScopedConnection::inTransaction(const std::function<void()> &work)
{
    // Stands before the try, as there is nothing to roll back when BEGIN itself fails.
    run(QStringLiteral("BEGIN"));
    try {
        work();
        run(QStringLiteral("COMMIT"));
    } catch (...) {
        // The connection may be null by now if wait() gave it up; the server then drops the open
        // transaction with the session. ROLLBACK goes through PQexec() and its result is not
        // tested, so that a failure here cannot take the place of the exception being passed on.
        if (!lost()) {
            Result rolledBack(PQexec(session_->connection.get(), "ROLLBACK"));
        }
        throw;
    }
}

QString scramVerifier(const QString &password, const QString &role)
{
    // The client library makes the verifier on a session object that never
    // connects: with the algorithm named, it asks the server nothing.
    const char *keywords[] = {"kwx_verifier_only", nullptr};
    const char *values[] = {"", nullptr};
    // The keyword is not one that libpq knows, so it stops at the parameters and opens no socket,
    // yet still returns an object that can hold an error text.
    Connection unconnected(PQconnectStartParams(keywords, values, 0));
    if (!unconnected)
        raiseError(kErrorInvalidCall, QStringLiteral("out of memory"));
    QByteArray plain = password.toUtf8();
    char *made = PQencryptPasswordConn(unconnected.get(), plain.constData(), role.toUtf8().constData(), "scram-sha-256");
    // Overwrites this function's own copy before any path that throws. The caller's `password` is
    // not touched.
    plain.fill('\0');
    if (!made)
        raiseError(kErrorInvalidCall, QStringLiteral("cannot make the password verifier: ")
                                          + firstLine(PQerrorMessage(unconnected.get())).text);
    const QString verifier = QString::fromLatin1(made);
    // The text was allocated inside libpq, so libpq has to free it, after the copy above was made.
    PQfreemem(made);
    return verifier;
}

} // namespace kwx
