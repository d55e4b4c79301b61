// The intake and ageing ticks on the real request table: order, one request
// per tick, a yield after every sub-request, the request's own marker, the
// waiting list's limit and the ageing rhythm.
#include "requests/RequestIntake.h"
#include "requests/RequestText.h"
#include "requests/RequestWorld.h"

#include "support/QtPrinters.h"

#include <gmock/gmock.h>

namespace kwx::test {
namespace {

using ::testing::IsEmpty;

const QString RS(kRecordSeparator);

class RequestIntakeTest : public RequestWorldTest {
protected:
    void addRequest(const QString &id, const QString &input, const QString &modified, const QString &user = QStringLiteral("admin"))
    {
        pg.exec(QStringLiteral("INSERT INTO \"tb_Request\" VALUES (?,?,'-','1','0',?,?)"), {id, input, user, modified});
    }
    QList<QStringList> requestRows()
    {
        return pg.rows(QStringLiteral("SELECT \"RequestID\",\"Status\",\"Timeout\",\"Input\" FROM \"tb_Request\" ORDER BY 1"));
    }

    QStringList waiting;
    int yields = 0;
    RequestIntake intake{context, waiting, [this] { ++yields; }};
};

TEST_F(RequestIntakeTest, OneRequestPerTickOldestFirstWithAYieldAfterEachSubRequestAndItsMarkerDeletedAfter)
{
    addRequest(QStringLiteral("R2"), sub(QStringLiteral("FDT03"), {"1", "3", "3"}) + RS, QStringLiteral("2015/01/30 09:05:09"));
    // Three sub-requests, the second without its parameters, then trailing text.
    addRequest(QStringLiteral("R9"),
               sub(QStringLiteral("FDT03"), {"1", "3", "2"}) + RS + sub(QStringLiteral("FDT02"), {"1"}) + RS +
                   sub(QStringLiteral("FDT02"), {"1", "3", "Aisle"}) + RS + sub(QStringLiteral("FDT01"), {"1", "3", "x"}),
               QStringLiteral("2015/01/30 09:05:08"));
    pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES ('R9','01'),('R2','01')"));

    intake.tmr_RequestHandler_Timer();
    EXPECT_EQ(waiting.size(), 1) << "R2 waits for the next tick";
    EXPECT_EQ(yields, 3);
    EXPECT_EQ(queued().size(), 2);
    EXPECT_EQ(g_FanUnitPending(0, kUnit).CFM, QStringLiteral("2"));
    EXPECT_EQ(g_FanUnitPending(0, kUnit).Location, QStringLiteral("Aisle"));
    EXPECT_EQ(g_FanUnitPending(0, kUnit).Name, QStringLiteral("-"));
    const QStringList lines = errorLogLines();
    ASSERT_EQ(lines.size(), 2) << "the trailing text and the malformed sub-request";
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("request R9: text after its last sub-request has no end mark (Chr(30)); "
                                                 "the %1 characters after its last whole sub-request are not carried out "
                                                 "(code \"FDT01\")")
                                      .arg(sub(QStringLiteral("FDT01"), {"1", "3", "x"}).size())))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("request R9 FDT02: malformed sub-request"))) << lines[1].toStdString();
    QStringList ids;
    for (const QStringList &row : markers())
        ids << row[0];
    EXPECT_FALSE(ids.contains(QStringLiteral("R9")));
    EXPECT_TRUE(ids.contains(QStringLiteral("R2")));
    EXPECT_EQ(ids.size(), 3);  // R2's and the two commands'

    intake.tmr_RequestHandler_Timer();
    EXPECT_THAT(waiting, IsEmpty());
    EXPECT_EQ(queued().size(), 2) << "R2's CFM is refused while R9's is pending";
    EXPECT_FALSE(markers().contains(QStringList{"R2", "01"}));
    EXPECT_EQ(requestRows(), (QList<QStringList>{{"R2", "0", "0", ""}, {"R9", "0", "0", ""}}));

    intake.tmr_RequestHandler_Timer();  // nothing new: nothing runs
    EXPECT_EQ(yields, 4);
}

TEST_F(RequestIntakeTest, AnInputWithoutRecordSeparatorRunsNothingWithOneLineButItsMarkerIsDeleted)
{
    addRequest(QStringLiteral("R1"), sub(QStringLiteral("FDT03"), {"1", "3", "2"}), QStringLiteral("2015/01/30 09:05:08"));
    addRequest(QStringLiteral("R2"), QString(""), QStringLiteral("2015/01/30 09:05:09"));
    pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES ('R1','01'),('R2','01'),('R10','01')"));
    intake.tmr_RequestHandler_Timer();
    intake.tmr_RequestHandler_Timer();
    EXPECT_EQ(yields, 0);
    EXPECT_THAT(queued(), IsEmpty());
    EXPECT_EQ(markers(), (QList<QStringList>{{"R10", "01"}}));
    const QStringList lines = errorLogLines();
    ASSERT_EQ(lines.size(), 1) << "R1's text, none for the empty Input";
    EXPECT_TRUE(lines[0].contains(QStringLiteral("request R1: text after its last sub-request has no end mark"))) << lines[0].toStdString();
}

// Text of a request that no sub-request carries out, because a GS cuts the
// Input or because it lacks its end mark: the whole sub-requests before it
// run, and one line names the request, how much is left out and the code it
// would carry; never the text itself, which may hold a password.
TEST_F(RequestIntakeTest, TextNoSubRequestCarriesOutGetsOneLineWithItsLengthAndCode)
{
    const QString GS(kGroupSeparator);
    const QString cfm = sub(QStringLiteral("FDT03"), {"1", "3", "2"});
    const QString password = sub(QStringLiteral("ALA09"), {"s3cret-pw"});
    struct Case {
        const char *name;
        QString input;
        int queued;         // entries of the whole sub-requests before it
        QString shown;      // the end of its line; "" for no line
    } cases[] = {
        {"all whole", cfm + RS, 1, QString()},
        {"a sub-request without end mark", cfm + RS + password, 1,
         QStringLiteral("text after its last sub-request has no end mark (Chr(30)); the %1 characters after its last whole "
                        "sub-request are not carried out (code \"ALA09\")").arg(password.size())},
        {"a few characters after the end mark", cfm + RS + QStringLiteral("ab"), 1,
         QStringLiteral("text after its last sub-request has no end mark (Chr(30)); the 2 characters after its last whole "
                        "sub-request are not carried out")},
        {"a GS inside a sub-request", cfm + RS + QStringLiteral("0000ALA09") + GS + QStringLiteral("-s3cret-pw") + RS, 1,
         QStringLiteral("a GS (Chr(29)) at character %1 of its Input cuts it; the 21 characters after its last whole "
                        "sub-request are not carried out (code \"ALA09\")").arg(cfm.size() + 11)},
        {"a GS between sub-requests", cfm + RS + GS + cfm + RS, 1,
         QStringLiteral("a GS (Chr(29)) at character %1 of its Input cuts it; the %2 characters after its last whole "
                        "sub-request are not carried out").arg(cfm.size() + 2).arg(cfm.size() + 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const int linesBefore = int(errorLogLines().size());
        intake.carryOut(QStringLiteral("R1") + GS + QStringLiteral("admin") + GS + c.input);
        const QStringList lines = errorLogLines().mid(linesBefore);
        EXPECT_EQ(queued().size(), c.queued);
        if (c.shown.isEmpty()) {
            EXPECT_THAT(lines, IsEmpty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("tmr_RequestHandler_Timer, 5, Invalid procedure call or argument : request R1: ") + c.shown);
        EXPECT_FALSE(lines[0].contains(QStringLiteral("s3cret")));
    }
}

// A fetch that fails (here: a column of the table renamed under the
// service) is written once while it lasts; the requests already waiting are
// carried out meanwhile, and once the table is right again the rows are
// taken and the repeats are counted in one line. The ageing alike.
TEST_F(RequestIntakeTest, AFailingFetchOrAgeingPassIsLoggedOnceWithItsRepeatsCountedAndTheIntakeGoesOn)
{
    addRequest(QStringLiteral("N1"), sub(QStringLiteral("FDT03"), {"1", "3", "2"}) + RS, QStringLiteral("2015/01/30 09:05:08"));
    intake.tmr_RequestTimeout_Timer();  // the first pass, prepared
    ASSERT_EQ(pg.exec(QStringLiteral("ALTER TABLE \"tb_Request\" RENAME COLUMN \"Status\" TO \"State\"")), 0);
    waiting << QStringLiteral("W1") + kGroupSeparator + QStringLiteral("admin") + kGroupSeparator + sub(QStringLiteral("FDT02"), {"1", "3", "Aisle"}) + RS;
    for (int tick = 0; tick < 3; ++tick)
        intake.tmr_RequestHandler_Timer();
    for (int tick = 0; tick < 2 * (RequestIntake::kAgeingTicks + 1); ++tick)
        intake.tmr_RequestTimeout_Timer();
    EXPECT_THAT(waiting, IsEmpty());
    EXPECT_EQ(g_FanUnitPending(0, kUnit).Location, QStringLiteral("Aisle")) << "the waiting request ran";
    QStringList lines = errorLogLines();
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toGETUserRequest, ")) && lines[0].contains(QStringLiteral("Status")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("toDELUserRequest, ")) && lines[1].contains(QStringLiteral("Status")))
        << lines[1].toStdString();

    ASSERT_EQ(pg.exec(QStringLiteral("ALTER TABLE \"tb_Request\" RENAME COLUMN \"State\" TO \"Status\"")), 0);
    intake.tmr_RequestHandler_Timer();
    for (int tick = 0; tick < RequestIntake::kAgeingTicks + 1; ++tick)
        intake.tmr_RequestTimeout_Timer();
    EXPECT_EQ(g_FanUnitPending(0, kUnit).CFM, QStringLiteral("2")) << "N1 was taken and carried out";
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"Status\",\"Timeout\" FROM \"tb_Request\"")), (QList<QStringList>{{"0", "1"}}));
    lines = errorLogLines().mid(2);
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toGETUserRequest, ")) && lines[0].contains(QStringLiteral(" (repeated 2 more times, the last at ")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("toDELUserRequest, ")) && lines[1].contains(QStringLiteral(" (repeated 1 more time, the last at ")))
        << lines[1].toStdString();
}

// An id longer than 16 characters (or one that is not printable) could not
// head every marker id of its commands, and one of 16 leaves no room for the
// fan slot digit of the all-fans requests: a request whose id does not fit
// the bound of every one of its sub-requests is refused as a whole before
// any of them runs, with one line that names it and the code that bounds
// it; its own marker is deleted like that of any request.
TEST_F(RequestIntakeTest, ARequestWhoseIdCannotHeadEveryMarkerRunsNothingAndWritesOneLineNamingIt)
{
    const QString cfmThenAllFans = sub(QStringLiteral("FDT03"), {"1", "3", "2"}) + RS + sub(QStringLiteral("FDT04"), {"1", "3", "0"}) + RS;
    const QString allFansThenCfm = sub(QStringLiteral("FDT05"), {"1", "3", "1"}) + RS + sub(QStringLiteral("FDT03"), {"1", "3", "2"}) + RS;
    const QString cfm = sub(QStringLiteral("FDT03"), {"1", "3", "2"}) + RS;
    struct Case {
        QString id;
        QString input;
        int queued;         // entries queued when carried out; -1: refused
        const char *shown;  // how its line names it and why
    } cases[] = {
        {QStringLiteral("R15-xxxxxxxxxxx"), cfmThenAllFans, 7, nullptr},
        {QStringLiteral("R16-xxxxxxxxxxxx"), cfm, 1, nullptr},
        {QStringLiteral("R16-xxxxxxxxxxxx"), cfmThenAllFans, -1,
         "request R16-xxxxxxxxxxxx: request id of 16 characters leaves no room for the marker ids of FDT04 (15 characters at most)"},
        {QStringLiteral("R%1-xxxxxxxxxxxx"), allFansThenCfm, -1,
         "request R%1-xxxxxxxxxxxx: request id of 16 characters leaves no room for the marker ids of FDT05 (15 characters at most)"},
        {QStringLiteral("R17-xxxxxxxxxxxxx"), cfm, -1, "request R17-xxxxxxxxxxxxx: request id is not 1 to 16 printable characters"},
        {QStringLiteral("R22-xxxxxxxxxxxxxxxxxx"), cfmThenAllFans, -1,
         "request R22-xxxxxxxxxxxxxxxxxx: request id is not 1 to 16 printable characters"},
        {QStringLiteral("R25-xxxxxxxxxxxxxxxxxxxxx"), cfm, -1,
         "request R25-xxxxxxxxxxxxxxxxxxxxx: request id is not 1 to 16 printable characters"},
        {QStringLiteral("R%2-xxxxxxxxxxxxxxxxxxxx"), cfm, -1,
         "request R%2-xxxxxxxxxxxxxxxxxxxx: request id is not 1 to 16 printable characters"},
        {QStringLiteral("R") + QChar(31) + QStringLiteral("1"), cfm, -1, "request R\\x1f1: request id is not 1 to 16 printable characters"},
        {QString(""), cfm, -1, "request : request id is not 1 to 16 printable characters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        SetUp();
        pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES (?,'01'),('X','01')"), {c.id});
        yields = 0;
        const QString before = everything();
        const int linesBefore = int(errorLogLines().size());
        intake.carryOut(c.id + kGroupSeparator + QStringLiteral("admin") + kGroupSeparator + c.input);
        const QStringList lines = errorLogLines().mid(linesBefore);
        EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"Idx\" FROM \"tb_Process\" WHERE \"Idx\"=? OR \"Idx\"='X'"), {c.id}),
                  (QList<QStringList>{{"X"}}))
            << "its own marker goes";
        if (c.queued >= 0) {
            EXPECT_EQ(queued().size(), c.queued);
            EXPECT_EQ(yields, int(c.input.count(RS)));
            EXPECT_THAT(lines, IsEmpty());
            continue;
        }
        pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES (?,'01')"), {c.id});
        EXPECT_EQ(everything(), before);
        EXPECT_EQ(yields, 0);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("tmr_RequestHandler_Timer, 5, "))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith(QLatin1String(c.shown) + QStringLiteral("; request not carried out")))
            << lines[0].toStdString();
    }
}

// A separator (or any character outside printable ASCII) in the id or the
// user would shift the fields when the columns are joined: such a row is
// taken and emptied like any other, runs nothing, touches no other row and
// writes one line that names it printably.
TEST_F(RequestIntakeTest, ARowWithASeparatorInItsIdOrUserRunsNothingAndTouchesNoOtherRow)
{
    const QString US(kUnitSeparator);
    const QString GS(kGroupSeparator);
    // Another request's row, taken and answered, and its marker.
    pg.exec(QStringLiteral("INSERT INTO \"tb_Request\" VALUES ('X','','answer','0','1','admin','2015/01/30 09:00:00')"));
    pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES ('X','01')"));
    // Joined and split again, the id would give the request "X" of user
    // "admin" and the user column would become its Input.
    const QString inUser = QStringLiteral("0000FDT09") + US + US + QStringLiteral("1") + US + QStringLiteral("3") + RS;
    ASSERT_LE(inUser.size(), 16);
    addRequest(QStringLiteral("X") + GS + QStringLiteral("admin"), QString(""), QStringLiteral("2015/01/30 09:05:01"), inUser);
    addRequest(QStringLiteral("Y1"), sub(QStringLiteral("FDT03"), {"1", "3", "2"}) + RS, QStringLiteral("2015/01/30 09:05:02"),
               QStringLiteral("adm") + RS + QStringLiteral("in"));
    addRequest(QStringLiteral("Y2"), sub(QStringLiteral("FDT03"), {"1", "3", "2"}) + RS, QStringLiteral("2015/01/30 09:05:03"),
               QStringLiteral("adm\u00efn"));
    addRequest(QStringLiteral("Y3") + QChar(1), sub(QStringLiteral("FDT03"), {"1", "3", "2"}) + RS, QStringLiteral("2015/01/30 09:05:04"));
    addRequest(QStringLiteral("Y4") + QChar(127), sub(QStringLiteral("FDT03"), {"1", "3", "2"}) + RS, QStringLiteral("2015/01/30 09:05:05"));
    const QString before = everything();
    // The markers named by the refused rows' bare ids go with them.
    for (const QString &id : {QStringLiteral("X") + GS + QStringLiteral("admin"), QStringLiteral("Y1"), QStringLiteral("Y2"),
                              QStringLiteral("Y3") + QChar(1), QStringLiteral("Y4") + QChar(127)})
        pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES (?,'01')"), {id});

    for (int tick = 0; tick < 5; ++tick)
        intake.tmr_RequestHandler_Timer();
    EXPECT_EQ(everything(), before);
    EXPECT_THAT(waiting, IsEmpty());
    EXPECT_EQ(yields, 0);
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"Idx\" FROM \"tb_Process\"")), (QList<QStringList>{{"X"}}));
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"RequestID\",\"Input\",\"Output\",\"Status\",\"Timeout\" FROM \"tb_Request\" "
                                     "WHERE \"RequestID\"='X'")),
              (QList<QStringList>{{"X", "", "answer", "0", "1"}}));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT string_agg(\"Status\"||\"Input\", ',') FROM \"tb_Request\" WHERE \"RequestID\"<>'X'")),
              QStringLiteral("0,0,0,0,0"))
        << "taken and emptied: aged like any taken row";
    const QStringList lines = errorLogLines();
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    const char *named[] = {"request X\\x1dadmin: RequestID", "request Y1: UserID", "request Y2: UserID",
                           "request Y3\\x01: RequestID", "request Y4\\x7f: RequestID"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("toGETUserRequest, 5, "))) << lines[i].toStdString();
        EXPECT_TRUE(lines[i].contains(QLatin1String(named[i]))) << lines[i].toStdString();
        EXPECT_TRUE(isPrintableAscii(lines[i])) << lines[i].toStdString();
    }
}

// A row refused at intake for a character outside printable ASCII is
// treated like every refused row: the marker named by its bare id is
// deleted (and no other), whatever the id holds. The request and marker
// columns count characters, not bytes: an id of 25 characters with an "é"
// or an emoji fits both, and the marker is found by the id as stored.
TEST_F(RequestIntakeTest, ARowRefusedForACharacterOutsidePrintableAsciiHasItsBareMarkerDeleted)
{
    const QString full = QString(23, QLatin1Char('x'));
    struct Case {
        QString id;
        QString user;
        const char *shown;
    } cases[] = {
        {QStringLiteral("A\t1"), QStringLiteral("admin"), "request A\\x091: RequestID"},
        {QStringLiteral("Caf\u00e9"), QStringLiteral("admin"), "request Caf\\xe9: RequestID"},
        {QStringLiteral("R\u00e9") + full, QStringLiteral("admin"), "request R\\xe9xxxxxxxxxxxxxxxxxxxxxxx: RequestID"},
        {QStringLiteral("Fan\U0001F300"), QStringLiteral("admin"), "request Fan\\ud83c\\udf00: RequestID"},
        {QStringLiteral("E\U0001F300") + full, QStringLiteral("admin"), "request E\\ud83c\\udf00xxxxxxxxxxxxxxxxxxxxxxx: RequestID"},
        {QStringLiteral("J1"), QStringLiteral("J\u00f6rg"), "request J1: UserID"},
        {QStringLiteral("J%1"), QStringLiteral("J\u00f6rg%2"), "request J%1: UserID"},
    };
    pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES ('A','01'),('Caf','01'),('J','01'),('R\u00e9','01')"));
    int minute = 0;
    for (const Case &c : cases) {
        addRequest(c.id, sub(QStringLiteral("FDT03"), {"1", "3", "2"}) + RS, QStringLiteral("2015/01/30 09:%1:00").arg(10 + minute++),
                   c.user);
        pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES (?,'01')"), {c.id});
    }
    ASSERT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_Process\"")), QString::number(4 + std::size(cases)));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT max(char_length(\"Idx\")) FROM \"tb_Process\"")), QStringLiteral("25"));

    for (std::size_t tick = 0; tick < std::size(cases); ++tick)
        intake.tmr_RequestHandler_Timer();
    EXPECT_THAT(waiting, IsEmpty());
    EXPECT_THAT(queued(), IsEmpty());
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"Idx\" FROM \"tb_Process\" ORDER BY \"Idx\" COLLATE \"C\"")),
              (QList<QStringList>{{"A"}, {"Caf"}, {"J"}, {"R\u00e9"}}));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT string_agg(\"Status\"||\"Input\", '') FROM \"tb_Request\"")),
              QString(int(std::size(cases)), QLatin1Char('0')));
    const QStringList lines = errorLogLines();
    ASSERT_EQ(lines.size(), int(std::size(cases))) << lines.join('\n').toStdString();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("toGETUserRequest, 5, ")) && lines[i].contains(
                        QStringLiteral(": ") + QLatin1String(cases[i].shown) + QStringLiteral(" holds a character")))
            << lines[i].toStdString();
    }
}

TEST_F(RequestIntakeTest, AFullWaitingListTakesNoRowUntilThereIsRoom)
{
    for (int i = 0; i < RequestIntake::kWaitingLimit; ++i)
        waiting << QStringLiteral("W%1").arg(i) + kGroupSeparator + QStringLiteral("admin") + kGroupSeparator;
    addRequest(QStringLiteral("R1"), QStringLiteral("x"), QStringLiteral("2015/01/30 09:05:08"));
    addRequest(QStringLiteral("R2"), QStringLiteral("x"), QStringLiteral("2015/01/30 09:05:09"));

    intake.tmr_RequestHandler_Timer();  // 100 waiting: none taken, one carried out
    EXPECT_EQ(waiting.size(), 99);
    EXPECT_EQ(pg.value(QStringLiteral("SELECT string_agg(\"Status\", '' ORDER BY \"RequestID\") FROM \"tb_Request\"")), QStringLiteral("11"));
    intake.tmr_RequestHandler_Timer();  // room for one: the older one
    EXPECT_EQ(waiting.size(), 99);
    EXPECT_EQ(pg.value(QStringLiteral("SELECT string_agg(\"Status\", '' ORDER BY \"RequestID\") FROM \"tb_Request\"")), QStringLiteral("01"));
    EXPECT_TRUE(waiting.last().startsWith(QStringLiteral("R1")));
}

TEST_F(RequestIntakeTest, AgeingRunsAtTheFirstTickAndThenEveryEleventh)
{
    pg.exec(QStringLiteral("INSERT INTO \"tb_Request\" VALUES ('T','x','-','0','0','admin','2015/01/30 09:00:00'),"
                           "('N','x','-','1','0','admin','2015/01/30 09:00:00')"));
    const auto age = [&] { return pg.value(QStringLiteral("SELECT \"Timeout\" FROM \"tb_Request\" WHERE \"RequestID\"='T'")); };
    intake.tmr_RequestTimeout_Timer();
    EXPECT_EQ(age(), QStringLiteral("1"));
    for (int tick = 0; tick < 10; ++tick)
        intake.tmr_RequestTimeout_Timer();
    EXPECT_EQ(age(), QStringLiteral("1"));
    intake.tmr_RequestTimeout_Timer();
    EXPECT_EQ(age(), QStringLiteral("2"));
    for (int pass = 0; pass < 2; ++pass)
        for (int tick = 0; tick < 11; ++tick)
            intake.tmr_RequestTimeout_Timer();
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"RequestID\",\"Timeout\" FROM \"tb_Request\"")), (QList<QStringList>{{"N", "0"}}))
        << "taken with 0: deleted by the fourth pass; a new row is never aged";
}

} // namespace
} // namespace kwx::test
