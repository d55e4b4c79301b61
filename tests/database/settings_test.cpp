// Settings records: loaders, change-list saves and the protected SMTP
// password, on a real server.
#include "common/KwxError.h"
#include "common/Records.h"
#include "database/InstallationSettings.h"
#include "database/SmtpPasswordProtection.h"
#include "database/U_Database.h"
#include "support/ErrorLogLines.h"
#include "support/FakeClock.h"
#include "support/PgFixture.h"
#include "support/TempProgramFolder.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::PgFixture;

// Drives the settings loads and saves of `U_Database` on a real server, with process-wide records
// such as `g_SMTPServer` standing between the two directions. A load test changes rows with plain
// SQL through `pg`, calls a `toGET` method and checks the record. A save test fills the record,
// passes the column names built by `changes()` to a `toSET` method and reads the table back
// through `pg`. Refusals show up as a false result, an exception or lines in the error log, whose
// number and text are compared too. The last test calls the password functions directly, without
// the fixture or a server.
ChangeList changes(std::initializer_list<const char *> names)
{
    ChangeList list;
    for (const char *name : names)
        list.append(QString::fromLatin1(name));
    return list;
}

// Gives each test a fresh database, blank records and an open connection, so the expected values
// can rely on the default rows, such as refresh 10 and scan 5.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The database is recreated before the connection opens, so edits, rules and policies left
        // by an earlier test are gone when the loads run.
        pg.recreateDatabase();
        pg.open(database);
        // The records are globals and outlive a test. Without this reset, a value loaded earlier
        // could satisfy a check although the load under test did nothing.
        g_SystemSetup = {};
        g_BackupSetting = {};
        g_SMTPServer = {};
        for (T_SMTPRecipient &recipient : g_SMTPRecipient.all())
            recipient = {};
        for (T_SystemUser &user : g_SystemUser.all())
            user = {};
    }

    // `pg` has to stay above `database`: members are initialised in declaration order, and
    // `database` is built from `pg.server()`.
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    U_Database database{pg.server()};
};

// Covers the loader for all three keys together, the single-key setters and loaders, and the two
// ways a setter can fail: by exception and by a false result.
TEST_F(SettingsTest, SystemSetupLoadsOnlyItsThreeExactKeys)
{
    // 'autorefresh' differs from the real key in case alone. If the load compared keys without
    // regard to case, the 99 could replace the expected 10.
    pg.exec(QStringLiteral("INSERT INTO \"tb_SystemSetup\" VALUES ('autorefresh','99'),('Other','x')"));
    database.toGETSystemSetup();
    EXPECT_EQ(g_SystemSetup.AutoRefresh, QStringLiteral("10"));
    EXPECT_EQ(g_SystemSetup.AutoScan, QStringLiteral("5"));
    EXPECT_EQ(g_SystemSetup.TempUnit, QStringLiteral("0"));

    // The setters take the value as an argument and write the table. The record still holds 10
    // afterwards and shows 30 once `toGETSystemRefresh` has run.
    EXPECT_TRUE(database.toSETSystemRefresh(QStringLiteral("30")));
    EXPECT_TRUE(database.toSETSystemScan(QStringLiteral("7")));
    EXPECT_TRUE(database.toSETSystemTempUnit(QStringLiteral("1")));
    EXPECT_EQ(g_SystemSetup.AutoRefresh, QStringLiteral("10")) << "setters leave the record alone";
    database.toGETSystemRefresh();
    database.toGETSystemScan();
    database.toGETSystemTempUnit();
    EXPECT_EQ(g_SystemSetup.AutoRefresh, QStringLiteral("30"));
    EXPECT_EQ(g_SystemSetup.AutoScan, QStringLiteral("7"));
    EXPECT_EQ(g_SystemSetup.TempUnit, QStringLiteral("1"));
    // The value column holds 25 characters, so 26 nines do not fit. This failure comes as an
    // exception, unlike the missing row below, which gives false.
    EXPECT_THROW(database.toSETSystemScan(QString(26, QLatin1Char('9'))), KwxError);

    // With its row deleted the setter has nothing to update. It answers false, so it does not put
    // the key back.
    pg.exec(QStringLiteral("DELETE FROM \"tb_SystemSetup\" WHERE \"Idx\"='AutoRefresh'"));
    EXPECT_FALSE(database.toSETSystemRefresh(QStringLiteral("10")));
}

// In the table each backslash is written as `#SL`. The load turns `D:#SLbackup#SLkwx#SL` into
// `D:\backup\kwx\`, and the save does the reverse.
TEST_F(SettingsTest, BackupPathTravelsWithBackslashesInMemoryAndSLInTheTable)
{
    pg.exec(QStringLiteral("UPDATE \"tb_BackupSetting\" SET \"Path\"='D:#SLbackup#SLkwx#SL'"));
    database.toGETBackupSetting();
    EXPECT_EQ(g_BackupSetting.Idx, QStringLiteral("SystemIndex"));
    EXPECT_EQ(g_BackupSetting.Path, QStringLiteral("D:\\backup\\kwx\\"));
    EXPECT_EQ(g_BackupSetting.DataControl, QStringLiteral("1"));

    // Three fields change but the list names Path alone. DataControl must therefore stay "1" in
    // the table although the record says "0", while LastDateModified is written without being
    // listed.
    g_BackupSetting.Path = QStringLiteral("E:\\b\\");
    g_BackupSetting.DataControl = QStringLiteral("0");
    g_BackupSetting.LastDateModified = QStringLiteral("2015/01/30 09:05:07");
    EXPECT_TRUE(database.toSETBackupSetting(changes({"Path"})));
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"DataControl\",\"Path\",\"LastDateModified\" FROM \"tb_BackupSetting\"")),
              (QList<QStringList>{{"1", "E:#SLb#SL", "2015/01/30 09:05:07"}}))
        << "only listed columns and LastDateModified are written";
    // An empty change list counts as success, as there is nothing to save.
    EXPECT_TRUE(database.toSETBackupSetting(ChangeList()));
}

// A change list is checked as a whole before anything is written: one bad name also stops the good
// names beside it.
TEST_F(SettingsTest, ChangeListsThatTheSaveDoesNotTakeFailWholeAndWriteNothing)
{
    database.toGETSystemUser();
    // Taken before the record is edited, so comparing against it afterwards reveals a write to any
    // column of any user.
    const QList<QStringList> before = pg.rows(QStringLiteral("SELECT * FROM \"tb_SystemUser\" ORDER BY 1"));
    g_SystemUser(0).UserID = QStringLiteral("root");
    g_SystemUser(0).LastDateModified = QStringLiteral("2015/01/30 09:05:07");
    // Each list starts with the valid "UserID", so a save that wrote names one by one would leave
    // "root" in the table. The second name is in turn a wrong case, a duplicate, the key column
    // and an unknown column.
    const ChangeList bad[] = {changes({"UserID", "userid"}), changes({"UserID", "UserID"}),
                              changes({"UserID", "SystemUserID"}), changes({"UserID", "Nope"})};
    for (const ChangeList &list : bad)
        EXPECT_FALSE(database.toSETSystemUser(0, list)) << list.names().join(',').toStdString();
    // A bad slot is reported with error 9, while the bad lists above give error 5. The log checks
    // below tell them apart by that number.
    EXPECT_FALSE(database.toSETSystemUser(7, changes({"UserID"}))) << "slot outside 0 to 4";
    EXPECT_TRUE(database.toSETSystemUser(7, ChangeList())) << "empty list: nothing looked at";
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT * FROM \"tb_SystemUser\" ORDER BY 1")), before);
    // One line per refused save: the four refused lists give the same line,
    // written once and then counted.
    const QStringList lines = test::errorLogLines();
    // Five refusals make three lines: the first list's line, a line counting the 3 repeats (4
    // refusals less the one written), and the line for slot 7.
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("toSETSystemUser, 5, Invalid procedure call or argument"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("toWriteErrorLog, 0, Repeated 3 more times from ")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(": ") + lines[0])) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("toSETSystemUser, 9, "))) << lines[2].toStdString();

    // The same record with a valid list is stored, which shows that the lists caused the refusals
    // above and not the record's contents.
    EXPECT_TRUE(database.toSETSystemUser(0, changes({"UserID"})));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"UserID\" FROM \"tb_SystemUser\" WHERE \"SystemUserID\"='00'")), QStringLiteral("root"));
}

TEST_F(SettingsTest, SaveOfARecordThatMatchesNoRowIsFalseAndInsertsNothing)
{
    g_SMTPRecipient(2).EmailAddress = QStringLiteral("a@example.com"); // never loaded: key empty
    // SetUp blanked the record and nothing loaded it, so the update looks for a row with an empty
    // key and matches none. The log line accordingly names the row as "".
    EXPECT_FALSE(database.toSETSMTPRecipient(2, changes({"EmailAddress"})));
    // Still the five default rows: a save that misses its row does not fall back to an insert.
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_SMTPRecipient\"")), QStringLiteral("5"));
    EXPECT_EQ(test::errorLogLines(), QStringList{QStringLiteral("toSETSMTPRecipient, 3146, The update of row \"\" of "
                                                                "\"tb_SMTPRecipient\" changed 0 rows; the value was not "
                                                                "stored")});
}

// Settings rows that a rule, a trigger or row level security keeps from
// changing: the save answers false and says so in a line naming the row,
// for the system setup keys and the change-list saves alike.
TEST_F(SettingsTest, ASaveThatChangesNoRowIsFalseWithALineNamingTheRow)
{
    // With this rule the server accepts the update as a valid statement but changes 0 rows. The
    // setter has to look at the row count, as no error is raised.
    pg.exec(QStringLiteral("CREATE RULE kwx_keep AS ON UPDATE TO \"tb_SystemSetup\" DO INSTEAD NOTHING"));
    pg.exec(QStringLiteral("ALTER TABLE \"tb_BackupSetting\" ENABLE ROW LEVEL SECURITY"));
    // FORCE is needed because a table's owner is otherwise exempt from its row policies, and the
    // update would go through.
    pg.exec(QStringLiteral("ALTER TABLE \"tb_BackupSetting\" FORCE ROW LEVEL SECURITY"));
    // The policy covers SELECT alone. The load still sees the row, while an UPDATE finds no row it
    // may change and reports 0 without an error.
    pg.exec(QStringLiteral("CREATE POLICY kwx_read ON \"tb_BackupSetting\" FOR SELECT USING (true)"));
    // The load fills the record's key with "SystemIndex", which the save needs to address the row
    // and which the expected log line quotes.
    database.toGETBackupSetting();
    g_BackupSetting.DataControl = QStringLiteral("1");

    EXPECT_FALSE(database.toSETSystemRefresh(QStringLiteral("30")));
    EXPECT_FALSE(database.toSETBackupSetting(changes({"DataControl"})));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemSetup\" WHERE \"Idx\" = 'AutoRefresh'")),
              QStringLiteral("10"));
    EXPECT_EQ(test::errorLogLines(),
              (QStringList{QStringLiteral("toSETSystemRefresh, 3146, The update of row \"AutoRefresh\" of "
                                          "\"tb_SystemSetup\" changed 0 rows; the value was not stored"),
                           QStringLiteral("toSETBackupSetting, 3146, The update of row \"SystemIndex\" of "
                                          "\"tb_BackupSetting\" changed 0 rows; the value was not stored")}));
}

// The slot comes from the row's key and not from its position in the result: a lone row '03' goes
// to slot 3.
TEST_F(SettingsTest, RecipientsFillTheSlotTheirKeyNamesAndStopAtABadKey)
{
    // Marks all slots, so that a slot the load leaves alone can be told from one it has cleared.
    for (T_SMTPRecipient &recipient : g_SMTPRecipient.all())
        recipient.EmailAddress = QStringLiteral("kept");
    pg.exec(QStringLiteral("DELETE FROM \"tb_SMTPRecipient\" WHERE \"RecipientID\"<>'03'"));
    // No WHERE is needed, since '03' is the one row left after the delete.
    pg.exec(QStringLiteral("UPDATE \"tb_SMTPRecipient\" SET \"EmailAddress\"='three@example.com'"));
    database.toGETSMTPRecipient();
    EXPECT_EQ(g_SMTPRecipient(3).EmailAddress, QStringLiteral("three@example.com"));
    EXPECT_EQ(g_SMTPRecipient(3).RecipientID, QStringLiteral("03"));
    // Slots without a row in the table keep their contents; the load does not blank them, nor does
    // it log the gap.
    for (int slot : {0, 1, 2, 4})
        EXPECT_EQ(g_SMTPRecipient(slot).EmailAddress, QStringLiteral("kept"));
    EXPECT_TRUE(test::errorLogLines().isEmpty());

    g_SMTPRecipient(3).EmailAddress = QStringLiteral("new@example.com");
    EXPECT_TRUE(database.toSETSMTPRecipient(3, changes({"EmailAddress"})));

    // Key '07' lies outside slots 0 to 4. The load reports it as error 9 in the log and does not
    // throw.
    pg.exec(QStringLiteral("INSERT INTO \"tb_SMTPRecipient\" VALUES ('07','x','-')"));
    database.toGETSMTPRecipient();
    const QStringList lines = test::errorLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toGETSMTPRecipient, 9, "))) << lines[0].toStdString();
}

// Without an argument the load fills the five slots; with a slot number it refreshes that one and
// leaves the others as they were.
TEST_F(SettingsTest, UsersLoadAllInKeyOrderOrOneSlot)
{
    database.toGETSystemUser();
    EXPECT_EQ(g_SystemUser(0).UserID, QStringLiteral("admin"));
    EXPECT_EQ(g_SystemUser(0).Password, QStringLiteral("0BBE24E88EACF79B44DFC2A6F29C0577"));
    EXPECT_EQ(g_SystemUser(4).SystemUserID, QStringLiteral("04"));
    EXPECT_EQ(g_SystemUser(4).Enable, QStringLiteral("0"));

    // Two rows change but only slot 1 is loaded again. Slot 2 must still show its old empty
    // UserID, which proves that the other row was not taken along.
    pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"UserID\"='changed' WHERE \"SystemUserID\" IN ('01','02')"));
    database.toGETSystemUser(1);
    EXPECT_EQ(g_SystemUser(1).UserID, QStringLiteral("changed"));
    EXPECT_EQ(g_SystemUser(2).UserID, QString(""));
    // Slot 5 is one past the last. The call returns normally and leaves a line with error 9.
    database.toGETSystemUser(5);
    const QStringList lines = test::errorLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toGETSystemUser, 9, "))) << lines[0].toStdString();
}

// Follows one password through the save, the raw table value, a second component that shares the
// key, and a third with a different key.
TEST_F(SettingsTest, SmtpPasswordIsStoredProtectedAndLoadsBackPlain)
{
    database.toGETSMTPServer();
    // "-" carries no protection prefix, so the load hands it over as it stands instead of trying
    // to open it.
    EXPECT_EQ(g_SMTPServer.UserPw, QStringLiteral("-")) << "the default row's value loads unchanged";
    EXPECT_EQ(g_SMTPServer.Interval, QStringLiteral("600"));

    // Sixteen characters, the longest password the column is meant for, with a quote, spaces and a
    // non-ASCII letter to test binding and encoding together.
    const QString plain = QStringLiteral("s3cr'et pw ü16ch");
    g_SMTPServer.UserPw = plain;
    g_SMTPServer.Enable = QStringLiteral("1");
    g_SMTPServer.LastDateModified = QStringLiteral("2015/01/30 09:05:07");
    EXPECT_TRUE(database.toSETSMTPServer(changes({"UserPw", "Enable"})));

    // Read through `pg` and not through a load, because a load would return the password already
    // opened.
    const QString stored = pg.value(QStringLiteral("SELECT \"UserPw\" FROM \"tb_SMTPServer\""));
    EXPECT_TRUE(stored.startsWith(kProtectedPrefix)) << stored.toStdString();
    EXPECT_FALSE(stored.contains(QStringLiteral("s3cr")));
    // The column is 128 characters wide, so a longer protected form could not be stored.
    EXPECT_LE(stored.size(), 128);

    // The key lives in the installation file, readable by its owner only.
    const QString settingsFile = InstallationSettings().filePath();
    ASSERT_TRUE(QFile::exists(settingsFile));
    // Masks out the owner's bits and expects none of the group and other read or write bits to
    // remain.
    EXPECT_EQ(QFile::permissions(settingsFile) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    // Clears the record, so the password found afterwards can come from nowhere but the load
    // through `other`.
    g_SMTPServer = {};
    U_Database other(pg.server()); // a new component reads the same key from the file
    pg.open(other);
    other.toGETSMTPServer();
    EXPECT_EQ(g_SMTPServer.UserPw, plain);
    EXPECT_EQ(g_SMTPServer.Enable, QStringLiteral("1"));

    // Under another key the stored value does not open: logged, loaded empty.
    U_Database foreign(pg.server());
    // The key is set before the load, so this component uses it in place of the one in the
    // installation file.
    foreign.setSmtpPasswordKey(newSmtpPasswordKey());
    pg.open(foreign);
    // A marker: the failed load must replace it with an empty text, not leave an outdated password
    // in the record.
    g_SMTPServer.UserPw = QStringLiteral("before");
    foreign.toGETSMTPServer();
    EXPECT_EQ(g_SMTPServer.UserPw, QString());
    const QString log = test::allErrorLogText();
    EXPECT_TRUE(log.startsWith(QStringLiteral("toGETSMTPServer, "))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("s3cr")));
}

// A password that cannot be opened must not cost the rest of the row, nor fill the log at each
// reload. The stored value is switched several times to show when a new line is due.
TEST_F(SettingsTest, APasswordThatDoesNotOpenLoadsEmptyWithEveryOtherColumnAndIsLoggedOncePerStoredValue)
{
    // Lets the reloads lie minutes apart without waiting.
    test::FakeClock clock;
    // Writes the row directly, so the password column takes the given text as it is, without the
    // protection that a save would apply.
    const auto storeRow = [&](const QString &storedPassword) {
        pg.exec(QStringLiteral("UPDATE \"tb_SMTPServer\" SET \"Enable\"='1', \"SMTPServer\"='127.0.0.1', "
                               "\"SMTPPort\"='2525', \"POP3Server\"='1', \"POP3Port\"='2', \"UserEmail\"='kwx@example.test', "
                               "\"UserName\"='mailer', \"UserPw\"=?, \"Interval\"='900', "
                               "\"LastDateModified\"='2026/03/09 10:20:29'"),
                {storedPassword});
    };
    // Lists the record's fields in the same order as `expected`, so one comparison covers the
    // whole row.
    const auto loadedRow = [] {
        const T_SMTPServer &s = g_SMTPServer;
        return QStringList{s.Idx,       s.Enable,   s.SMTPServer, s.SMTPPort, s.POP3Server,      s.POP3Port,
                           s.UserEmail, s.UserName, s.UserPw,     s.Interval, s.LastDateModified};
    };
    const QStringList expected{"SystemIndex", "1",      "127.0.0.1", "2525", "1", "2", "kwx@example.test",
                               "mailer",      QString(), "900",      "2026/03/09 10:20:29"};
    // A password sealed on another machine, and a damaged one.
    const QString foreign = protectSmtpPassword(QStringLiteral("s3cret"), newSmtpPasswordKey());
    // The prefix marks it as protected, so the load tries to open it and fails, where a plain text
    // would simply be passed on.
    const QString damaged = kProtectedPrefix + QStringLiteral("AAAA");

    storeRow(foreign);
    g_SMTPServer.UserPw = QStringLiteral("before");
    database.toGETSMTPServer();
    EXPECT_EQ(loadedRow(), expected);
    QStringList lines = test::errorLogLines();
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toGETSMTPServer, 5, "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("; the SMTP password is left empty until it is typed again")))
        << lines[0].toStdString();

    // Reloads within the run, minutes apart, add no line while the stored
    // value stays the same.
    for (int reload = 0; reload < 3; ++reload) {
        // Three steps of five minutes put the last reload 15 minutes after the first. The silence
        // must therefore depend on the stored value, not on a short time window.
        clock.advanceMs(5 * 60 * 1000);
        g_SMTPServer = {};
        database.toGETSMTPServer();
        EXPECT_EQ(loadedRow(), expected);
    }
    EXPECT_EQ(test::errorLogLines().size(), 1);

    // Another value that does not open is told once in its turn.
    storeRow(damaged);
    // Two loads of the damaged value add one line, which brings the total to 2.
    database.toGETSMTPServer();
    database.toGETSMTPServer();
    EXPECT_EQ(loadedRow(), expected);
    lines = test::errorLogLines();
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("toGETSMTPServer, 5, "))) << lines[1].toStdString();

    // Typed again: stored under this installation's key, it loads.
    g_SMTPServer.UserPw = QStringLiteral("typed again");
    g_SMTPServer.LastDateModified = QStringLiteral("2026/03/09 10:30:00");
    // The list names UserPw alone, so the other columns keep what `storeRow` wrote. The interval
    // of 900 checked below confirms it.
    ASSERT_TRUE(database.toSETSMTPServer(changes({"UserPw"})));
    g_SMTPServer = {};
    database.toGETSMTPServer();
    EXPECT_EQ(g_SMTPServer.UserPw, QStringLiteral("typed again"));
    EXPECT_EQ(g_SMTPServer.Interval, QStringLiteral("900"));
    // Should the foreign value come back (a second restore), it is told again.
    storeRow(foreign);
    // This value was logged at the start, yet it is logged again after other values have been
    // stored and loaded in between: 1 + 1 + 1 = 3 lines.
    database.toGETSMTPServer();
    EXPECT_EQ(test::errorLogLines().size(), 3);
    EXPECT_FALSE(test::allErrorLogText().contains(QStringLiteral("s3cret")));
}

// Checks the password functions alone: what goes in comes out under the same key, and altered
// text, a different key or a malformed key raises an error.
TEST(SmtpPasswordProtectionTest, RoundTripsAndRefusesTamperingAndWrongKeys)
{
    const QByteArray key = newSmtpPasswordKey();
    // The cases span the permitted lengths. Sixteen euro signs take 48 bytes in UTF-8, three for
    // each character, and the sealed form must still fit into 128 characters.
    for (const QString &plain : {QString(""), QStringLiteral("a"), QString(16, QChar(0x20AC))}) {
        const QString sealed = protectSmtpPassword(plain, key);
        EXPECT_TRUE(isProtectedSmtpPassword(sealed));
        EXPECT_LE(sealed.size(), 128);
        EXPECT_EQ(unprotectSmtpPassword(sealed, key), plain);
        // Sealing the same text twice gives different results, so stored values cannot be compared
        // to find out whether two passwords are equal.
        EXPECT_NE(protectSmtpPassword(plain, key), sealed) << "a fresh nonce every time";
    }
    const QString sealed = protectSmtpPassword(QStringLiteral("secret"), key);
    QString tampered = sealed;
    // Choosing between 'A' and 'B' guarantees that the character really changes. A fixed
    // replacement could match what is already there and leave the text intact.
    tampered[10] = tampered[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    EXPECT_THROW(unprotectSmtpPassword(tampered, key), KwxError);
    EXPECT_THROW(unprotectSmtpPassword(sealed, newSmtpPasswordKey()), KwxError);
    EXPECT_THROW(unprotectSmtpPassword(kProtectedPrefix + QStringLiteral("!!"), key), KwxError);
    // A key of five bytes is refused when sealing, before any value could be stored under it.
    EXPECT_THROW(protectSmtpPassword(QStringLiteral("x"), QByteArray(5, 'k')), KwxError);
    // Text without the prefix is returned unchanged, and the key is not looked at: an empty one
    // does no harm here.
    EXPECT_EQ(unprotectSmtpPassword(QStringLiteral("-"), QByteArray()), QStringLiteral("-"));
}

} // namespace
} // namespace kwx
