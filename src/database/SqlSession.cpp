/*
 * Keeps one ODBC connection to the server usable over a long time and runs prepared statements on
 * it. Each statement passes through run(), which first reopens a lost connection, then brings the
 * server's statement bound up to date, then takes a prepared statement from the cache and executes
 * it. Round trips run under a watchdog on the connection's socket; an overrun or a connection
 * error only marks the connection as lost, and the next statement opens it again. SqlRows holds
 * its statement reserved until the rows are released.
 */
#include "database/SqlSession.h"

#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "database/DatabaseErrors.h"
#include "database/OpenConnection.h"
#include "platform/Clock.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlRecord>

namespace kwx {

// One prepared statement of the session. `inUse` is set while a SqlRows
// reads its result, so that the same text asked for meanwhile gets a
// statement of its own instead of overwriting the result being read.
struct SqlRows::Statement {
    QSqlQuery query;
    // The session's use counter at the last run, not a time; the smallest value is evicted first.
    quint64 lastUse = 0;
    bool inUse = false;
};

namespace {

QString nextConnectionName()
{
    // Qt keeps connections in a registry by name, so each session needs a name of its own.
    static int counter = 0;
    return QStringLiteral("kwx_sql_session_%1").arg(++counter);
}

} // namespace

// ---- SqlRows ------------------------------------------------------------------

SqlRows::SqlRows(std::shared_ptr<Statement> statement) : statement_(std::move(statement))
{
    statement_->inUse = true;
}

// The source is left without a statement, so its destructor releases nothing.
SqlRows::SqlRows(SqlRows &&other) noexcept : statement_(std::move(other.statement_)) {}

SqlRows &SqlRows::operator=(SqlRows &&other) noexcept
{
    if (this != &other) {
        // The result held so far is given back first; otherwise its statement would stay marked as
        // in use and could be neither reused nor evicted.
        release();
        statement_ = std::move(other.statement_);
    }
    return *this;
}

SqlRows::~SqlRows()
{
    release();
}

void SqlRows::release()
{
    if (!statement_)
        return;
    // Ends the reading but keeps the query prepared, so that a cached statement can be executed
    // again without another prepare.
    statement_->query.finish();
    statement_->inUse = false;
    statement_.reset();
}

bool SqlRows::next()
{
    return statement_ && statement_->query.next();
}

QVariant SqlRows::value(int column) const
{
    return statement_ ? statement_->query.value(column) : QVariant();
}

QVariant SqlRows::value(const QString &column) const
{
    return statement_ ? statement_->query.value(column) : QVariant();
}

int SqlRows::columnCount() const
{
    return statement_ ? statement_->query.record().count() : 0;
}

QString SqlRows::columnName(int column) const
{
    return statement_ ? statement_->query.record().fieldName(column) : QString();
}

int SqlRows::indexOf(const QString &column) const
{
    // -1 is also what QSqlRecord answers for an unknown column.
    return statement_ ? statement_->query.record().indexOf(column) : -1;
}

// ---- SqlSession -----------------------------------------------------------------

SqlSession::SqlSession(QString label) : label_(std::move(label)), connectionName_(nextConnectionName()) {}

SqlSession::~SqlSession()
{
    close();
}

void SqlSession::open(const ConnectionParameters &parameters)
{
    // If the name check below throws, the session stays closed without parameters, and run()
    // raises kErrorConnectionClosed instead of trying to connect.
    close();
    // Fails before any attempt when a name cannot be written into the
    // connection string.
    toBuildConnectionString(parameters);
    // Stored before the attempt, because reopenIfLost() connects with them when this first attempt
    // fails.
    connectionParameters_ = parameters;
    hasParameters_ = true;
    try {
        connect();
        applyTimeouts();
    } catch (...) {
        // A server that is not up yet is tried again by the next statement,
        // as after a lost connection; the caller logs this failure.
        connectionLost_ = true;
        reopenFailureLogged_ = true;
        throw;
    }
    everOpened_ = true;
}

void SqlSession::close()
{
    // Unlike dropConnection() alone, closing also forgets the parameters and the state of the
    // loss, so nothing reopens the session until open() is called. The timeouts stay as they are.
    dropConnection();
    connectionParameters_.password.fill(QLatin1Char('\0'));
    connectionParameters_ = ConnectionParameters();
    hasParameters_ = false;
    connectionLost_ = false;
    reopenFailureLogged_ = false;
    everOpened_ = false;
    lostCause_.clear();
    noAnswerAtMs_ = -1;
}

bool SqlSession::isOpen() const
{
    if (!hasParameters_ || !QSqlDatabase::contains(connectionName_))
        return false;
    // Passing false keeps Qt from opening the connection as a side effect. This is Qt's own view:
    // a connection marked as lost can still count as open until it is dropped.
    return QSqlDatabase::database(connectionName_, false).isOpen();
}

void SqlSession::connect()
{
    socket_ = platform::SocketHandle();
    // The connection's socket is the one the open adds (one thread: no
    // other socket is made meanwhile).
    const QList<platform::SocketHandle> before = platform::openSockets();
    try {
        openOdbcConnection(connectionName_, connectionParameters_);
        socket_ = platform::newSocketTo(before, platform::openSockets(), connectionParameters_.port);
    } catch (const ConnectionRefused &refused) {
        // Only a server that did not answer is remembered, so that reopenIfLost() can repeat this
        // refusal for a while without waiting again. A refusal the server did send is tried anew
        // by the next statement.
        if (refused.noAnswer()) {
            noAnswerAtMs_ = platform::clock().monotonicMs();
            noAnswerNumber_ = refused.number();
            noAnswerText_ = refused.description();
        }
        throw;
    }
    noAnswerAtMs_ = -1;
}

void SqlSession::applyTimeouts()
{
    // Noted even when nothing is sent, so that applyStatementBound() compares with the right
    // value.
    appliedStatementMs_ = qMax(timeouts_.statementMs, 0);
    if (timeouts_.lockMs <= 0 && timeouts_.statementMs <= 0)
        return;
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    // The argument false makes the settings last for the session, not just the transaction.
    // PostgreSQL takes 0 as no limit, so a lock bound of 10000 without a statement bound sends
    // 10000 and 0.
    const QString statement = QStringLiteral("SELECT set_config('lock_timeout', '%1', false), "
                                             "set_config('statement_timeout', '%2', false)")
                                  .arg(qMax(timeouts_.lockMs, 0))
                                  .arg(qMax(timeouts_.statementMs, 0));
    if (!withinAnswerBound([&] { return query.exec(statement); })) {
        const SqlFailure failure = describeSqlError(query.lastError());
        // The query refers to the connection and has to let go of it before the connection is
        // removed.
        query = QSqlQuery();
        dropConnection();
        throw KwxError(failure.number, failure.description);
    }
}

void SqlSession::applyStatementBound()
{
    // With a bound of 30000 and a LongerStatements of 120000, the first statement in the scope
    // sends 120000 and the following ones send nothing; the first after the scope sends 30000
    // again.
    const int wanted = longerStatementMs_ > 0 ? longerStatementMs_ : qMax(timeouts_.statementMs, 0);
    if (wanted == appliedStatementMs_)
        return;
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    if (!withinAnswerBound(
            [&] { return query.exec(QStringLiteral("SELECT set_config('statement_timeout', '%1', false)").arg(wanted)); })) {
        // Set again before the next statement.
        appliedStatementMs_ = -1;
        raise(query.lastError());
    }
    appliedStatementMs_ = wanted;
}

// Scopes can be nested, each restoring the value it found. With a session bound of 30000, an inner
// 60000 replaces an outer 120000 for its duration, while an inner 20000 leaves the outer one in
// force.
SqlSession::LongerStatements::LongerStatements(SqlSession &session, int statementMs)
    : session_(session), previousMs_(session.longerStatementMs_)
{
    // Only where the session has a statement bound to lengthen.
    if (session_.timeouts_.statementMs > 0 && statementMs > session_.timeouts_.statementMs)
        session_.longerStatementMs_ = statementMs;
}

SqlSession::LongerStatements::~LongerStatements()
{
    // Changes only the wanted value; the server learns of it with the next statement.
    session_.longerStatementMs_ = previousMs_;
}

void SqlSession::dropConnection()
{
    socket_ = platform::SocketHandle();
    // The statements belong to the connection and go before it.
    for (const std::shared_ptr<Statement> &statement : std::as_const(statements_))
        statement->query = QSqlQuery();
    statements_.clear();
    if (!QSqlDatabase::contains(connectionName_))
        return;
    {
        // This handle lives in a block of its own because removeDatabase() must not run while a
        // QSqlDatabase for the name still exists.
        QSqlDatabase database = QSqlDatabase::database(connectionName_, false);
        if (database.isOpen())
            database.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

void SqlSession::reopenIfLost()
{
    if (!connectionLost_)
        return;
    // Within the retry interval the remembered refusal is raised at once; otherwise every
    // statement would wait for the silent server in turn.
    if (noAnswerAtMs_ >= 0 && platform::clock().monotonicMs() - noAnswerAtMs_ < kNoAnswerRetryMs)
        throw ConnectionRefused(noAnswerNumber_, noAnswerText_, true);
    dropConnection();
    try {
        connect();
        applyTimeouts();
    } catch (const KwxError &error) {
        // Each failing caller reports its own failure anyway: the reason
        // the connection cannot be opened is logged once.
        if (!reopenFailureLogged_) {
            logConnectionState(error.number(), error.description(),
                               QStringLiteral("the %1 to %2 was lost%3 and cannot be opened again: %4; the service goes on "
                                              "and opens it once the server answers")
                                   .arg(label_, serverText(), lostCauseText(), printableText(error.description())));
            reopenFailureLogged_ = true;
        }
        throw;
    }
    // Cleared only after both connecting and setting the timeouts worked, and before the callback,
    // so that a statement the callback runs on this session does not start another reopening.
    connectionLost_ = false;
    reopenFailureLogged_ = false;
    if (reopened_)
        reopened_();
    logConnectionState(0, QStringLiteral("The %1 was lost and has been opened again").arg(label_),
                       everOpened_ ? QStringLiteral("the %1 to %2 was lost%3 and has been opened again")
                                             .arg(label_, serverText(), lostCauseText())
                                   : QStringLiteral("the %1 to %2 is open").arg(label_, serverText()));
    everOpened_ = true;
    lostCause_.clear();
}

QString SqlSession::lostCauseText() const
{
    // Starts with a space so that it fits directly behind "was lost" in the notices, and vanishes
    // when no cause is known.
    return lostCause_.isEmpty() ? QString() : QStringLiteral(" (") + printableText(lostCause_) + QLatin1Char(')');
}

QString SqlSession::serverText() const
{
    return QStringLiteral("%1:%2").arg(connectionParameters_.host).arg(connectionParameters_.port);
}

void SqlSession::logConnectionState(long number, const QString &description, const QString &notice)
{
    if (terminalNotices_)
        logErrorAndTellTerminal(QStringLiteral("toOpenConn"), number, description, notice);
    else
        logError(QStringLiteral("toOpenConn"), number, description);
}

int SqlSession::answerBoundMs() const
{
    if (timeouts_.statementMs <= 0)
        return 0;
    // Longer than the server's own bound, so that normally the server cancels the statement and
    // its error arrives before the watchdog steps in.
    return qMax(longerStatementMs_, timeouts_.statementMs) + kAnswerMarginMs;
}

// Answers false when the round trip itself failed, and the caller then reads the query's error. A
// missing answer is thrown from here instead, so the caller's handling of false is skipped.
bool SqlSession::withinAnswerBound(const std::function<bool()> &roundTrip)
{
    const int boundMs = answerBoundMs();
    watchdog_.arm(socket_, boundMs);
    bool succeeded = false;
    try {
        succeeded = roundTrip();
    } catch (...) {
        // The watchdog must not stay armed past the round trip, or it could strike a later use of
        // the socket.
        watchdog_.disarm();
        throw;
    }
    if (!watchdog_.disarm())
        return succeeded;
    socket_ = platform::SocketHandle();
    // Rounded up to whole seconds: 35500 ms is reported as 36.
    const int boundSeconds = (boundMs + 999) / 1000;
    loseConnection(QStringLiteral("no answer within %1 seconds").arg(boundSeconds));
    // The result arrived although the watchdog had fired: it is kept, and the next statement
    // reopens the connection.
    if (succeeded)
        return true;
    throw KwxError(kErrorDatabase, QStringLiteral("the server at %1 gave no answer within %2 seconds; the connection is "
                                                  "closed and opened again")
                                       .arg(serverText())
                                       .arg(boundSeconds));
}

void SqlSession::raise(const QSqlError &error)
{
    const SqlFailure failure = describeSqlError(error);
    // The failed statement is reported, not repeated; only the next one gets the new connection.
    if (isConnectionLost(error))
        loseConnection(failure.description);
    throw KwxError(failure.number, failure.description);
}

void SqlSession::loseConnection(const QString &cause)
{
    // The first cause is kept, since later errors on a dead connection merely follow from it.
    if (!connectionLost_)
        lostCause_ = cause;
    connectionLost_ = true;
}

void SqlSession::evictLeastRecentlyUsed()
{
    auto oldest = statements_.end();
    for (auto entry = statements_.begin(); entry != statements_.end(); ++entry) {
        // Statements being read are passed over: of the uses 7 (being read), 9 and 12, the one
        // with 9 goes. When all are being read, none goes and the cache grows beyond its limit.
        if (!entry.value()->inUse && (oldest == statements_.end() || entry.value()->lastUse < oldest.value()->lastUse))
            oldest = entry;
    }
    if (oldest != statements_.end())
        statements_.erase(oldest);
}

std::shared_ptr<SqlSession::Statement> SqlSession::prepared(const QString &statement)
{
    const auto found = statements_.constFind(statement);
    if (found != statements_.constEnd() && !found.value()->inUse)
        return found.value();

    auto made = std::make_shared<Statement>();
    made->query = QSqlQuery(QSqlDatabase::database(connectionName_, false));
    // Rows are read once from first to last, so Qt need not keep earlier ones in memory.
    made->query.setForwardOnly(true);
    if (!withinAnswerBound([&] { return made->query.prepare(statement); }))
        raise(made->query.lastError());
    // A text whose statement is being read is served by a statement of its
    // own, used once.
    if (found == statements_.constEnd()) {
        if (statements_.size() >= kMaxPreparedStatements)
            evictLeastRecentlyUsed();
        statements_.insert(statement, made);
    }
    return made;
}

std::shared_ptr<SqlSession::Statement> SqlSession::run(const QString &statement, const QStringList &values)
{
    if (!hasParameters_)
        raiseError(kErrorConnectionClosed);
    // Has to come before the statement is fetched, because reopening empties the cache and every
    // query in it.
    reopenIfLost();
    applyStatementBound();
    std::shared_ptr<Statement> prepared = this->prepared(statement);
    prepared->lastUse = ++useCounter_;
    QSqlQuery &query = prepared->query;
    // A null QString would be bound as SQL NULL; the statements get an empty text instead.
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values[i].isNull() ? QStringLiteral("") : values[i]);
    if (!withinAnswerBound([&] { return query.exec(); })) {
        // Copied before finish(), which ends the query's active state.
        const QSqlError error = query.lastError();
        query.finish();
        // Prepared again at its next use.
        const auto cached = statements_.constFind(statement);
        // The failed statement may be a single-use one while the cached one of the same text is
        // still being read; that one must stay.
        if (cached != statements_.constEnd() && cached.value() == prepared)
            statements_.erase(cached);
        raise(error);
    }
    return prepared;
}

int SqlSession::execute(const QString &statement, const QStringList &values)
{
    const std::shared_ptr<Statement> done = run(statement, values);
    // Read before finish(), since an inactive query answers -1; -1 also comes back when the driver
    // cannot tell the number.
    const int touched = done->query.numRowsAffected();
    done->query.finish();
    return touched;
}

SqlRows SqlSession::select(const QString &statement, const QStringList &values)
{
    // The SqlRows reserves the statement at once, and it becomes reusable when the rows are
    // destroyed or overwritten by a move.
    return SqlRows(run(statement, values));
}

} // namespace kwx
