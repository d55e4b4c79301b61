// The database component's connection and housekeeping members on a real
// server.
#include "common/Records.h"
#include "database/InstallationSettings.h"
#include "database/Schema.h"
#include "database/U_Database.h"
#include "notify/U_Mail.h"
#include "support/PgFixture.h"
#include "support/TempProgramFolder.h"
#include "support/ErrorLogLines.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::PgFixture;

// Runs U_Database against a real PostgreSQL server and judges its calls from outside: by the rows
// that queries through pg find afterwards, by isOpen() and the global g_DBConnFailed, and by the
// lines left in the error log. SetUp starts each test with a newly made database and a cleared
// flag, so a test may drop tables, add triggers or restart the server, and expected values it
// never wrote, such as Model 'KWX-02', are those of a new database. The log lines compared here
// begin with the member's name, and their number and order are part of what is expected, so an
// extra line fails a test as well as a missing one.
class UDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pg.recreateDatabase();
        g_DBConnFailed = false;
    }
    // The flag is a global that outlives the test object, so a test that ends with a failed open
    // must not leave it set for whatever runs next in the same process.
    void TearDown() override { g_DBConnFailed = false; }

    // One server fixture is shared by all tests, and only its database is made anew in SetUp.
    PgFixture &pg = PgFixture::instance();
    // A new folder for each test; the port test writes the Installation.ini that
    // InstallationSettings then reads into it.
    test::TempProgramFolder folder;
};

TEST_F(UDatabaseTest, OpensWithTheInstallationPasswordAndClosesQuietlyAnyNumberOfTimes)
{
    U_Database database(pg.server());
    database.toCloseConn(); // never opened
    pg.open(database);
    EXPECT_TRUE(database.isOpen());
    EXPECT_FALSE(g_DBConnFailed);
    database.toCloseConn();
    EXPECT_FALSE(database.isOpen());
    database.toCloseConn();
    // Neither the close before the first open nor the second close after it may leave a line.
    EXPECT_TRUE(test::errorLogLines().isEmpty());
}

TEST_F(UDatabaseTest, FailedOpenLogsOnceSetsTheFlagAndLaterMembersLogTheirOwnLines)
{
    U_Database database(pg.server());
    database.toOpenConn(PgFixture::kRole, QStringLiteral("wrong-password"), PgFixture::kDatabase, QString());
    EXPECT_FALSE(database.isOpen());
    EXPECT_TRUE(g_DBConnFailed);
    // With no connection, these calls must come back normally and report only through the log.
    database.toSETService(QStringLiteral("2"));
    database.toSETDatabase(QStringLiteral("KWX-02"), QStringLiteral("Q115V1"));
    database.toCloseConn();

    const QStringList lines = test::errorLogLines();
    // One line each for the open, toSETService and toSETDatabase; toCloseConn on a connection that
    // never opened adds none.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toOpenConn, "))) << lines[0].toStdString();
    // Each later member tries the connection again and logs its own failure.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("toSETService, "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("toSETDatabase, "))) << lines[2].toStdString();
    // The text of a refused login goes to the log, so the password that was tried must not travel
    // with it.
    EXPECT_FALSE(test::allErrorLogText().contains(QStringLiteral("wrong-password")));
}

TEST_F(UDatabaseTest, UnreachableServerIsAnOpenFailureNotACrash)
{
    ServerAddress nowhere = pg.server();
    // Only the port differs from the fixture's address, so the failure comes from the connection
    // itself and not from the role, password or database name.
    nowhere.port = 1; // nothing listens there
    U_Database database(nowhere);
    pg.open(database);
    EXPECT_TRUE(g_DBConnFailed);
    EXPECT_EQ(test::errorLogLines().size(), 1);
    EXPECT_FALSE(test::allErrorLogText().contains(pg.rolePassword()));
}

TEST_F(UDatabaseTest, ServiceStateAndIdentityAreWrittenAsGiven)
{
    U_Database database(pg.server());
    pg.open(database);
    // One row in each of three tables that toSETDatabase has to empty; without them the counts of
    // 0 below would hold even if it deleted nothing.
    pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES ('P1','01')"));
    pg.exec(QStringLiteral("INSERT INTO \"tb_Request\" VALUES ('R1','in','-','1','0','admin','2015/01/30 09:05:07')"));
    pg.exec(QStringLiteral("INSERT INTO \"tb_SystemUserLoggedin\" VALUES ('T1','00','1','2015/01/30 09:05:07')"));

    database.toSETService(QStringLiteral("2"));
    // The model ends in a single and a double quote. Put unescaped into the SQL text, the single
    // quote would end the literal early; the row must come back as KWX-02'" exactly.
    database.toSETDatabase(QStringLiteral("KWX-02'\""), QStringLiteral("Q115V1"));

    // COLLATE "C" sorts by byte value, so the order of the rows does not depend on the locale of
    // the cluster. Brindlecastle and Timezone were not passed to either call and keep the values
    // of a new database.
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"Idx\",\"Value\" FROM \"tb_SystemStatus\" ORDER BY \"Idx\" COLLATE \"C\"")),
              (QList<QStringList>{{"Brindlecastle", "0"},
                                  {"Model", "KWX-02'\""},
                                  {"Service", "2"},
                                  {"Timezone", "-"},
                                  {"Version", "Q115V1"}}));
    for (const QString &table : {schema::kProcess, schema::kRequest, schema::kSystemUserLoggedin})
        EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table)), QStringLiteral("0"));
    EXPECT_TRUE(test::errorLogLines().isEmpty());
}

TEST_F(UDatabaseTest, SetDatabaseStopsAtItsFirstFailingStatement)
{
    U_Database database(pg.server());
    pg.open(database);
    pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES ('P1','01')"));
    // Makes one of the statements of toSETDatabase fail, as the table it empties is gone.
    pg.exec(QStringLiteral("DROP TABLE \"tb_SystemUserLoggedin\""));
    database.toSETDatabase(QStringLiteral("X"), QStringLiteral("Y"));
    // The row of tb_Process survives and Model stays 'KWX-02' instead of 'X': a failure at one
    // table must not be followed by the remaining deletes and updates.
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_Process\"")), QStringLiteral("1"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemStatus\" WHERE \"Idx\"='Model'")),
              QStringLiteral("KWX-02"));
    const QStringList lines = test::errorLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toSETDatabase, "))) << lines[0].toStdString();
}

TEST_F(UDatabaseTest, DisconnectedMarksTouchOnlyTheirColumns)
{
    U_Database database(pg.server());
    pg.open(database);
    // Sets the status columns to '1' in all rows first, since a '0' found later proves something
    // only if it was not there before. MaintenanceStatus, Enable and IPAddress get values of their
    // own to show that the call leaves them alone.
    pg.exec(QStringLiteral("UPDATE \"tb_IPDGroup\" SET \"ConnStatus\"='1',\"SearchStatus\"='1',\"PwStatus\"='1',"
                           "\"FanStatus\"='1',\"TStatus\"='1',\"MaintenanceStatus\"='1',\"Enable\"='1',\"IPAddress\"='10.0.0.9'"));
    const QString now = QStringLiteral("2015/01/30 09:05:07");
    // The values follow the column order of the table's schema entry. Fan and sensor 010101 below
    // belong to this unit 0101 of group 01.
    pg.exec(schema::insertRowStatement(*schema::findTable(schema::kFanUnit)),
            {"0101", "01", "01", "n", "l", "m", "mo", now, "1", "lay", "0", "9", "0", "60", "1", "1", "1", "1", "1", "1", "1", now});
    pg.exec(schema::insertRowStatement(*schema::findTable(schema::kFan)), {"010101", "0101", "01", "1", "1", "1", "1", "60", now});
    pg.exec(schema::insertRowStatement(*schema::findTable(schema::kSensor)),
            {"010101", "0101", "01", "1", "1", "l", "0253", "0300", "0280", "0100", "1", "1", now});

    database.toSETIPDGroupDisconnected();
    database.toSETFanUnitDisconnected();

    // All conditions stand in one WHERE, so a group with even one wrong column drops out of the
    // count; 30 means that every group of the new database passed.
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_IPDGroup\" WHERE \"ConnStatus\"='0' AND \"SearchStatus\"='0' "
                                      "AND \"PwStatus\"='0' AND \"FanStatus\"='0' AND \"TStatus\"='0' AND \"MaintenanceStatus\"='1' "
                                      "AND \"Enable\"='1' AND \"IPAddress\"='10.0.0.9' AND \"DevicePw\"='-'")),
              QStringLiteral("30"));
    // The unit's own status becomes '#', not '0', while RTCStatus, MaintenanceStatus and Name keep
    // what was inserted.
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"FanUnitStatus\",\"SearchStatus\",\"RTCStatus\",\"FanStatus\",\"TStatus\","
                                     "\"MaintenanceStatus\",\"ChangedStatus\",\"Name\" FROM \"tb_FanUnit\"")),
              (QList<QStringList>{{"#", "0", "1", "0", "0", "1", "0", "n"}}));
    // toSETFanUnitDisconnected reaches the children too: the fan's connection turns to '#' and its
    // state and speed to '0', but the LogInterval of 60 stays.
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"FanConnection\",\"FanStatus\",\"FanONOFF\",\"FanSpeed\",\"LogInterval\" FROM \"tb_Fan\"")),
              (QList<QStringList>{{"#", "0", "0", "0", "60"}}));
    // Only the status of the reading is cleared; the last reading, 0253, is kept.
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"SensorStatus\",\"TempReadingStatus\",\"SensorControl\",\"TempReading\" FROM \"tb_Sensor\"")),
              (QList<QStringList>{{"#", "0", "1", "0253"}}));
}

TEST_F(UDatabaseTest, UnitsStillInSearchLoseTheirChildrenFirst)
{
    U_Database database(pg.server());
    pg.open(database);
    const QString now = QStringLiteral("2015/01/30 09:05:07");
    // Adds a unit with one fan and one sensor. The ids are built by appending: unit "0102" gets
    // the number "02" from its last two characters, and its fan and its sensor are both "010201",
    // each in its own table. The search argument is the only value besides the ids that differs
    // between units.
    const auto unit = [&](const QString &id, const QString &search) {
        pg.exec(schema::insertRowStatement(*schema::findTable(schema::kFanUnit)),
                {id, "01", id.right(2), "n", "l", "m", "mo", now, "1", "lay", "0", "9", "0", "60", "1", search, "1", "1", "1", "0", "0", now});
        pg.exec(schema::insertRowStatement(*schema::findTable(schema::kFan)), {id + "01", id, "01", "1", "1", "1", "1", "60", now});
        pg.exec(schema::insertRowStatement(*schema::findTable(schema::kSensor)),
                {id + "01", id, "01", "1", "1", "l", "0253", "0300", "0280", "0100", "1", "1", now});
    };
    // Unit 0101 is still in search and must go; 0102 is the one that must survive with its
    // children.
    unit(QStringLiteral("0101"), QStringLiteral("1"));
    unit(QStringLiteral("0102"), QStringLiteral("0"));

    database.toDELFanUnitSearch();
    // string_agg joins the ids of all rows left, so a unit wrongly kept would show as a second id,
    // and a unit wrongly deleted as an empty result.
    EXPECT_EQ(pg.value(QStringLiteral("SELECT string_agg(\"FanUnitID\", ',') FROM \"tb_FanUnit\"")), QStringLiteral("0102"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT string_agg(\"FanID\", ',') FROM \"tb_Fan\"")), QStringLiteral("010201"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT string_agg(\"SensorID\", ',') FROM \"tb_Sensor\"")), QStringLiteral("010201"));
    database.toDELFanUnitSearch(); // none left in search: nothing happens
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_FanUnit\"")), QStringLiteral("1"));
    EXPECT_TRUE(test::errorLogLines().isEmpty());
}

TEST_F(UDatabaseTest, ConnectionLostByAServerRestartIsOpenedAgainBeforeTheNextStatement)
{
    U_Database database(pg.server());
    pg.open(database);
    database.toSETService(QStringLiteral("1"));
    pg.restartServer();

    // The statement that meets the dead connection fails and is logged; the
    // next one runs on a new connection.
    database.toSETService(QStringLiteral("3"));
    // This write opens the connection again and must succeed itself; the '3' before it is lost and
    // not repeated.
    database.toSETService(QStringLiteral("0"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemStatus\" WHERE \"Idx\"='Service'")), QStringLiteral("0"));
    database.toSETService(QStringLiteral("1"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemStatus\" WHERE \"Idx\"='Service'")), QStringLiteral("1"));

    const QStringList lines = test::errorLogLines();
    // Four writes and one restart give two lines: the write of '3' that failed, then the reopening
    // during the write of '0'. The first and last writes add nothing.
    ASSERT_EQ(lines.size(), 2) << test::allErrorLogText().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toSETService, "))) << lines[0].toStdString();
    // A reopening that works is logged as well, with 0 where a failed open has its error number.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("toOpenConn, 0, "))) << lines[1].toStdString();
    EXPECT_FALSE(test::allErrorLogText().contains(pg.rolePassword()));
}

TEST_F(UDatabaseTest, ServerDownForSeveralStatementsLogsTheReopenFailureOnce)
{
    U_Database database(pg.server());
    pg.open(database);
    pg.stopServer();
    database.toSETService(QStringLiteral("3"));
    database.toSETService(QStringLiteral("3"));
    database.toSETService(QStringLiteral("3"));
    pg.startServer();
    database.toSETService(QStringLiteral("0"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemStatus\" WHERE \"Idx\"='Service'")), QStringLiteral("0"));
    const QStringList lines = test::errorLogLines();
    // Each of the three writes made while the server is down logs its own failure.
    EXPECT_EQ(lines.filter(QStringLiteral("toSETService, ")).size(), 3) << test::allErrorLogText().toStdString();
    // The failed reopening is logged once however many writes run into it; the second line is the
    // successful reopening after startServer, as in the restart test.
    EXPECT_EQ(lines.filter(QStringLiteral("toOpenConn, ")).size(), 2) << test::allErrorLogText().toStdString();
}

// A Port of Installation.ini that is not a port number ("0" and a port
// once read as that port, in decimal) is a database the service and its
// mail component cannot open: their open lines name the key and the
// value, and no connection reaches any port, neither the one the digits
// would make nor the shipped default.
TEST_F(UDatabaseTest, AnInvalidPortIsADatabaseThatCannotBeOpenedAndNoServerIsReached)
{
    // Port 0 lets the system pick a free port, and this listener then stands where a lenient
    // reading would connect. If it gets 49152, the file says "049152", which read as a decimal
    // number is 49152 again.
    QTcpServer meant;
    ASSERT_TRUE(meant.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const QString value = QStringLiteral("0") + QString::number(meant.serverPort());
    QFile file(folder.file(QStringLiteral("Installation.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[Database]\r\nHost=127.0.0.1\r\nPort=%1\r\nPassword=%2\r\n")
                   .arg(value, pg.rolePassword())
                   .toUtf8());
    // Closing writes out what QFile still buffers, so that InstallationSettings below reads the
    // whole file.
    file.close();
    // Remembered before the attempt, to compare with at the end.
    const QString service = pg.value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemStatus\" WHERE \"Idx\"='Service'"));
    const ServerAddress server = InstallationSettings().databaseServer();
    const QString named = QStringLiteral("Port of [Database] in %1 is \"%2\", not a port number: write a whole number "
                                         "from 1 to 65535 without leading zeros")
                              .arg(file.fileName(), value);
    // The address carries the reason it cannot be used, and the same text must appear in the log
    // lines below.
    EXPECT_EQ(server.unusable, named);

    U_Database database(server);
    pg.open(database);
    EXPECT_FALSE(database.isOpen());
    EXPECT_TRUE(g_DBConnFailed);
    // Writes a value that differs from the stored one, "2" if it is "1" and otherwise "1"; writing
    // the same value would hide a write that got through.
    database.toSETService(service == QLatin1String("1") ? QStringLiteral("2") : QStringLiteral("1"));
    // The mail component's open fails the same way (its line is the same
    // one, counted by the error log).
    g_DBConnFailed = false;
    {
        QDir().mkpath(folder.file(QStringLiteral("EmailServ/Cache")));
        U_Mail mail(server);
        mail.toOpenConn(PgFixture::kRole, pg.rolePassword(), PgFixture::kDatabase, QString());
    }
    EXPECT_TRUE(g_DBConnFailed);
    // A connection made earlier waits in the listener's queue until it is asked for, so this one
    // check covers the opens of both components and the write between them.
    EXPECT_FALSE(meant.waitForNewConnection(200));
    const QStringList lines = test::errorLogLines();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("toOpenConn, 13, ") + named, QStringLiteral("toSETService, 13, ") + named}));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemStatus\" WHERE \"Idx\"='Service'")), service);
}

// Writes of one row of tb_SystemStatus that change no row (a trigger that
// drops them, or row level security without a policy for updates) fail
// nothing on the server: the service says so in a line naming the row.
TEST_F(UDatabaseTest, AServiceStateWriteThatChangesNoRowIsLogged)
{
    // A BEFORE row trigger that returns NULL makes PostgreSQL skip the row: the UPDATE succeeds
    // and reports 0 rows, so only the row count can tell that nothing was stored.
    pg.exec(QStringLiteral("CREATE FUNCTION kwx_keep() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NULL; END $$"));
    pg.exec(QStringLiteral("CREATE TRIGGER kwx_keep BEFORE UPDATE ON \"tb_SystemStatus\" FOR EACH ROW EXECUTE FUNCTION "
                           "kwx_keep()"));
    U_Database database(pg.server());
    pg.open(database);
    database.toSETService(QStringLiteral("2"));
    // Model already holds 'KWX-02', but PostgreSQL counts a row updated to its old value as
    // changed, so the 0 comes from the trigger alone.
    database.toSETDatabase(QStringLiteral("KWX-02"), QStringLiteral("Q115V1"));
    // toSETDatabase logs Model and still goes on to Version: a write that changes no row does not
    // end the call, unlike a statement the server refuses.
    EXPECT_EQ(test::errorLogLines(),
              (QStringList{QStringLiteral("toSETService, 3146, The update of row \"Service\" of \"tb_SystemStatus\" "
                                          "changed 0 rows; the value was not stored"),
                           QStringLiteral("toSETDatabase, 3146, The update of row \"Model\" of \"tb_SystemStatus\" "
                                          "changed 0 rows; the value was not stored"),
                           QStringLiteral("toSETDatabase, 3146, The update of row \"Version\" of \"tb_SystemStatus\" "
                                          "changed 0 rows; the value was not stored")}));
}

} // namespace
} // namespace kwx
