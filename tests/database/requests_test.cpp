// Web requests, process markers, logins and sessions on a real server.
#include "common/KwxError.h"
#include "database/Schema.h"
#include "database/U_Database.h"
#include "support/ErrorLogLines.h"
#include "support/EventLoopWait.h"
#include "support/FakeClock.h"
#include "support/OpenTransaction.h"
#include "support/PgFixture.h"
#include "support/TempProgramFolder.h"

#include <QProcess>

#include <algorithm>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::PgFixture;

// This character, \x1d, joins the id, user and input of a request into one list item, in that
// order.
const QChar kSep(29);

// The database is created once for the suite, and SetUp resets the rows before each test. A test
// that changes the table structure has to change it back itself, because the tests after it use
// the same tables.
class RequestsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { PgFixture::instance().recreateDatabase(); }

    void SetUp() override
    {
        pg.exec(QStringLiteral("DELETE FROM \"tb_Request\""));
        pg.exec(QStringLiteral("DELETE FROM \"tb_Process\""));
        pg.exec(QStringLiteral("DELETE FROM \"tb_SystemUserLoggedin\""));
        // Account "00" is left alone, since several tests use it as the enabled user "admin". The
        // other accounts become disabled slots with an empty user id and password.
        pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Enable\"='0',\"UserID\"='',\"Password\"='' WHERE \"SystemUserID\"<>'00'"));
        pg.open(database);
    }

    void addRequest(const QString &id, const QString &input, const QString &status, const QString &timeout,
                    const QString &modified, const QString &user = QStringLiteral("admin"))
    {
        // The table order differs from the argument order: the user comes before the modified
        // time, and the literal '-' fills Output.
        pg.exec(QStringLiteral("INSERT INTO \"tb_Request\" VALUES (?,?,'-',?,?,?,?)"), {id, input, status, timeout, user, modified});
    }

    QList<QStringList> requests()
    {
        return pg.rows(QStringLiteral("SELECT \"RequestID\",\"Status\",\"Timeout\" FROM \"tb_Request\" ORDER BY \"RequestID\""));
    }

    // Members are built in this order and destroyed in reverse. The database needs the server data
    // from pg, and it goes away before the program folder does.
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    U_Database database{pg.server()};
};

TEST_F(RequestsTest, IntakeTakesNewRequestsOldestFirstAndMarksThemTaken)
{
    // The literal is split after \x1f because the letter a is a hex digit and would otherwise be
    // read as part of the escape.
    addRequest(QStringLiteral("R3"), QStringLiteral("SET01\x1f" "a\x1e"), QStringLiteral("1"), QStringLiteral("0"),
               QStringLiteral("2015/01/30 09:05:09"));
    // The input contains the separator itself. That is allowed because the input is the last part
    // of the item, so a reader can stop splitting after the second separator.
    addRequest(QStringLiteral("R1"), QStringLiteral("in\x1dwith separator"), QStringLiteral("1"), QStringLiteral("0"),
               QStringLiteral("2015/01/30 09:05:07"), QStringLiteral("user'1"));
    addRequest(QStringLiteral("R2"), QStringLiteral("x"), QStringLiteral("1"), QStringLiteral("0"),
               QStringLiteral("2015/01/30 09:05:08"));
    // This row is the oldest, but its Status "0" says it was already taken, so it must not appear
    // in the list.
    addRequest(QStringLiteral("R0"), QStringLiteral("old"), QStringLiteral("0"), QStringLiteral("0"),
               QStringLiteral("2015/01/30 09:00:00"));

    // The list starts with an entry to show that the intake appends and does not clear what its
    // caller still holds.
    QStringList list{QStringLiteral("earlier item")};
    database.toGETUserRequest(list);
    EXPECT_EQ(list, (QStringList{QStringLiteral("earlier item"),
                                 QStringLiteral("R1") + kSep + QStringLiteral("user'1") + kSep + QStringLiteral("in\x1dwith separator"),
                                 QStringLiteral("R2") + kSep + QStringLiteral("admin") + kSep + QStringLiteral("x"),
                                 QStringLiteral("R3") + kSep + QStringLiteral("admin") + kSep + QStringLiteral("SET01\x1f" "a\x1e")}));
    // Two separators come from joining the parts and the third belongs to the input, which is
    // passed on unchanged.
    EXPECT_EQ(list[1].count(kSep), 3);
    EXPECT_EQ(requests(), (QList<QStringList>{{"R0", "0", "0"}, {"R1", "0", "0"}, {"R2", "0", "0"}, {"R3", "0", "0"}}));

    // Nothing new: nothing appended, nothing changed.
    database.toGETUserRequest(list);
    EXPECT_EQ(list.size(), 4);
}

TEST_F(RequestsTest, ARequestTakenElsewhereInBetweenIsNotHandedOnTwice)
{
    // Two takers that really overlap: another taker, in a process and on a
    // connection of its own, reads the new request and is then held at the
    // start of its mark (the first UPDATE of the table waits for a lock the
    // test holds) until this component has read and marked the request too.
    addRequest(QStringLiteral("R1"), QStringLiteral("x"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("2015/01/30 09:05:07"));
    // A sequence hands out 1 only once, whatever happens to the transaction asking for it, so
    // exactly one UPDATE is held and later ones pass.
    ASSERT_EQ(pg.exec(QStringLiteral("CREATE SEQUENCE kwx_gate")), 0);
    // The held session waits for lock 4711 and releases it as soon as it has it, so it leaves
    // nothing locked. The quotes are doubled because the function body is itself a quoted string.
    pg.exec(QStringLiteral("CREATE FUNCTION kwx_hold_first() RETURNS trigger LANGUAGE plpgsql AS "
                           "'BEGIN IF nextval(''kwx_gate'') = 1 THEN PERFORM pg_advisory_lock(4711); "
                           "PERFORM pg_advisory_unlock(4711); END IF; RETURN NULL; END'"));
    // A statement trigger runs before any row is changed, so the other taker waits without having
    // locked the request row. A trigger for each row would not fire at all if no row matched.
    pg.exec(QStringLiteral("CREATE TRIGGER kwx_hold BEFORE UPDATE ON \"tb_Request\" FOR EACH STATEMENT "
                           "EXECUTE FUNCTION kwx_hold_first()"));
    // The advisory lock belongs to the session and lasts beyond this statement, until the unlock
    // further down. The outer SELECT turns the empty result of the lock function into a value that
    // can be compared.
    ASSERT_EQ(pg.value(QStringLiteral("SELECT 1 FROM (SELECT pg_advisory_lock(4711)) AS held")), QStringLiteral("1"));

    QProcess other;
    other.start(QStringLiteral(KWX_REQUEST_TAKER), {pg.server().host, QString::number(pg.server().port)});
    ASSERT_TRUE(other.waitForStarted());
    // The password goes through standard input, which keeps it out of the argument list of the
    // process. Closing the channel then marks the end of the input.
    other.write(pg.rolePassword().toUtf8() + "\n");
    other.closeWriteChannel();
    // An advisory lock that is not granted proves that the other taker has reached its mark. The
    // wait also ends when the process stops, so an early exit does not cost the full 60 seconds.
    const bool held = test::waitUntil(
        [&] {
            return other.state() != QProcess::Running
                   || pg.value(QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype='advisory' AND NOT granted"))
                          == QLatin1String("1");
        },
        60000);
    // Both parts are needed: the wait also returns true when the process has ended, and in that
    // case there is no overlap to test.
    ASSERT_TRUE(held && other.state() == QProcess::Running) << "the other taker was not held in its mark";

    QStringList here;
    // This component's UPDATE gets the sequence value 2 and runs straight through, so the request
    // is marked here while the other taker still holds what it read earlier.
    database.toGETUserRequest(here);
    pg.value(QStringLiteral("SELECT 1 FROM (SELECT pg_advisory_unlock(4711)) AS released"));
    ASSERT_TRUE(other.waitForFinished(60000));
    ASSERT_EQ(other.exitCode(), 0);
    const QStringList printed = QString::fromUtf8(other.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(printed.isEmpty());
    ASSERT_TRUE(printed[0].startsWith(QStringLiteral("taken ")));
    // The number follows the six characters of "taken ".
    const int takenThere = printed[0].mid(6).toInt();

    // The trigger uses the function and has to go first. All three objects must be removed, or
    // later tests would run their updates through the gate.
    pg.exec(QStringLiteral("DROP TRIGGER kwx_hold ON \"tb_Request\""));
    pg.exec(QStringLiteral("DROP FUNCTION kwx_hold_first()"));
    pg.exec(QStringLiteral("DROP SEQUENCE kwx_gate"));

    // A sum of 2 would mean the request was carried out twice, and 0 that it was lost. The next
    // check adds that the one taker was this component, which marked the row first.
    EXPECT_EQ(here.size() + takenThere, 1) << "handed on here " << here.size() << ", there " << takenThere;
    EXPECT_EQ(here, QStringList{QStringLiteral("R1") + kSep + QStringLiteral("admin") + kSep + QStringLiteral("x")});
    EXPECT_EQ(requests(), (QList<QStringList>{{"R1", "0", "0"}}));
}

TEST_F(RequestsTest, IntakeTakesNoMoreThanItIsAskedForAndEmptiesTheInputOfWhatItTakes)
{
    // The seconds count down from 09 to 05, so R4 is the oldest. This tells the order by time
    // apart from the order by id.
    for (int i = 0; i < 5; ++i)
        addRequest(QStringLiteral("R%1").arg(i), QStringLiteral("secret %1").arg(i), QStringLiteral("1"), QStringLiteral("0"),
                   QStringLiteral("2015/01/30 09:05:0%1").arg(9 - i));
    QStringList list;
    // A limit of 0 takes nothing and is not read as "no limit".
    database.toGETUserRequest(list, 0);
    EXPECT_TRUE(list.isEmpty());
    database.toGETUserRequest(list, 2);
    EXPECT_EQ(list, (QStringList{QStringLiteral("R4") + kSep + QStringLiteral("admin") + kSep + QStringLiteral("secret 4"),
                                 QStringLiteral("R3") + kSep + QStringLiteral("admin") + kSep + QStringLiteral("secret 3")}));
    // The two taken rows have Status "0" and an empty Input. The three rows beyond the limit keep
    // both values and wait for the next call.
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"RequestID\",\"Status\",\"Input\" FROM \"tb_Request\" ORDER BY \"RequestID\"")),
              (QList<QStringList>{{"R0", "1", "secret 0"}, {"R1", "1", "secret 1"}, {"R2", "1", "secret 2"}, {"R3", "0", ""}, {"R4", "0", ""}}));
    // Without a limit argument the remaining three rows are taken and added to the two already in
    // the list.
    database.toGETUserRequest(list);
    EXPECT_EQ(list.size(), 5);
    EXPECT_EQ(pg.value(QStringLiteral("SELECT string_agg(\"Input\", '') FROM \"tb_Request\"")), QString());
}

TEST_F(RequestsTest, MarkerPresenceAndConfirmedSessionsOfEnabledAccounts)
{
    database.toSETProcess(QStringLiteral("P1"), QStringLiteral("01"));
    EXPECT_TRUE(database.isProcessExist(QStringLiteral("P1")));
    // Ids match as a whole, so the beginning of an id is not enough. The next check passes a quote
    // and an OR, which must be compared as plain text.
    EXPECT_FALSE(database.isProcessExist(QStringLiteral("P")));
    EXPECT_FALSE(database.isProcessExist(QStringLiteral("P1' OR '1'='1")));

    pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Enable\"='1',\"UserID\"='oper' WHERE \"SystemUserID\"='01'"));
    pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Enable\"='0',\"UserID\"='gone' WHERE \"SystemUserID\"='02'"));
    // T1 is an unconfirmed session of "00", T2 a confirmed one of the enabled account "01", and T3
    // a confirmed one of the disabled account "02". Only T2 meets both conditions.
    pg.exec(QStringLiteral("INSERT INTO \"tb_SystemUserLoggedin\" VALUES ('T1','00','0','2015/01/01 00:00:00'),"
                           "('T2','01','1','2015/01/01 00:00:00'),('T3','02','1','2015/01/01 00:00:00')"));
    EXPECT_FALSE(database.toCheckUserSession(QStringLiteral("admin")));  // not confirmed
    EXPECT_TRUE(database.toCheckUserSession(QStringLiteral("oper")));
    // User ids are compared with case, so "OPER" is not "oper".
    EXPECT_FALSE(database.toCheckUserSession(QStringLiteral("OPER")));
    EXPECT_FALSE(database.toCheckUserSession(QStringLiteral("gone")));   // account not enabled
    // The reset accounts all have an empty user id, so an empty name would match a row here; it
    // still must not count as logged in.
    EXPECT_FALSE(database.toCheckUserSession(QString("")));
    pg.exec(QStringLiteral("UPDATE \"tb_SystemUserLoggedin\" SET \"Status\"='1' WHERE \"Passport\"='T1'"));
    EXPECT_TRUE(database.toCheckUserSession(QStringLiteral("admin")));

    // On a closed connection both questions raise an error. An answer of false would look like a
    // missing session or marker.
    database.toCloseConn();
    EXPECT_THROW(database.toCheckUserSession(QStringLiteral("admin")), KwxError);
    EXPECT_THROW(database.isProcessExist(QStringLiteral("P1")), KwxError);
}

// The intake's caller writes the line (once while the failure lasts).
TEST_F(RequestsTest, IntakeAndAgeingFailuresReachTheCaller)
{
    database.toCloseConn();
    QStringList list;
    EXPECT_THROW(database.toGETUserRequest(list), KwxError);
    EXPECT_THROW(database.toDELUserRequest(), KwxError);
    // The failed intake leaves the caller's list as it was, and the log stays empty because
    // writing the line is up to the caller.
    EXPECT_TRUE(list.isEmpty());
    EXPECT_TRUE(test::errorLogLines().isEmpty());
}

// The web interface changes a new row in a transaction it keeps open while
// the intake runs: the intake does not wait for it and goes on with the
// other rows; once the change is committed, the row is taken as it stands
// then, its new Input handed on and wiped, never the one read before.
TEST_F(RequestsTest, ARowAnotherSessionHoldsIsSkippedAndTakenAsItStandsOnceReleased)
{
    addRequest(QStringLiteral("R1"), QStringLiteral("old input"), QStringLiteral("1"), QStringLiteral("0"),
               QStringLiteral("2015/01/30 09:05:07"));
    addRequest(QStringLiteral("R2"), QStringLiteral("two"), QStringLiteral("1"), QStringLiteral("0"),
               QStringLiteral("2015/01/30 09:05:08"));
    // Should the intake wait for the lock, the server lets it go after 5 s.
    test::OpenTransaction web(pg, 5000);
    // The result 1 confirms that the transaction has changed R1 and now holds its lock, which is
    // the situation the intake has to meet.
    ASSERT_EQ(web.exec(QStringLiteral("UPDATE \"tb_Request\" SET \"Input\"='new input' WHERE \"RequestID\"='R1'")), 1);

    QStringList list;
    const test::Attempt intake = test::attempt([&] { database.toGETUserRequest(list); });
    EXPECT_EQ(intake.failure, QString());
    // The server would end a wait only after 5 seconds, so anything under 2 seconds shows that the
    // locked row was skipped.
    EXPECT_LT(intake.elapsedMs, 2000) << "the intake waited for the locked row";
    EXPECT_EQ(list, QStringList{QStringLiteral("R2") + kSep + QStringLiteral("admin") + kSep + QStringLiteral("two")});
    EXPECT_TRUE(web.commit());
    database.toGETUserRequest(list);
    // R1 is older than R2 but comes second, because it could only be taken in the later call.
    // Skipping locked rows gives up the strict order by age between calls.
    EXPECT_EQ(list, (QStringList{QStringLiteral("R2") + kSep + QStringLiteral("admin") + kSep + QStringLiteral("two"),
                                 QStringLiteral("R1") + kSep + QStringLiteral("admin") + kSep + QStringLiteral("new input")}));
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"RequestID\",\"Status\",\"Input\" FROM \"tb_Request\" ORDER BY 1")),
              (QList<QStringList>{{"R1", "0", ""}, {"R2", "0", ""}}));
}

// A taken row another session holds: the ageing gives up within the lock
// bound (its caller logs it and the next pass tries again) instead of
// waiting for the commit.
TEST_F(RequestsTest, AnAgeingPassGivesUpOnALockedRowWithinTheBound)
{
    addRequest(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("2015/01/30 09:05:07"));
    // The transaction may stay open for 20 seconds, twice the time allowed below. A pass that
    // returned only because this transaction ended would be too late.
    test::OpenTransaction web(pg, 20000);
    ASSERT_EQ(web.exec(QStringLiteral("UPDATE \"tb_Request\" SET \"Output\"='answer' WHERE \"RequestID\"='A'")), 1);
    const test::Attempt pass = test::attempt([&] { database.toDELUserRequest(); });
    EXPECT_LT(pass.elapsedMs, 10000);
    EXPECT_TRUE(pass.failure.contains(QStringLiteral("lock timeout"))) << pass.failure.toStdString();
    EXPECT_TRUE(web.commit());
    database.toDELUserRequest();
    // Timeout is 1 and not 2, so the pass that gave up had changed nothing and only the second
    // pass counted.
    EXPECT_EQ(requests(), (QList<QStringList>{{"A", "0", "1"}}));
}

// A column of the table widened while the service runs: the intake's
// statement fails once and is prepared again.
TEST_F(RequestsTest, AfterAColumnIsWidenedTheIntakeFailsOnceAndThenTakesTheRows)
{
    QStringList list;
    // This call on the empty table gets the statement prepared with the old column width. Without
    // it, the first intake after the change would prepare it fresh and there would be no failure
    // to test.
    database.toGETUserRequest(list);
    ASSERT_EQ(pg.exec(QStringLiteral("ALTER TABLE \"tb_Request\" ALTER COLUMN \"Input\" TYPE VARCHAR(6000)")), 0);
    addRequest(QStringLiteral("R1"), QStringLiteral("in"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("2015/01/30 09:05:07"));
    try {
        database.toGETUserRequest(list);
        ADD_FAILURE() << "the first intake after the change did not fail";
    } catch (const KwxError &error) {
        // PostgreSQL refuses to run a prepared statement whose result type has changed and names
        // the cached plan in its message.
        EXPECT_TRUE(error.description().contains(QStringLiteral("cached plan"))) << error.description().toStdString();
    }
    database.toGETUserRequest(list);
    // The failed call had not marked the row, so the next one still finds R1 as new and the
    // request is only delayed.
    EXPECT_EQ(list, QStringList{QStringLiteral("R1") + kSep + QStringLiteral("admin") + kSep + QStringLiteral("in")});
    // The old width is put back for the tests that follow, and the rows go first so that none can
    // stand in the way of the narrower type.
    pg.exec(QStringLiteral("DELETE FROM \"tb_Request\""));
    pg.exec(QStringLiteral("ALTER TABLE \"tb_Request\" ALTER COLUMN \"Input\" TYPE VARCHAR(5000)"));
}

TEST_F(RequestsTest, AgeingCountsTakenRequestsUpAndDeletesThemAfterThree)
{
    addRequest(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("2015/01/30 09:05:07"));
    // The limit is checked before counting: B with 3 is deleted in the first pass, while C goes
    // from 2 to 3 and survives until the second.
    addRequest(QStringLiteral("B"), QStringLiteral("x"), QStringLiteral("0"), QStringLiteral("3"), QStringLiteral("2015/01/30 09:05:07"));
    addRequest(QStringLiteral("C"), QStringLiteral("x"), QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("2015/01/30 09:05:07"));
    // A new request does not age, so N keeps its 9 although that is above the limit.
    addRequest(QStringLiteral("N"), QStringLiteral("x"), QStringLiteral("1"), QStringLiteral("9"), QStringLiteral("2015/01/30 09:05:07"));

    database.toDELUserRequest();
    EXPECT_EQ(requests(), (QList<QStringList>{{"A", "0", "1"}, {"C", "0", "3"}, {"N", "1", "9"}}));
    database.toDELUserRequest();
    database.toDELUserRequest();
    // A has been counted to 1, 2 and 3 and still exists. The fourth pass finds the 3 and deletes
    // it.
    EXPECT_EQ(requests(), (QList<QStringList>{{"A", "0", "3"}, {"N", "1", "9"}}));
    database.toDELUserRequest();
    EXPECT_EQ(requests(), (QList<QStringList>{{"N", "1", "9"}}));
    EXPECT_TRUE(test::errorLogLines().isEmpty());
}

// Every whole number is counted up, whatever its sign: the web interface
// writes the first Timeout, and a negative one is how it keeps a taken row
// (and a report's answer in its Output) longer. Only a Timeout that is not a
// whole number, and a Status that is neither "1" nor "0", are values no
// pass can count: such a row is deleted by the next pass with one line that
// names it exactly as stored.
TEST_F(RequestsTest, AgeingCountsEveryWholeNumberUpAndDeletesWhatItCannotCountWithOneLine)
{
    // The ids group the cases. C rows are counted, D rows are at 3 or more and go without a line,
    // T rows have a Timeout that cannot be read, and S rows have an unknown Status.
    struct Case {
        QString id;
        QString status;
        QString timeout;
        // The count is written back in plain form: " -2 " becomes "-1" and "002" becomes "3".
        const char *after;  // Timeout after one pass; nullptr: deleted
        const char *shown;  // in its one line; nullptr: no line
    } cases[] = {
        {QStringLiteral("C1"), "0", QStringLiteral("-5"), "-4", nullptr},
        {QStringLiteral("C2"), "0", QStringLiteral("-1"), "0", nullptr},
        {QStringLiteral("C3"), "0", QStringLiteral("-9999"), "-9998", nullptr},
        {QStringLiteral("C4"), "0", QStringLiteral(" -2 "), "-1", nullptr},
        {QStringLiteral("C5"), "0", QStringLiteral("+1"), "2", nullptr},
        {QStringLiteral("C6"), "0", QStringLiteral("-0"), "1", nullptr},
        {QStringLiteral("C7"), "0", QStringLiteral("002"), "3", nullptr},
        {QStringLiteral("D1"), "0", QStringLiteral("3"), nullptr, nullptr},
        {QStringLiteral("D2"), "0", QStringLiteral("4"), nullptr, nullptr},
        {QStringLiteral("D3"), "0", QStringLiteral("99999"), nullptr, nullptr},
        {QStringLiteral("D4"), "0", QStringLiteral("+3"), nullptr, nullptr},
        {QStringLiteral("T1"), "0", QString(""), nullptr, "request T1: Timeout \"\" is not a whole number"},
        {QStringLiteral("T2"), "0", QStringLiteral(" "), nullptr, "request T2: Timeout \" \" is not a whole number"},
        {QStringLiteral("T3"), "0", QStringLiteral("x1"), nullptr, "request T3: Timeout \"x1\" is not a whole number"},
        {QStringLiteral("T4"), "0", QStringLiteral("1.5"), nullptr, "request T4: Timeout \"1.5\" is not a whole number"},
        {QStringLiteral("T5"), "0", QStringLiteral("-"), nullptr, "request T5: Timeout \"-\" is not a whole number"},
        {QStringLiteral("T6"), "0", QStringLiteral("--1"), nullptr, "request T6: Timeout \"--1\" is not a whole number"},
        {QStringLiteral("T7"), "0", QStringLiteral("1 2"), nullptr, "request T7: Timeout \"1 2\" is not a whole number"},
        {QStringLiteral("T8"), "0", QStringLiteral("0x1"), nullptr, "request T8: Timeout \"0x1\" is not a whole number"},
        {QStringLiteral("T9"), "0", QStringLiteral("1") + QChar(30), nullptr, "request T9: Timeout \"1\\x1e\" is not a whole number"},
        {QStringLiteral("T\x1d") + QStringLiteral("a"), "0", QStringLiteral("\x1f"), nullptr,
         "request T\\x1da: Timeout \"\\x1f\" is not a whole number"},
        {QStringLiteral("T10"), "0", QStringLiteral("\u0661"), nullptr, "request T10: Timeout \"\\u0661\" is not a whole number"},
        {QStringLiteral("S1"), "2", QStringLiteral("0"), nullptr, "request S1: Status \"2\" "},
        {QStringLiteral("S2"), QStringLiteral("\x1e"), QStringLiteral("0"), nullptr, "request S2: Status \"\\x1e\" "},
        {QStringLiteral("S3"), QString(""), QStringLiteral("0"), nullptr, "request S3: Status \"\" "},
    };
    for (const Case &c : cases)
        addRequest(c.id, QStringLiteral("x"), c.status, c.timeout, QStringLiteral("2015/01/30 09:05:07"));
    // The new request has a negative Timeout as well, which shows that Status is looked at before
    // the count.
    addRequest(QStringLiteral("N"), QStringLiteral("x"), QStringLiteral("1"), QStringLiteral("-5"), QStringLiteral("2015/01/30 09:05:07"));
    // Bare markers the web interface wrote under the request ids, and a
    // device command's marker that only starts like one.
    for (const char *marker : {"S1", "S3", "C1", "T1", "N", "S1123"})
        pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES (?,'01')"), {QLatin1String(marker)});

    // A single pass handles all cases together, so rows that cannot be counted must not stop the
    // others from being counted or deleted.
    database.toDELUserRequest();
    // A row deleted for its Status was never taken, so the intake never
    // deleted its bare marker: it goes with the row. Taken rows lost theirs
    // when the intake was done with them; what is left of them is not the
    // ageing's.
    EXPECT_EQ(pg.value(QStringLiteral("SELECT string_agg(\"Idx\", ',' ORDER BY \"Idx\") FROM \"tb_Process\"")),
              QStringLiteral("C1,N,S1123,T1"));
    QList<QStringList> expected;
    for (const Case &c : cases)
        if (c.after)
            expected.append({c.id, c.status, QLatin1String(c.after)});
    expected.append({"N", "1", "-5"});
    // requests() sorts by id, so the expected rows are sorted in the same way; N would otherwise
    // depend on where it was appended.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(requests(), expected);
    const QStringList lines = test::errorLogLines();
    int logged = 0;
    for (const Case &c : cases) {
        if (!c.shown)
            continue;
        ++logged;
        // The colon after the id keeps T1 from matching the line of T10, so each filter finds the
        // line of its own row.
        EXPECT_EQ(lines.filter(QLatin1String(c.shown)).size(), 1) << c.shown << "\n" << lines.join('\n').toStdString();
    }
    // The equal totals rule out extra lines, for example for the D rows, which are deleted without
    // one.
    EXPECT_EQ(lines.size(), logged) << lines.join('\n').toStdString();
    for (const QString &line : lines) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("toDELUserRequest, ")) && line.endsWith(QStringLiteral("; row deleted")))
            << line.toStdString();
        for (const QChar character : line)
            EXPECT_TRUE(character.unicode() >= 32 && character.unicode() <= 126) << line.toStdString();
    }
    // The second pass logs nothing new: the rows that caused lines are gone, and those still there
    // hold whole numbers.
    database.toDELUserRequest();
    EXPECT_EQ(test::errorLogLines().size(), lines.size());
}

// A taken report row whose first Timeout is "-5" keeps its answer through
// eight passes (about 88 minutes in the service) and goes with the ninth,
// without a line.
TEST_F(RequestsTest, ANegativeFirstTimeoutKeepsTheRowAndItsAnswerForMorePasses)
{
    addRequest(QStringLiteral("R1"), QString(""), QStringLiteral("0"), QStringLiteral("-5"), QStringLiteral("2015/01/30 09:05:07"));
    // The answer is stored while the row is ageing. The path has only forward slashes, so it is
    // kept letter for letter.
    database.toSETUserRequest_RequestID(QStringLiteral("R1"), QStringLiteral("KWX-02/Temp/2015_01/r.csv"));
    for (int pass = 1; pass <= 8; ++pass) {
        database.toDELUserRequest();
        // Pass 1 turns -5 into -4 and pass 8 reaches 3, the last value that is kept. Output is
        // read along with it, because counting must not touch the answer.
        EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"Timeout\",\"Output\" FROM \"tb_Request\"")),
                  (QList<QStringList>{{QString::number(-5 + pass), "KWX-02/Temp/2015_01/r.csv"}}))
            << pass;
    }
    database.toDELUserRequest();
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_Request\"")), QStringLiteral("0"));
    EXPECT_TRUE(test::errorLogLines().isEmpty());
}

// The request column holds five characters; a web interface's own, wider
// column must not make the count overflow: a whole number outside 32 bits is
// deleted with a line, one inside is counted.
TEST_F(RequestsTest, AgeingDeletesAWholeNumberOutside32BitsWithOneLine)
{
    // The usual five characters could not hold the numbers below, so the column is widened for
    // this test and set back at the end.
    ASSERT_EQ(pg.exec(QStringLiteral("ALTER TABLE \"tb_Request\" ALTER COLUMN \"Timeout\" TYPE VARCHAR(40)")), 0);
    // The values lie on both sides of the 32-bit limits. 2147483647 is deleted for being at least
    // 3 and is never counted up, so it cannot overflow. W6 has 26 digits but the value 1: the
    // value decides, not the length.
    struct Case {
        const char *id;
        const char *timeout;
        const char *after;  // nullptr: deleted
        bool logged;
    } cases[] = {
        {"W1", "-2147483648", "-2147483647", false},
        {"W2", "2147483647", nullptr, false},
        {"W3", "-2147483649", nullptr, true},
        {"W4", "2147483648", nullptr, true},
        {"W5", "-99999999999999999999999999", nullptr, true},
        {"W6", "00000000000000000000000001", "2", false},
    };
    for (const Case &c : cases)
        addRequest(QLatin1String(c.id), QStringLiteral("x"), QStringLiteral("0"), QLatin1String(c.timeout),
                   QStringLiteral("2015/01/30 09:05:07"));
    database.toDELUserRequest();
    QList<QStringList> expected;
    for (const Case &c : cases)
        if (c.after)
            expected.append({QLatin1String(c.id), "0", QLatin1String(c.after)});
    EXPECT_EQ(requests(), expected);
    const QStringList lines = test::errorLogLines();
    int logged = 0;
    for (const Case &c : cases) {
        if (!c.logged)
            continue;
        ++logged;
        // The line quotes the number as stored, with all its digits, and gives a different reason
        // than for text that is no whole number.
        EXPECT_EQ(lines.filter(QStringLiteral("request ") + QLatin1String(c.id) + QStringLiteral(": Timeout \"")
                               + QLatin1String(c.timeout) + QStringLiteral("\" is a whole number outside 32 bits; row deleted"))
                      .size(),
                  1)
            << c.id << "\n" << lines.join('\n').toStdString();
    }
    EXPECT_EQ(lines.size(), logged) << lines.join('\n').toStdString();
    // The rows must go before the column is narrowed, since a value such as "-2147483647" does not
    // fit into five characters and the change would be refused.
    pg.exec(QStringLiteral("DELETE FROM \"tb_Request\""));
    pg.exec(QStringLiteral("ALTER TABLE \"tb_Request\" ALTER COLUMN \"Timeout\" TYPE VARCHAR(5)"));
}

// A separator in the id or the user would shift the fields of the joined
// item: the row is taken and emptied like any other (so it ages), but never
// handed on, and one line names it.
TEST_F(RequestsTest, IntakeTakesButNeverHandsOnARowWithACharacterOutsidePrintableAsciiInItsIdOrUser)
{
    // Joined as it stands, this id would give "X", "admin" and then the real user, so a reader
    // would take "admin" for the user who sent the request.
    addRequest(QStringLiteral("X") + kSep + QStringLiteral("admin"), QStringLiteral("x"), QStringLiteral("1"), QStringLiteral("0"),
               QStringLiteral("2015/01/30 09:05:01"), QStringLiteral("0000GEN01\x1f-\x1f" "20\x1e"));
    // No separator is involved here. One accented letter in the user is enough to hold the row
    // back.
    addRequest(QStringLiteral("R2"), QStringLiteral("in"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("2015/01/30 09:05:02"),
               QStringLiteral("adm\u00e9"));
    addRequest(QStringLiteral("R3"), QStringLiteral("in"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("2015/01/30 09:05:03"));
    QStringList list;
    database.toGETUserRequest(list);
    EXPECT_EQ(list, QStringList{QStringLiteral("R3") + kSep + QStringLiteral("admin") + kSep + QStringLiteral("in")});
    // All three rows are marked and emptied, including the two not handed on. Left at Status "1",
    // those two would come up again in every intake and be logged each time.
    EXPECT_EQ(pg.value(QStringLiteral("SELECT string_agg(\"Status\"||'['||\"Input\"||']', ',') FROM \"tb_Request\"")),
              QStringLiteral("0[],0[],0[]"));
    const QStringList lines = test::errorLogLines();
    ASSERT_EQ(lines.size(), 2);
    // The lines follow the order of the intake, oldest first, so the row with the separator in its
    // id comes before R2.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toGETUserRequest, 5, "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("request X\\x1dadmin: RequestID"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("request R2: UserID"))) << lines[1].toStdString();
}

TEST_F(RequestsTest, AnswerIsStoredWithBackslashesWrittenAsSL)
{
    addRequest(QStringLiteral("R1"), QStringLiteral("REP01"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2015/01/30 09:05:07"));
    database.toSETUserRequest_RequestID(QStringLiteral("R1"), QStringLiteral("C:\\web\\KWX-02\\Temp\\r.csv"));
    // Each backslash becomes the three characters #SL, so whoever reads Output has to turn them
    // back. The colon and the rest of the path are unchanged.
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"Output\" FROM \"tb_Request\"")), QStringLiteral("C:#SLweb#SLKWX-02#SLTemp#SLr.csv"));
    database.toSETUserRequest_RequestID(QStringLiteral("R1"), QStringLiteral("/srv/www/KWX-02/Temp/r.csv"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"Output\" FROM \"tb_Request\"")), QStringLiteral("/srv/www/KWX-02/Temp/r.csv"));
    // Storing an answer leaves Status and Timeout alone, so it does not extend the life of the
    // row.
    EXPECT_EQ(requests(), (QList<QStringList>{{"R1", "0", "1"}}));
    // The row may already have aged out when the answer arrives. Updating no row is therefore not
    // an error.
    EXPECT_NO_THROW(database.toSETUserRequest_RequestID(QStringLiteral("gone"), QStringLiteral("x")));
}

TEST_F(RequestsTest, MarkersAreInsertedAndDeletedByIdOrGroupAndDuplicatesRaise)
{
    database.toSETProcess(QStringLiteral("P1"), QStringLiteral("01"));
    database.toSETProcess(QStringLiteral("P2"), QStringLiteral("01"));
    database.toSETProcess(QStringLiteral("P3"), QStringLiteral("02"));
    // A second marker with the same id raises even though its group differs; the first one is
    // neither replaced nor changed.
    EXPECT_THROW(database.toSETProcess(QStringLiteral("P1"), QStringLiteral("03")), KwxError);
    // An id of 26 characters is refused and not cut to fit, since a shortened id could match
    // another marker.
    EXPECT_THROW(database.toSETProcess(QString(26, QLatin1Char('x')), QStringLiteral("03")), KwxError);
    database.toDELProcess(QStringLiteral("P3"));
    // Deleting an unknown marker does nothing, so callers need not check for it first.
    database.toDELProcess(QStringLiteral("missing"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT string_agg(\"Idx\"||'='||\"Value\", ',' ORDER BY \"Idx\") FROM \"tb_Process\"")),
              QStringLiteral("P1=01,P2=01"));
    // This removes markers by their stored value and not by id, so one call clears both P1 and P2.
    database.toDELProcess_IPDGroup(QStringLiteral("01"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_Process\"")), QStringLiteral("0"));
    // A null text binds as '' (the columns are NOT NULL).
    database.toSETProcess(QStringLiteral("P0"), QString());
    EXPECT_EQ(pg.value(QStringLiteral("SELECT '['||\"Value\"||']' FROM \"tb_Process\"")), QStringLiteral("[]"));
    EXPECT_TRUE(test::errorLogLines().isEmpty()) << "raised failures are the caller's to log";
}

TEST_F(RequestsTest, LoginNeedsAnEnabledAccountWithTheExactDigest)
{
    const QString digest = QStringLiteral("0B1D2E3F4A5B6C7D8E9F0A1B2C3D4E5F");
    // Account "02" gets a user id and the right digest but stays disabled, so the refusal of
    // "oper" below can only come from the Enable flag.
    pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"UserID\"='oper',\"Password\"=? WHERE \"SystemUserID\"='02'"), {digest});
    struct Case {
        QString user;
        QString password;
        bool accepted;
        // The expected content of the output argument: the account id after a login, or "keep"
        // where a refused login must leave the caller's text alone.
        QString systemId;
    } cases[] = {
        {QStringLiteral("admin"), digest, true, QStringLiteral("00")},
        {QStringLiteral("admin"), digest.toLower(), false, QStringLiteral("keep")},
        {QStringLiteral("ADMIN"), digest, false, QStringLiteral("keep")},
        {QStringLiteral("oper"), digest, false, QStringLiteral("keep")},    // account not enabled
        {QString(""), QString(""), false, QStringLiteral("keep")},          // the empty slots
        {QStringLiteral("admin' OR '1'='1"), digest, false, QStringLiteral("keep")},
    };
    for (const Case &one : cases) {
        // The value is set again for each case, so an id from an earlier accepted login cannot
        // hide a missing or unwanted assignment.
        QString systemId = QStringLiteral("keep");
        EXPECT_EQ(database.toAuthenticateUserLogin(one.user, one.password, systemId), one.accepted) << one.user.toStdString();
        EXPECT_EQ(systemId, one.systemId) << one.user.toStdString();
    }
    // Only the flag changes, and the same user and digest are now accepted.
    pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Enable\"='1' WHERE \"SystemUserID\"='02'"));
    QString systemId;
    EXPECT_TRUE(database.toAuthenticateUserLogin(QStringLiteral("oper"), digest, systemId));
    EXPECT_EQ(systemId, QStringLiteral("02"));

    database.toCloseConn();
    // A login on a closed connection is refused with false, while the session and marker calls
    // raise. Callers cannot tell this apart from a wrong password.
    EXPECT_FALSE(database.toAuthenticateUserLogin(QStringLiteral("admin"), digest, systemId));
    EXPECT_TRUE(test::errorLogLines().isEmpty());
}

TEST_F(RequestsTest, SessionsAreConfirmedAndRemovedButNeverInserted)
{
    // Without an argument the clock stands at 2015/01/30 09:05:07, which is the time expected in
    // the confirmed session.
    test::FakeClock clock;
    pg.exec(QStringLiteral("INSERT INTO \"tb_SystemUserLoggedin\" VALUES ('T1','','0','2015/01/01 00:00:00'),"
                           "('T2','00','1','2015/01/01 00:00:00'),('T3','01','1','2015/01/01 00:00:00')"));
    // The old sessions of "00" are removed before T1 is confirmed. In the other order T1 would
    // already belong to "00" and could be removed along with T2.
    database.toDELTimeoutLogin(QStringLiteral("00"));
    database.toSETUserPassport(QStringLiteral("00"), QStringLiteral("T1"));
    database.toSETUserPassport(QStringLiteral("00"), QStringLiteral("T9")); // no row: nothing inserted
    // T1 has its account, Status "1" and the new time, T2 is gone, and T3 of another account is
    // untouched. T9 does not appear because confirming only updates rows that exist.
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT * FROM \"tb_SystemUserLoggedin\" ORDER BY \"Passport\"")),
              (QList<QStringList>{{"T1", "00", "1", "2015/01/30 09:05:07"}, {"T3", "01", "1", "2015/01/01 00:00:00"}}));
    database.toDELUserPassport(QStringLiteral("T3"));
    // Removing the same session twice is allowed; the second call finds no row and does not raise.
    database.toDELUserPassport(QStringLiteral("T3"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT string_agg(\"Passport\", ',') FROM \"tb_SystemUserLoggedin\"")), QStringLiteral("T1"));

    database.toCloseConn();
    EXPECT_THROW(database.toDELUserPassport(QStringLiteral("T1")), KwxError);
}

TEST_F(RequestsTest, AccountSettersReportTheRowsTheyChanged)
{
    // The three setters change one column each, and the row read below shows that none of them
    // overwrites what another has set.
    EXPECT_TRUE(database.toSETUserEnable(QStringLiteral("01"), QStringLiteral("1")));
    EXPECT_TRUE(database.toSETUserID(QStringLiteral("01"), QStringLiteral("oper")));
    EXPECT_TRUE(database.toSETUserPassword(QStringLiteral("01"), QStringLiteral("ABC")));
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"Enable\",\"UserID\",\"Password\" FROM \"tb_SystemUser\" WHERE \"SystemUserID\"='01'")),
              (QList<QStringList>{{"1", "oper", "ABC"}}));
    // There is no account "09", so no row changes and the result is false. That is an answer for
    // the caller, not an error.
    EXPECT_FALSE(database.toSETUserEnable(QStringLiteral("09"), QStringLiteral("1")));
    EXPECT_FALSE(database.toSETUserID(QStringLiteral("09"), QStringLiteral("x")));
    EXPECT_FALSE(database.toSETUserPassword(QStringLiteral("09"), QStringLiteral("x")));
    // A user id of 17 characters is too long for the column. This raises, unlike the unknown
    // account above, so callers have to handle both outcomes.
    EXPECT_THROW(database.toSETUserID(QStringLiteral("01"), QString(17, QLatin1Char('x'))), KwxError);
}

} // namespace
} // namespace kwx
