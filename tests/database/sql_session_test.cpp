// The SQL session on a real server: binding, reuse of prepared statements,
// what a failure carries, the closed and the lost connection; the quoting
// helper.
#include "common/KwxError.h"
#include "database/DatabaseErrors.h"
#include "database/Schema.h"
#include "database/SqlSession.h"
#include "support/ErrorLogLines.h"
#include "support/FakeClock.h"
#include "support/OpenTransaction.h"
#include "support/PgFixture.h"
#include "support/SilentServer.h"
#include "support/StoppedBackend.h"
#include "support/TempProgramFolder.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace kwx {
namespace {

using test::PgFixture;

// Tests `SqlSession` against a real server, including servers that are down, silent, stopped or
// holding a lock. Each test starts with an open session and an empty `tb_Process`, a small table
// that serves as a scratch area. A second connection, `pg`, changes the schema, restarts the
// server or holds locks from outside the session. Failures are judged by the exception text, the
// time taken and the error log. A recurring pattern is that the statement which meets a lost
// connection fails, and the one after it runs on a new connection. The last test covers the
// quoting of names and needs no server.
class SqlSessionTest : public ::testing::Test {
protected:
    // The database is made once for the suite, so a test that alters a table has to put it back
    // itself; SetUp removes rows alone.
    static void SetUpTestSuite() { PgFixture::instance().recreateDatabase(); }

    void SetUp() override
    {
        pg.exec(QStringLiteral("DELETE FROM \"tb_Process\""));
        // Opened anew for each test, as some tests close the session or set bounds that take
        // effect at the open.
        session.open(pg.roleParameters());
    }

    // How often the statements this session prepared on the server for
    // `text` were run, one figure per prepared statement. The server shows
    // the text with its marks numbered.
    QList<int> runsOnServer(const QString &text)
    {
        // The server lists "VALUES (?,?)" as "VALUES ($1,$2)", so the marks are numbered in the
        // same way before the texts are compared. A question mark inside a quoted literal would be
        // numbered too.
        QString numbered;
        int mark = 0;
        for (const QChar c : text)
            numbered += c == QLatin1Char('?') ? QStringLiteral("$%1").arg(++mark) : QString(c);
        // The view shows the statements of the asking connection alone, so this has to run through
        // `session` and not `pg`. Generic and custom plans are counted separately, and their sum
        // is the number of runs.
        SqlRows rows = session.select(QStringLiteral("SELECT CAST(generic_plans + custom_plans AS INTEGER) "
                                                     "FROM pg_prepared_statements WHERE statement = ?"),
                                      {numbered});
        QList<int> runs;
        while (rows.next())
            runs.append(rows.value(0).toInt());
        return runs;
    }

    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    // The name appears in the log when the connection is opened again, as "The test connection was
    // lost".
    SqlSession session{QStringLiteral("test connection")};
};

// Values travel apart from the statement text, so quotes and SQL fragments come back as plain
// data, and a repeated text uses the statement already prepared.
TEST_F(SqlSessionTest, ValuesAreBoundAndATextIsPreparedOnceForEveryUse)
{
    const QString insert = QStringLiteral("INSERT INTO \"tb_Process\" (\"Idx\",\"Value\") VALUES (?,?)");
    // A single quote, double quotes with a question mark, an attempt to end the statement, and a
    // backslash before a quote. Each would break or change a statement that was built by joining
    // strings.
    const QStringList values{QStringLiteral("it's"), QStringLiteral("a \"b\" ?"), QStringLiteral("x');DROP TABLE t;--"),
                             QStringLiteral("\\' OR '1'='1")};
    for (const QString &value : values)
        EXPECT_EQ(session.execute(insert, {value, value}), 1);
    // A null QString must arrive as an empty text. The table's columns are NOT NULL, so an SQL
    // NULL would be refused.
    EXPECT_EQ(session.execute(insert, {QStringLiteral("null value"), QString()}), 1);

    const QString byKey = QStringLiteral("SELECT \"Value\" FROM \"tb_Process\" WHERE \"Idx\"=?");
    for (const QString &value : values) {
        // `rows` ends with each pass of the loop and releases the statement, so the next pass can
        // use the same one. The single count of 5 below depends on that.
        SqlRows rows = session.select(byKey, {value});
        ASSERT_TRUE(rows.next()) << value.toStdString();
        EXPECT_EQ(rows.value(0).toString(), value);
        EXPECT_FALSE(rows.next());
    }
    SqlRows empty = session.select(byKey, {QStringLiteral("null value")});
    ASSERT_TRUE(empty.next());
    EXPECT_EQ(empty.value(QStringLiteral("Value")).toString(), QString(""));
    EXPECT_FALSE(empty.value(0).isNull()) << "a null text binds as ''";

    // Prepared once, run five times each.
    EXPECT_EQ(runsOnServer(insert), QList<int>{5});
    // Four values and the null-value row make five runs of one statement. Had the text been
    // prepared twice, the list would hold two figures.
    EXPECT_EQ(runsOnServer(byKey), QList<int>{5});
    // A delete that matches nothing returns 0 and is no error.
    EXPECT_EQ(session.execute(QStringLiteral("DELETE FROM \"tb_Process\" WHERE \"Idx\"=?"), {QStringLiteral("nothing")}),
              0);
}

TEST_F(SqlSessionTest, ATextAskedForWhileItsRowsAreReadGetsAStatementOfItsOwn)
{
    const QString insert = QStringLiteral("INSERT INTO \"tb_Process\" (\"Idx\",\"Value\") VALUES (?,?)");
    session.execute(insert, {QStringLiteral("a"), QStringLiteral("1")});
    session.execute(insert, {QStringLiteral("b"), QStringLiteral("2")});
    const QString byValue = QStringLiteral("SELECT \"Idx\" FROM \"tb_Process\" WHERE \"Value\"=?");
    // These rows are still unread when the same text is asked for again. If both shared one
    // statement, the second run would replace the result that `outer` is about to read.
    SqlRows outer = session.select(byValue, {QStringLiteral("1")});
    {
        SqlRows inner = session.select(byValue, {QStringLiteral("2")});
        ASSERT_TRUE(inner.next());
        EXPECT_EQ(inner.value(0).toString(), QStringLiteral("b"));
    }
    // Reads on after `inner` has gone and still finds "a", the row for value "1".
    ASSERT_TRUE(outer.next());
    EXPECT_EQ(outer.value(0).toString(), QStringLiteral("a"));
}

TEST_F(SqlSessionTest, AFailureCarriesTheFirstLineOfTheDriverTextOnly)
{
    const QString insert = QStringLiteral("INSERT INTO \"tb_Process\" (\"Idx\",\"Value\") VALUES (?,?)");
    const QString secret = QStringLiteral("S3CRET-digest-0B1D2E3F");
    // The first insert takes the secret as a key, so the second must collide. PostgreSQL then
    // quotes the key value in the DETAIL line of its message.
    session.execute(insert, {secret, QStringLiteral("1")});
    try {
        session.execute(insert, {secret, QStringLiteral("1")});
        FAIL() << "a duplicate key must fail";
    } catch (const KwxError &error) {
        // The first line is kept because it says what went wrong; the lines after it may contain
        // data and must not reach the log through the description.
        EXPECT_TRUE(error.description().contains(QStringLiteral("duplicate key"))) << error.description().toStdString();
        EXPECT_FALSE(error.description().contains(secret)) << "the DETAIL line names the key";
        EXPECT_FALSE(error.description().contains(QLatin1Char('\n')));
    }
    // The session goes on after a refused statement, and so does the text.
    EXPECT_EQ(session.execute(insert, {QStringLiteral("next"), QStringLiteral("1")}), 1);
}

// A session closed on purpose does not open itself at the next statement, and one whose open was
// refused reports itself closed and can be opened again.
TEST_F(SqlSessionTest, AClosedSessionRaisesAndAnOpenFailureLeavesItClosed)
{
    session.close();
    EXPECT_FALSE(session.isOpen());
    try {
        session.execute(QStringLiteral("DELETE FROM \"tb_Process\""));
        FAIL() << "a closed session must raise";
    } catch (const KwxError &error) {
        EXPECT_EQ(error.number(), kErrorConnectionClosed);
    }

    ConnectionParameters wrong = pg.roleParameters();
    // The semicolon and braces could be mistaken for syntax if the password were put into a
    // connection text unquoted.
    wrong.password = QStringLiteral("not;the{password}");
    EXPECT_THROW(session.open(wrong), KwxError);
    EXPECT_FALSE(session.isOpen());
    EXPECT_THROW(session.select(QStringLiteral("SELECT 1")), KwxError);
    // The refused open leaves nothing behind that stops the same object from opening with the
    // right password.
    session.open(pg.roleParameters());
    EXPECT_TRUE(session.isOpen());
}

TEST_F(SqlSessionTest, ALostConnectionIsOpenedAgainBeforeTheNextStatement)
{
    int reopened = 0;
    // Counts the reopenings, so the test can tell at which statement the new connection was made.
    session.setReopenedHandler([&] { ++reopened; });
    const QString count = QStringLiteral("SELECT CAST(COUNT(*) AS INTEGER) FROM \"tb_Process\"");
    // Prepares the text on the first connection. The later select must not rely on that statement,
    // as it ended with the server's session.
    EXPECT_TRUE(session.select(count).next());
    pg.restartServer();

    // The failed statement is not repeated on its own, and the handler has not run yet. The
    // reopening belongs to the next statement.
    EXPECT_THROW(session.select(count), KwxError) << "the statement that finds the connection lost fails";
    EXPECT_EQ(reopened, 0);
    SqlRows rows = session.select(count);
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.value(0).toInt(), 0);
    EXPECT_EQ(reopened, 1);
    const QStringList lines = test::errorLogLines();
    // One line for the whole incident, written at the reopening; the failed statement itself is
    // left for its caller to report.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toOpenConn, 0, The test connection was lost and has been opened again")))
        << lines[0].toStdString();
    EXPECT_FALSE(test::allErrorLogText().contains(pg.rolePassword()));
}

TEST_F(SqlSessionTest, AServerThatIsDownAtTheOpenIsReachedByALaterStatement)
{
    // SetUp has opened the session already, so it is closed first to make the next open start from
    // nothing.
    session.close();
    pg.stopServer();
    EXPECT_THROW(session.open(pg.roleParameters()), KwxError);
    EXPECT_FALSE(session.isOpen());
    const QString count = QStringLiteral("SELECT CAST(COUNT(*) AS INTEGER) FROM \"tb_Process\"");
    // This statement tries to connect again and fails again, without adding a line to the log.
    EXPECT_THROW(session.select(count), KwxError) << "still down";
    EXPECT_TRUE(test::errorLogLines().isEmpty()) << "the open's failure is its caller's to log, and logged once";

    pg.startServer();
    // No parameters are passed here, so the session must have kept those of the failed open.
    SqlRows rows = session.select(count);
    ASSERT_TRUE(rows.next());
    EXPECT_TRUE(session.isOpen());
    EXPECT_FALSE(test::allErrorLogText().contains(pg.rolePassword()));
}

// A server that accepts the connection and never answers costs one connect
// bound, not one at every statement: the statements after it fail at once
// with its failure, and it is asked again only after a while.
TEST_F(SqlSessionTest, ASilentServerIsAskedOnceNotAtEveryStatement)
{
    test::SilentServer silent;
    ASSERT_TRUE(silent.listening());
    // The connections that reached it; the kernel accepted them for it.
    const auto attempts = [&silent] {
        // Counts the connections that have arrived and takes them off the queue, so a second call
        // reports the new ones alone. It ends when 500 ms go by without another.
        int count = 0;
        while (silent.server().waitForNewConnection(500)) {
            while (silent.server().hasPendingConnections()) {
                delete silent.server().nextPendingConnection();
                ++count;
            }
        }
        return count;
    };
    const QString noAnswer = silent.noAnswer();
    test::FakeClock clock;
    ConnectionParameters parameters = pg.roleParameters();
    // The port is the one thing changed, so the session talks to the silent server with otherwise
    // valid parameters.
    parameters.port = silent.address().port;
    SqlSession quiet(QStringLiteral("quiet connection"));
    try {
        quiet.open(parameters);
        ADD_FAILURE() << "opened";
    } catch (const KwxError &error) {
        EXPECT_EQ(error.description(), noAnswer);
    }
    // Each of the three statements must give the same text as the failed open, although none of
    // them connects.
    for (int statement = 0; statement < 3; ++statement) {
        try {
            quiet.execute(QStringLiteral("DELETE FROM \"tb_Process\""));
            ADD_FAILURE() << "ran";
        } catch (const KwxError &error) {
            EXPECT_EQ(error.description(), noAnswer);
        }
    }
    // One connection for the open and three statements together. Trying anew at each statement
    // would make it four.
    EXPECT_EQ(attempts(), 1);

    // Once the waiting time is over, the next statement connects again, and that attempt is the
    // one counted below.
    clock.advanceMs(SqlSession::kNoAnswerRetryMs);
    EXPECT_THROW(quiet.execute(QStringLiteral("DELETE FROM \"tb_Process\"")), KwxError);
    EXPECT_EQ(attempts(), 1) << "asked again once the while is over";
    EXPECT_EQ(test::errorLogLines(), QStringList()) << "the open's failure is its caller's to log";
}

TEST_F(SqlSessionTest, ManyDistinctTextsStayWithinTheBoundAndStillRun)
{
    // Runs one text more than the bound allows, counting from 0 up to and including the maximum,
    // so at least one statement has to be dropped.
    for (int i = 0; i <= SqlSession::kMaxPreparedStatements; ++i) {
        SqlRows rows = session.select(QStringLiteral("SELECT %1").arg(i));
        ASSERT_TRUE(rows.next());
        ASSERT_EQ(rows.value(0).toInt(), i);
    }
    SqlRows rows = session.select(
        QStringLiteral("SELECT CAST(COUNT(*) AS INTEGER) FROM pg_prepared_statements WHERE statement LIKE 'SELECT %'"));
    ASSERT_TRUE(rows.next());
    // The one extra leaves room for the counting query, whose own text begins with "SELECT " and
    // matches the pattern as well.
    EXPECT_LE(rows.value(0).toInt(), SqlSession::kMaxPreparedStatements + 1);
    // The first text was the least recently used one and went; it runs again.
    SqlRows first = session.select(QStringLiteral("SELECT 0"));
    ASSERT_TRUE(first.next());
    EXPECT_EQ(first.value(0).toInt(), 0);
}

// A column widened while the connection lives: the server refuses the plan
// it cached for the statement once, and the statement is prepared again.
TEST_F(SqlSessionTest, AStatementThatFailedIsPreparedAgainAtItsNextUse)
{
    const QString select = QStringLiteral("SELECT \"Idx\",\"Value\" FROM \"tb_Process\" WHERE \"Idx\"=?");
    session.execute(QStringLiteral("INSERT INTO \"tb_Process\" VALUES ('P1','01')"));
    {
        // The inner scope releases the rows, so the select after the change meets this same
        // prepared statement and its cached plan.
        SqlRows rows = session.select(select, {QStringLiteral("P1")});
        ASSERT_TRUE(rows.next());
    }
    // Done from the other connection, so the session learns of the wider column only when it uses
    // its statement again.
    ASSERT_EQ(pg.exec(QStringLiteral("ALTER TABLE \"tb_Process\" ALTER COLUMN \"Value\" TYPE VARCHAR(30)")), 0);
    QString failure;
    try {
        // Both the select and the reading of the row are inside the try, so the failure is caught
        // whichever of them raises it.
        SqlRows rows = session.select(select, {QStringLiteral("P1")});
        rows.next();
    } catch (const KwxError &error) {
        failure = error.description();
    }
    EXPECT_TRUE(failure.contains(QStringLiteral("cached plan must not change result type"))) << failure.toStdString();
    SqlRows again = session.select(select, {QStringLiteral("P1")});
    ASSERT_TRUE(again.next());
    EXPECT_EQ(again.value(1).toString(), QStringLiteral("01"));
    // Sets the width back to 25, as the rest of the suite shares this database.
    pg.exec(QStringLiteral("ALTER TABLE \"tb_Process\" ALTER COLUMN \"Value\" TYPE VARCHAR(25)"));
}

// A row another session holds locked is given up after the lock bound, on
// the first connection and on one opened again after the server was lost.
TEST_F(SqlSessionTest, WithTimeoutsAStatementGivesUpOnALockedRowAlsoAfterAReopen)
{
    // The lock bound is 500 ms and the statement bound 2000 ms. They are set before the open,
    // which passes them to the server.
    session.setTimeouts({500, 2000});
    session.open(pg.roleParameters());
    session.execute(QStringLiteral("INSERT INTO \"tb_Process\" VALUES ('L1','01')"));
    const QString remove = QStringLiteral("DELETE FROM \"tb_Process\" WHERE \"Idx\"='L1'");
    for (const bool reopened : {false, true}) {
        if (reopened) {
            pg.restartServer();
            // A statement spent on finding the loss. The next select then opens the connection
            // again, and its bounds are the ones examined.
            EXPECT_THROW(session.select(QStringLiteral("SELECT 1")), KwxError);
        }
        {
            // Asks the server for the bounds in force. It prints them in the largest fitting unit,
            // so 2000 ms reads "2s".
            SqlRows shown = session.select(QStringLiteral("SELECT current_setting('lock_timeout'), current_setting('statement_timeout')"));
            ASSERT_TRUE(shown.next()) << reopened;
            EXPECT_EQ(shown.value(0).toString(), QStringLiteral("500ms")) << reopened;
            EXPECT_EQ(shown.value(1).toString(), QStringLiteral("2s")) << reopened;
        }
        test::OpenTransaction web(pg, 20000);
        // The uncommitted update keeps the row locked until `commit()`, so the delete in the
        // session has to wait for it.
        ASSERT_EQ(web.exec(QStringLiteral("UPDATE \"tb_Process\" SET \"Value\"='02' WHERE \"Idx\"='L1'")), 1);
        const test::Attempt removal = test::attempt([&] { session.execute(remove); });
        // The text tells which bound struck: the lock bound at 0.5 seconds comes before the
        // statement bound at 2.
        EXPECT_TRUE(removal.failure.contains(QStringLiteral("lock timeout"))) << reopened << " " << removal.failure.toStdString();
        EXPECT_LT(removal.elapsedMs, 10000) << reopened;
        EXPECT_TRUE(web.commit());
    }
    // With the lock gone the same delete succeeds. The result of 1 also shows that the earlier
    // attempts removed nothing.
    EXPECT_EQ(session.execute(remove), 1);
}

// A longer statement bound holds while its scope lives, also on a
// connection opened again inside it; the lock bound stays, and the first
// statement after the scope has the ordinary bound again.
TEST_F(SqlSessionTest, ALongerStatementBoundHoldsForItsScopeOnly)
{
    session.setTimeouts({500, 1000});
    session.open(pg.roleParameters());
    // 1.5 seconds lies between the ordinary bound of 1 second and the longer one of 5, so the same
    // statement fails or passes according to the bound in force.
    const QString slow = QStringLiteral("SELECT pg_sleep(1.5)");
    // Returns both bounds in one text, such as "500ms 1s", which also shows that the lock bound
    // does not move with the other.
    const auto settings = [&] {
        SqlRows shown = session.select(QStringLiteral("SELECT current_setting('lock_timeout') || ' ' || current_setting('statement_timeout')"));
        return shown.next() ? shown.value(0).toString() : QString();
    };
    {
        const SqlSession::LongerStatements longer(session, 5000);
        EXPECT_EQ(test::attempt([&] { session.select(slow); }).failure, QString());
        EXPECT_EQ(settings(), QStringLiteral("500ms 5s"));
        // A new server session starts with its own settings, so the longer bound must be applied
        // again when the connection is reopened inside the scope.
        pg.restartServer();
        EXPECT_THROW(session.select(QStringLiteral("SELECT 1")), KwxError);
        EXPECT_EQ(test::attempt([&] { session.select(slow); }).failure, QString()) << "after the reopen";
    }
    // The first statement after the scope, without a reopening in between: the ordinary bound has
    // to be back already.
    const test::Attempt after = test::attempt([&] { session.select(slow); });
    EXPECT_TRUE(after.failure.contains(QStringLiteral("statement timeout"))) << after.failure.toStdString();
    EXPECT_EQ(settings(), QStringLiteral("500ms 1s"));
}

// Asks the session for its own server process, the one to be stopped. The number is valid for one
// connection only and must be fetched again after a reopening; 0 means that no row came.
qint64 backendPid(SqlSession &session)
{
    SqlRows rows = session.select(QStringLiteral("SELECT pg_backend_pid()"));
    return rows.next() ? rows.value(0).toLongLong() : 0;
}

// The statement waiting on a stopped backend fails once the statement bound
// and the answer margin have passed, with a line that names the server; the
// next statement runs on a connection opened again. The same for the first
// exchange of a statement (its prepare) and for one prepared before.
TEST_F(SqlSessionTest, AStatementOnABackendThatStoppedAnsweringFailsAfterTheBoundAndTheConnectionIsOpenedAgain)
{
    session.setTimeouts({500, 1000});
    session.open(pg.roleParameters());
    // The bound plus the margin, in whole seconds as the message states it. A margin of 5000 ms,
    // for example, would give (1000 + 5000) / 1000 = 6.
    const int boundSeconds = (1000 + SqlSession::kAnswerMarginMs) / 1000;
    const QString expected = QStringLiteral("the server at %1:%2 gave no answer within %3 seconds; the connection is "
                                            "closed and opened again")
                                 .arg(pg.server().host)
                                 .arg(pg.server().port)
                                 .arg(boundSeconds);
    const QString prepared = QStringLiteral("SELECT CAST(COUNT(*) AS INTEGER) FROM \"tb_Process\"");
    // Prepares the text in advance, so the first round waits at the execution and the second, with
    // a new text, at the prepare.
    EXPECT_TRUE(session.select(prepared).next());
    for (const QString &statement : {prepared, QStringLiteral("SELECT 'a text not prepared before'")}) {
        SCOPED_TRACE(statement.toStdString());
        // The process number is read afresh in each round, because the first round ends on a new
        // connection.
        test::StoppedBackend backend(backendPid(session));
        ASSERT_TRUE(backend.stopped());
        const test::Attempt waited = test::attempt([&] { session.select(statement); });
        // Resumed before the checks, so the stopped process is not held any longer than the
        // measurement needs.
        backend.resume();
        EXPECT_EQ(waited.failure, expected);
        // Allows one second below the bound and 15 above it, so timer rounding or a busy machine
        // does not fail the test, while a wait without end would.
        EXPECT_GE(waited.elapsedMs, boundSeconds * 1000 - 1000);
        EXPECT_LT(waited.elapsedMs, boundSeconds * 1000 + 15000);

        SqlRows rows = session.select(prepared);
        ASSERT_TRUE(rows.next());
        EXPECT_EQ(rows.value(0).toInt(), 0);
        const QStringList lines = test::errorLogLines();
        ASSERT_FALSE(lines.isEmpty());
        // The last line is examined and not a fixed count, since the log grows from round to
        // round.
        EXPECT_TRUE(lines.last().startsWith(QStringLiteral("toOpenConn, 0, The test connection was lost and has been opened again")))
            << lines.last().toStdString();
    }
}

// The connection's socket is found among the process's sockets, and it
// carries the keepalive and TCP time-out settings that find a host gone.
TEST_F(SqlSessionTest, TheConnectionProbesAnIdlePeerAndDropsUnacknowledgedData)
{
    // Closes the connection from SetUp first, so the one opened below is the new socket to this
    // port.
    session.close();
    // Has to be taken before the open: the connection's socket is found as the one that is in the
    // second list but not in this one.
    const QList<platform::SocketHandle> before = platform::openSockets();
    session.open(pg.roleParameters());
    const platform::SocketHandle socket = platform::newSocketTo(before, platform::openSockets(), pg.server().port);
    ASSERT_TRUE(socket.isValid());
    // Gives -1 when the option cannot be read, a value that fails the comparison instead of
    // passing unnoticed.
    const auto option = [&](int level, int name) {
        int value = -1;
        socklen_t length = sizeof value;
        return ::getsockopt(socket.descriptor, level, name, &value, &length) == 0 ? value : -1;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), kKeepaliveIdleSeconds);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), kKeepaliveIntervalSeconds);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), kKeepaliveCount);
    // This option is in milliseconds, whereas the idle time and interval above are in seconds.
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), kTcpUserTimeoutMs);
}

// Table and column names cannot be bound as values, so `quoted` accepts names from the schema
// alone and raises an error for the rest.
TEST(SchemaQuotingTest, OnlyNamesOfTheSchemaAreQuoted)
{
    EXPECT_EQ(schema::quoted(QStringLiteral("tb_FanUnit")), QStringLiteral("\"tb_FanUnit\""));
    EXPECT_EQ(schema::quoted(QStringLiteral("LastDateModified")), QStringLiteral("\"LastDateModified\""));
    // Group 30 is the last one, so this name passes while `tb_FanLogGroup31` in the list below is
    // refused.
    EXPECT_EQ(schema::quoted(QStringLiteral("tb_FanLogGroup30")), QStringLiteral("\"tb_FanLogGroup30\""));
    // An unknown group, a wrong case, an embedded quote, an empty name, a trailing space and a
    // server table outside the schema. The match must be exact in each respect.
    for (const char *name : {"tb_FanLogGroup31", "tb_fanunit", "Idx\" OR 1=1 --", "", "Idx ", "pg_authid"})
        EXPECT_THROW(schema::quoted(QLatin1String(name)), KwxError) << name;
    EXPECT_EQ(schema::quotedServerObject(QStringLiteral("kwx-02")), QStringLiteral("\"kwx-02\""));
    // Names of server objects are not checked against the schema, so a quote inside one is
    // doubled: `a"b` becomes `"a""b"` and stays a single name.
    EXPECT_EQ(schema::quotedServerObject(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
}

} // namespace
} // namespace kwx
