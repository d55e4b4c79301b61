// The settings requests (group setup, accounts, alarm mail, web pages,
// backup) against the real database, with idle group links and their real
// supervision. One table of cases over every code; each case is run four
// ways: accepted, with the stored value, with refused values, and with a
// save that the database refuses.
#include "common/ErrorLog.h"
#include "common/Encryption.h"
#include "common/Records.h"
#include "common/TextHelpers.h"
#include "context/ServiceContext.h"
#include "database/InstallationSettings.h"
#include "database/Schema.h"
#include "database/U_Database.h"
#include "device/U_IPD.h"
#include "notify/U_Mail.h"
#include "requests/RequestContext.h"
#include "requests/RequestDispatch.h"
#include "requests/RequestWorld.h"
#include "service/GroupSupervision.h"

#include "support/ErrorLogLines.h"
#include "support/PgFixture.h"
#include "support/QtPrinters.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace kwx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Groups without a command password of their own hold the digest of this one, so it turns up in
// the expected rows after SET01, SET02 and SET05.
const QString kResetPassword = QStringLiteral("55512345");

// Group and account passwords are stored in this form. Expected rows can be built from plain text
// because equal passwords give equal digests.
QString digest(const char *password) { return toEncryptStr(QString::fromLatin1(password)); }

// The handlers' world: no echo answers, so a started link runs disconnected.
using SettingsContext = RequestWorldContext;

// Runs one settings request at a time against a known world and looks at what it left behind.
// resetWorld builds the starting state, a case may adjust it, and run sends the request text
// through the real dispatcher. Results are read from three places: the tables by SQL through pg,
// the records in memory, and the flags and lists of the links. everything() joins all three for
// comparisons before and after. The members are public because the lambdas of the case table and
// the free helper functions use them.
class SettingsRequestsTest : public ::testing::Test {
public:
    // The database is made once and shared by the tests of the suite, so whatever a case changes,
    // triggers included, has to be undone by resetWorld.
    static void SetUpTestSuite() { PgFixture::instance().recreateDatabase(); }

    void SetUp() override
    {
        // Deactivating a group or switching its command password off is expected to store the
        // digest of this password, so it has to be in the installation settings before a request
        // runs.
        ASSERT_TRUE(InstallationSettings().setResetCommandPassword(kResetPassword));
        pg.open(context.database());
        ASSERT_TRUE(context.database().isOpen());
        // filePath gives no trailing slash, but the backup path needs one: "/tmp" without it is
        // among the refused values of BAC03.
        otherBackupFolder = QDir(backupRoot.path()).filePath(QStringLiteral("other")) + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(otherBackupFolder));
        resetWorld();
    }

    // The stored state every case starts from, loaded into the records.
    // Group 01: enabled and connected, command password on, a dongle row.
    // Group 02: disabled, as created. Accounts: admin (00), oper1 (01), three
    // free slots; admin and oper1 logged in. Alarm mail on; recipients 1 and
    // 3 filled. Backup on.
    void resetWorld()
    {
        // The triggers have to go first, or a fault left by the previous case would stop the
        // updates below. Both kinds of fault use the same trigger name, so one drop clears either.
        // The list covers the tables that the cases name as their save target; a case saving to
        // another table needs it added here.
        for (const char *table : {"tb_IPDGroup", "tb_SystemUser", "tb_SMTPServer", "tb_SMTPRecipient", "tb_SystemSetup",
                                  "tb_BackupSetting"})
            pg.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse_change ON \"%1\"").arg(QLatin1String(table)));
        // All groups are first put in the disabled state, then group 01 is overwritten, so the
        // order of these two statements matters. kGroup01 and kGroup02 repeat the resulting rows
        // and must be changed together with them.
        pg.exec(QStringLiteral("UPDATE \"tb_IPDGroup\" SET \"Enable\"='0',\"IPAddress\"='0.0.0.0',\"DevicePw\"='-',"
                               "\"CmdPwControl\"='0',\"CmdPw\"=?,\"ConnStatus\"='0',\"FanStatus\"='0',"
                               "\"LastDateModified\"='2015/01/30 09:00:00'"),
                {toEncryptStr(kResetPassword)});
        pg.exec(QStringLiteral("UPDATE \"tb_IPDGroup\" SET \"Enable\"='1',\"IPAddress\"='10.1.2.3',\"DevicePw\"=?,"
                               "\"CmdPwControl\"='1',\"CmdPw\"=?,\"ConnStatus\"='1',\"FanStatus\"='1' WHERE \"GroupID\"='01'"),
                {digest("dongle-pw"), digest("cmd-pw")});
        pg.exec(QStringLiteral("DELETE FROM \"tb_IPDongle\""));
        // The values are bound by position, so they have to follow the columns of the table as the
        // schema lists them. The password digest is the same as in the group's row.
        pg.exec(schema::insertRowStatement(*schema::findTable(schema::kIPDongle)),
                {"01", "01", "RACK 7", digest("dongle-pw"), "HALL B", "0", "10.1.2.3", "255.255.255.0", "10.1.2.1", "4000",
                 "SN-1", "02:11:22:33:44:55", "V3.1-R07", "2015/01/30 09:00:00"});
        // The account slots are emptied in place and not deleted, because the requests and userRow
        // address them by number. A slot freed by USE04 looks the same as one emptied here.
        pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Enable\"='0',\"UserID\"='',\"Password\"='',"
                               "\"LastDateModified\"='2015/01/30 09:00:00'"));
        pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Enable\"='1',\"UserID\"='admin',\"Password\"=? "
                               "WHERE \"SystemUserID\"='00'"),
                {digest("admin-pw")});
        pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Enable\"='1',\"UserID\"='oper1',\"Password\"=? "
                               "WHERE \"SystemUserID\"='01'"),
                {digest("oper1-pw")});
        pg.exec(QStringLiteral("DELETE FROM \"tb_SystemUserLoggedin\""));
        for (const char *account : {"00", "01"})
            pg.exec(QStringLiteral("INSERT INTO \"tb_SystemUserLoggedin\" VALUES (?,?,'1','2015/01/30 09:00:00')"),
                    {QStringLiteral("ticket-") + QLatin1String(account), QLatin1String(account)});
        pg.exec(QStringLiteral("UPDATE \"tb_SMTPServer\" SET \"Enable\"='1',\"SMTPServer\"='10.9.8.7',\"SMTPPort\"='25',"
                               "\"POP3Server\"='0',\"POP3Port\"='0',\"UserEmail\"='alarm@example.com',"
                               "\"UserName\"='mailer',\"UserPw\"='-',\"Interval\"='600',"
                               "\"LastDateModified\"='2015/01/30 09:00:00'"));
        // The index is the stored RecipientID, counted from 00, while event texts count from 01: a
        // request for recipient "00" is reported as "Alarm mail recipient 01".
        const char *addresses[] = {"a@example.com", "", "c@example.com", "", ""};
        for (int i = 0; i < kRecipientCount; ++i)
            pg.exec(QStringLiteral("UPDATE \"tb_SMTPRecipient\" SET \"EmailAddress\"=?,"
                                   "\"LastDateModified\"='2015/01/30 09:00:00' WHERE \"RecipientID\"=?"),
                    {QString::fromLatin1(addresses[i]), twoDigits(i)});
        // These settings are rows of a key and a value, so one CASE sets them together; TempUnit
        // takes the '0' of the ELSE branch.
        pg.exec(QStringLiteral("UPDATE \"tb_SystemSetup\" SET \"Value\"=CASE \"Idx\" WHEN 'AutoRefresh' THEN '30' "
                               "WHEN 'AutoScan' THEN '10' ELSE '0' END"));
        pg.exec(QStringLiteral("UPDATE \"tb_BackupSetting\" SET \"DataControl\"='1',\"Path\"=?,"
                               "\"LastDateModified\"='2015/01/30 09:00:00'"),
                {backupFolder()});
        // Emptied so that events() afterwards returns just what the request of the case wrote.
        pg.exec(QStringLiteral("DELETE FROM \"tb_SystemEvent\""));

        // The group records are cleared before loading, so nothing a previous case left in them
        // can pass for a loaded value.
        for (int g = 0; g < kGroupCount; ++g)
            toResetIPDGroup(g);
        U_Database &database = context.database();
        // The statements above went to the tables directly, past the service, so its records have
        // to be loaded again before a request compares its values with them.
        database.toGETIPDGroup();
        database.toGETIPDongle(0);
        database.toGETSystemUser();
        database.toGETSMTPServer();
        database.toGETSMTPRecipient();
        database.toGETSystemSetup();
        database.toGETBackupSetting();

        GroupSupervision &supervision = context.supervision();
        for (int g = 0; g < kGroupCount; ++g) {
            // A link that is not on the dead list may still be running from an earlier case, so it
            // is stopped before its flags are cleared.
            if (!supervision.lbx_IPDDead().contains(QString::number(g)))
                context.link(g).toStopIPD();
            // linkEffects prints both request flags, and a stop or restart still pending from an
            // earlier case would be taken for an effect of the next one.
            context.link(g).toStopIPDongle(false);
            context.link(g).toRestartIPDongle(false);
        }
        // This has to follow the loop above, which reads the dead list. Afterwards all groups are
        // entered again as idle.
        supervision.clearLists();
        for (int g = 0; g < kGroupCount; ++g)
            supervision.addIdle(g);
        // Each case starts with no line counted: the refusals of several
        // cases give the same line, which the error log counts within a
        // minute.
        toFlushErrorLogRepeats();
        // Counted last, so lines written during the reset itself do not show up in newErrorLines.
        errorsBefore = int(errorLogLines().size());
    }

    QString backupFolder() const { return QDir(backupRoot.path()).absolutePath() + QLatin1Char('/'); }

    // A database that refuses every change of `table`.
    void refuseChangesOf(const QString &table)
    {
        // An exception in the trigger makes the whole statement fail, so the save gets a real
        // database error. The trigger fires for rows being updated or inserted; deletes still go
        // through.
        pg.exec(QStringLiteral("CREATE OR REPLACE FUNCTION refuse_change() RETURNS trigger AS $$ BEGIN "
                               "RAISE EXCEPTION 'refused by the test'; END $$ LANGUAGE plpgsql"));
        // The trigger name is fixed, so a second fault on the same table needs a resetWorld in
        // between, or creating the trigger fails.
        pg.exec(QStringLiteral("CREATE TRIGGER refuse_change BEFORE UPDATE OR INSERT ON \"%1\" FOR EACH ROW "
                               "EXECUTE FUNCTION refuse_change()")
                    .arg(table));
    }

    // A database that silently skips every change of `table`: the
    // statements succeed and touch no row.
    void skipChangesOf(const QString &table)
    {
        // NULL from a BEFORE row trigger makes PostgreSQL drop the change of that row without an
        // error. The save can notice this from the number of rows touched, but not from a failed
        // statement.
        pg.exec(QStringLiteral("CREATE OR REPLACE FUNCTION skip_change() RETURNS trigger AS $$ BEGIN "
                               "RETURN NULL; END $$ LANGUAGE plpgsql"));
        // The name is the one refuseChangesOf uses, so that the drop in resetWorld removes this
        // fault too.
        pg.exec(QStringLiteral("CREATE TRIGGER refuse_change BEFORE UPDATE OR INSERT ON \"%1\" FOR EACH ROW "
                               "EXECUTE FUNCTION skip_change()")
                    .arg(table));
    }

    void run(const QString &code, const QStringList &parameters, const QString &user = QStringLiteral("admin"))
    {
        // Builds the text as parseSubRequest expects it: four characters before the code, then "-"
        // as the skipped field 1, then the parameters. SET01 with "01" and "0" becomes 0000SET01,
        // -, 01 and 0, joined by unit separators. There is no record separator, because the text
        // goes straight to the dispatcher and is not split first.
        QString text = QStringLiteral("0000") + code + kUnitSeparator + QStringLiteral("-");
        for (const QString &parameter : parameters)
            text += kUnitSeparator + parameter;
        // The user is given by login name, such as "oper1", not by slot number; the authority
        // checks rest on it.
        RequestContext request{context, platform::clock(), QStringLiteral("R1"), user};
        dispatchSubRequest(request, text);
    }

    // Event, Description, Result, Remark in the order they were written.
    QList<QStringList> events()
    {
        // ctid is PostgreSQL's physical row position. The order matters where one request writes
        // two events, such as USE01, which reports the removal before the addition.
        return pg.rows(QStringLiteral("SELECT \"Event\",\"Description\",\"Result\",\"Remark\" FROM \"tb_SystemEvent\" "
                                      "ORDER BY ctid"));
    }
    QStringList logins()
    {
        QStringList accounts;
        for (const QStringList &row : pg.rows(QStringLiteral("SELECT \"SystemUserID\" FROM \"tb_SystemUserLoggedin\" "
                                                             "ORDER BY 1")))
            accounts << row.value(0);
        return accounts;
    }

    // Every stored settings row, the dongle rows and the logins.
    QString tables()
    {
        // Rows are sorted by their first column because an update in PostgreSQL writes a new row
        // version, which can change the order of an unsorted SELECT and make equal contents look
        // different.
        QStringList parts;
        for (const char *table : {"tb_IPDGroup", "tb_IPDongle", "tb_SystemUser", "tb_SystemUserLoggedin", "tb_SMTPServer",
                                  "tb_SMTPRecipient", "tb_SystemSetup", "tb_BackupSetting", "tb_SystemEvent"})
            for (const QStringList &row :
                 pg.rows(QStringLiteral("SELECT * FROM \"%1\" ORDER BY 1").arg(QLatin1String(table))))
                parts << QLatin1String(table) + QLatin1Char(':') + row.join(QLatin1Char(','));
        return parts.join(QLatin1Char('\n'));
    }

    // The settings records as the service holds them. ConnStatus is left
    // out: "#" of a starting link is never stored.
    static QString memory()
    {
        // Two groups are enough, since the cases address 01 and 02; other group numbers in them
        // are refused ones. LastDateModified is included, so a save that rewrites equal values
        // would still be noticed if it moved the time.
        QStringList parts;
        for (int g = 0; g < 2; ++g) {
            const T_IPDGroup &group = g_IPDGroup(g);
            parts << QStringList{group.GroupLevel, group.CmdPwControl, group.CmdPw, group.Enable, group.IPAddress,
                                 group.DevicePw, group.FanStatus, group.LastDateModified}
                         .join(QLatin1Char(','));
        }
        // The dongle is represented by its group number alone, which turns to "-" when a
        // deactivation removes it.
        parts << g_IPDongle(0).GroupID;
        for (int i = 0; i < kSystemUserCount; ++i) {
            const T_SystemUser &user = g_SystemUser(i);
            parts << QStringList{user.SystemUserID, user.Enable, user.UserID, user.Password, user.LastDateModified}.join(
                QLatin1Char(','));
        }
        const T_SMTPServer &server = g_SMTPServer;
        parts << QStringList{server.Enable,    server.SMTPServer, server.SMTPPort, server.POP3Server,
                             server.POP3Port,  server.UserEmail,  server.UserName, server.UserPw,
                             server.Interval,  server.LastDateModified}
                     .join(QLatin1Char(','));
        for (int i = 0; i < kRecipientCount; ++i)
            parts << g_SMTPRecipient(i).EmailAddress + QLatin1Char(',') + g_SMTPRecipient(i).LastDateModified;
        parts << g_SystemSetup.AutoRefresh << g_SystemSetup.AutoScan << g_SystemSetup.TempUnit;
        parts << g_BackupSetting.DataControl << g_BackupSetting.Path << g_BackupSetting.LastDateModified;
        return parts.join(QLatin1Char('\n'));
    }

    // Memory agrees with the tables: loading them again changes nothing.
    void expectMemoryAgreesWithTables()
    {
        // The text is taken before the records are cleared and loaded. A field that was changed in
        // memory but not saved, or saved but not kept in memory, then shows up as a difference.
        const QString held = memory();
        for (int g = 0; g < kGroupCount; ++g)
            toResetIPDGroup(g);
        // After SET01 the dongle row is gone. With the record cleared first, the comparison rests
        // on what the table gives and not on what was still in memory.
        toResetIPDongle(0);
        U_Database &database = context.database();
        database.toGETIPDGroup();
        database.toGETIPDongle(0);
        database.toGETSystemUser();
        database.toGETSMTPServer();
        database.toGETSMTPRecipient();
        database.toGETSystemSetup();
        database.toGETBackupSetting();
        EXPECT_EQ(memory(), held);
    }

    // What the requests may do to the links.
    QString linkEffects()
    {
        // Each of the two groups gives two digits, stop then restart, followed by the dead list
        // and the process list. A world at rest starts with 00|00, and a pending stop of group 01
        // makes it 10|00.
        QStringList parts;
        for (int g = 0; g < 2; ++g)
            parts << QStringLiteral("%1%2").arg(context.link(g).isStopRequested()).arg(context.link(g).isRestartRequested());
        parts << context.supervision().lbx_IPDDead().join(QLatin1Char(' '))
              << context.supervision().lbx_IPDProcess().join(QLatin1Char(' '));
        return parts.join(QLatin1Char('|'));
    }

    // Since the event table is part of tables(), equal texts before and after also mean that no
    // event was written.
    QString everything() { return tables() + QStringLiteral("\n--\n") + memory() + QStringLiteral("\n--\n") + linkEffects(); }

    QStringList newErrorLines() { return errorLogLines().mid(errorsBefore); }

    // Members are built in this order, and context takes its server from pg, so pg has to stay
    // above it. GoogleTest makes a new fixture object for each test, so the folders and the
    // context start fresh while the database behind pg is shared.
    PgFixture &pg = PgFixture::instance();
    TempProgramFolder folder;
    QTemporaryDir backupRoot;
    QString otherBackupFolder;
    SettingsContext context{pg.server()};
    int errorsBefore = 0;
};

// Event texts of the table, user "admin", result "1", remark "-".
QStringList event(const char *kind, const QString &description)
{
    // User and result are fixed, so this describes successful requests of "admin" only.
    // event("Alarm", "Enable alarm") gives Alarm, [ admin ] : Enable alarm, 1 and -.
    return {QLatin1String(kind), QStringLiteral("[ admin ] : ") + description, QStringLiteral("1"), QStringLiteral("-")};
}

using Check = std::function<void(SettingsRequestsTest &)>;

// An empty `accepted` keeps a case out of the accepted and failed-save tests, except for BAC03,
// whose parameters are known only once the fixture exists. `unchanged` is optional, and without it
// the stored-value test skips the case. `refused` may hold several parameter lists, each run on a
// fresh world. Where `rowAfter` depends on a temporary folder it stays empty here and expectedRow
// supplies it.
struct SettingsCase {
    const char *name;
    QString code;
    QString table;                          // the table the request saves to
    std::function<void(SettingsRequestsTest &)> prepare;  // may be empty
    QStringList accepted;                   // parameters that change the setting
    QString rowQuery;                       // the changed row
    QStringList rowAfter;                   // ... after the accepted request
    QList<QStringList> eventsAfter;         // events of the accepted request
    Check effects;                          // what else the accepted request did (may be empty)
    std::optional<QStringList> unchanged;   // parameters equal to the stored setting
    QList<QStringList> unchangedEvents;     // events an unchanged value still writes (accounts, backup)
    QList<QStringList> refused;             // parameters refused before anything changes
};

QString groupRow(const char *groupId)
{
    // The column order is shared with kGroup01, kGroup02 and the indexes given to with(): 1 is the
    // address, 2 the dongle password, 3 the command password switch and 4 its digest.
    // LastDateModified is left out, so expected rows need no time.
    return QStringLiteral("SELECT \"Enable\",\"IPAddress\",\"DevicePw\",\"CmdPwControl\",\"CmdPw\",\"ConnStatus\","
                          "\"FanStatus\" FROM \"tb_IPDGroup\" WHERE \"GroupID\"='%1'")
        .arg(QLatin1String(groupId));
}
QString userRow(const char *slot)
{
    return QStringLiteral("SELECT \"Enable\",\"UserID\",\"Password\" FROM \"tb_SystemUser\" WHERE \"SystemUserID\"='%1'")
        .arg(QLatin1String(slot));
}
// UserPw is not selected, because its stored form is not the plain text; the ALA09 case looks at
// it separately.
const QString kServerRow = QStringLiteral(
    "SELECT \"Enable\",\"SMTPServer\",\"SMTPPort\",\"POP3Server\",\"POP3Port\",\"UserEmail\",\"UserName\",\"Interval\" "
    "FROM \"tb_SMTPServer\"");
// Starts from the row resetWorld stores and replaces one column, so a case also proves that the
// other columns stayed as they were. serverRow(2, "2525") is the stored server with another port.
QStringList serverRow(int column, const QString &value)
{
    QStringList row{"1", "10.9.8.7", "25", "0", "0", "alarm@example.com", "mailer", "600"};
    row[column] = value;
    return row;
}
const QString kRecipientRows = QStringLiteral("SELECT string_agg(\"EmailAddress\", ',' ORDER BY \"RecipientID\") FROM "
                                              "\"tb_SMTPRecipient\"");
// Sorting by key makes the text predictable; at the start it is
// AutoRefresh=30,AutoScan=10,TempUnit=0.
const QString kSetupRow = QStringLiteral(
    "SELECT string_agg(\"Idx\" || '=' || \"Value\", ',' ORDER BY \"Idx\") FROM \"tb_SystemSetup\"");
const QString kBackupRow = QStringLiteral("SELECT \"DataControl\",\"Path\" FROM \"tb_BackupSetting\"");

// Declared ahead because the case table uses it in its prepare steps, while the definition follows
// the table.
void setServerEnable(SettingsRequestsTest &, const char *value);

// Constants of one source file are initialised from top to bottom, so kResetPassword has to stay
// above this line, and this line above the group rows that use it.
const QString kResetDigest = toEncryptStr(kResetPassword);
const QStringList kGroup01{"1", "10.1.2.3", digest("dongle-pw"), "1", digest("cmd-pw"), "1", "1"};
const QStringList kGroup02{"0", "0.0.0.0", "-", "0", kResetDigest, "0", "0"};
// The row is taken by value, so the shared constants stay untouched and calls can be nested: SET05
// replaces column 3 with "0" and column 4 with the reset digest. The column has to exist in the
// row.
QStringList with(QStringList row, int column, const QString &value)
{
    row[column] = value;
    return row;
}

// The euro sign lies outside Latin-1, while the accented letters used in other refused values lie
// inside it. Having both shows that the limit is ASCII and not Latin-1.
const QString kNonLatin1 = QString::fromUtf8("pw\u20ac");

// Switches come as pairs of codes with a fixed value: SET01 takes just "0" and SET02 just "1", and
// the opposite value is refused. The same holds for SET05 and SET06, ALA01 and ALA02, and BAC01
// and BAC02. A code has several entries where it needs different starting states or has different
// outcomes, as with replacing, clearing and adding a recipient under ALA11.
std::vector<SettingsCase> settingsCases()
{
    const QList<QStringList> none;
    return {
        {"deactivate group", "SET01", "tb_IPDGroup", {}, {"01", "0"}, groupRow("01"),
         {"0", "0.0.0.0", "-", "0", kResetDigest, "0", "0"},
         {event("Setup", "Deactivate Master IP group 01")},
         [](SettingsRequestsTest &t) {
             // The request only asks the link to stop; the link acts on it at its next timer tick,
             // which this case never runs.
             EXPECT_TRUE(t.context.link(0).isStopRequested());
             // The dongle row belongs to another table than the one the request saves to. Under a
             // failed save it has to survive, which everything() checks there.
             EXPECT_EQ(t.pg.value("SELECT COUNT(*) FROM \"tb_IPDongle\""), "0");
             EXPECT_EQ(g_IPDongle(0).GroupID, "-");
         },
         QStringList{"02", "0"}, none, {{"01", "1"}, {"1", "0"}, {"31", "0"}, {"00", "0"}, {"01", ""}}},
        {"activate group", "SET02", "tb_IPDGroup", {}, {"02", "1", "10.1.2.4", "pw 2~"}, groupRow("02"),
         {"1", "10.1.2.4", digest("pw 2~"), "0", kResetDigest, "0", "0"},
         {event("Setup", "Activate Master IP group 02")},
         [](SettingsRequestsTest &t) {
             // "#" marks a starting link in memory, while the stored row above still has "0" for
             // the connection. This is why memory() leaves the field out.
             EXPECT_EQ(g_IPDGroup(1).ConnStatus, "#");
             // The supervision lists hold indexes counted from zero, so group 02 appears as "1".
             EXPECT_EQ(t.context.supervision().lbx_IPDProcess(), QStringList{"1"});
             EXPECT_FALSE(t.context.link(1).isStopRequested());
         },
         QStringList{"01", "1", "10.1.2.3", "dongle-pw"}, none,
         {{"02", "0", "10.1.2.4", "pw"}, {"02", "1", "10.1.2.040", "pw"}, {"02", "1", "host.example", "pw"},
          {"02", "1", "10.1.2.4", QStringLiteral("pw\u00e9")}, {"02", "1", "10.1.2.4", QStringLiteral("pw\tx")},
          {"02", "1", "10.1.2.4", kNonLatin1}, {"2", "1", "10.1.2.4", "pw"}}},
        {"dongle address", "SET03", "tb_IPDGroup", {}, {"01", "10.1.2.9"}, groupRow("01"), with(kGroup01, 1, "10.1.2.9"),
         {event("Setup", "Change Master IP group 01 IP address or password - IP address")},
         [](SettingsRequestsTest &t) { EXPECT_TRUE(t.context.link(0).isRestartRequested()); },
         QStringList{"01", "10.1.2.3"}, none, {{"01", "10.1.2"}, {"01", "256.1.2.3"}, {"01", " 10.1.2.9"}, {"1", "10.1.2.9"}}},
        {"dongle password", "SET04", "tb_IPDGroup", {}, {"01", "new dongle"}, groupRow("01"),
         with(kGroup01, 2, digest("new dongle")),
         {event("Setup", "Change Master IP group 01 IP address or password - Password")},
         [](SettingsRequestsTest &t) { EXPECT_TRUE(t.context.link(0).isRestartRequested()); },
         QStringList{"01", "dongle-pw"}, none,
         {{"01", QStringLiteral("d\u00f6ngle")}, {"01", kNonLatin1}, {"01", QStringLiteral("a\x7f")}}},
        {"command password off", "SET05", "tb_IPDGroup", {}, {"01", "0"}, groupRow("01"),
         with(with(kGroup01, 3, "0"), 4, kResetDigest),
         {event("Setup", "Disable Master IP group 01 command password")}, {}, QStringList{"02", "0"}, none,
         {{"01", "1"}, {"01", "00"}}},
        {"command password on", "SET06", "tb_IPDGroup", {}, {"02", "1", "cmd 2"}, groupRow("02"),
         with(with(kGroup02, 3, "1"), 4, digest("cmd 2")),
         {event("Setup", "Enable Master IP group 02 command password")}, {}, QStringList{"01", "1", "another"}, none,
         {{"02", "0", "cmd"}, {"02", "1", kNonLatin1}}},
        {"command password", "SET07", "tb_IPDGroup", {}, {"01", ""}, groupRow("01"), with(kGroup01, 4, digest("")),
         {event("Setup", "Change Master IP group 01 command password")}, {}, QStringList{"01", "cmd-pw"}, none,
         {{"01", kNonLatin1}, {"00", "x"}}},

        {"administrator", "USE01", "tb_SystemUser", {}, {"00", "chief", "chief-pw"}, userRow("00"),
         {"1", "chief", digest("chief-pw")},
         {event("User", "Delete administrator - Administrator - admin"),
          event("User", "Add administrator - Administrator - chief")},
         [](SettingsRequestsTest &t) { EXPECT_EQ(t.logins(), QStringList{"01"}); },
         QStringList{"00", "admin", "other-pw"},
         {event("User", "Delete administrator - Administrator - admin"),
          event("User", "Add administrator - Administrator - admin")},
         {{"00", "oper1", "chief-pw"}, {"00", "abc", "chief-pw"}, {"00", "chief", "abc"}, {"00", "chief#", "chief-pw"},
          {"01", "chief", "chief-pw"}, {"0", "chief", "chief-pw"}}},
        {"administrator password", "USE02", "tb_SystemUser", {}, {"00", "admin-pw2"}, userRow("00"),
         {"1", "admin", digest("admin-pw2")},
         {event("User", "Change user login password - Administrator - admin")},
         [](SettingsRequestsTest &t) { EXPECT_EQ(t.logins(), QStringList{"01"}); }, QStringList{"00", "admin-pw"},
         {event("User", "Change user login password - Administrator - admin")},
         {{"00", "pw"}, {"00", "pw'quote"}, {"00", kNonLatin1}, {"01", "admin-pw2"}}},
        {"add operator", "USE03", "tb_SystemUser", {}, {"02", "1", "oper2", "oper2-pw"}, userRow("02"),
         {"1", "oper2", digest("oper2-pw")}, {event("User", "Add operator - Operator 02 - oper2")}, {},
         QStringList{"01", "1", "oper1", "xyz-pw"}, {event("User", "Add operator - Operator 01 - oper1")},
         {{"00", "1", "oper2", "oper2-pw"}, {"02", "2", "oper2", "oper2-pw"}, {"02", "1", "admin", "oper2-pw"},
          {"02", "1", "oper2", "pw"}, {"2", "1", "oper2", "oper2-pw"}}},
        {"delete operator", "USE04", "tb_SystemUser", {}, {"01", "0"}, userRow("01"), {"0", "", ""},
         {event("User", "Delete operator - Operator 01 - oper1")},
         [](SettingsRequestsTest &t) { EXPECT_EQ(t.logins(), QStringList{"00"}); }, QStringList{"02", "0"},
         {event("User", "Delete operator - Operator 02 - ")}, {{"01", "1"}, {"00", "0"}, {"05", "0"}}},
        {"change operator", "USE05", "tb_SystemUser", {}, {"01", "oper1b", "oper1b-pw"}, userRow("01"),
         {"1", "oper1b", digest("oper1b-pw")},
         {event("User", "Delete operator - Operator 01 - oper1"), event("User", "Add operator - Operator 01 - oper1b")},
         [](SettingsRequestsTest &t) { EXPECT_EQ(t.logins(), QStringList{"00"}); },
         QStringList{"01", "oper1", "zzzz-pw"},
         {event("User", "Delete operator - Operator 01 - oper1"), event("User", "Add operator - Operator 01 - oper1")},
         {{"01", "admin", "oper1b-pw"}, {"01", "oper1b", "p"}, {"00", "oper1b", "oper1b-pw"}}},
        {"operator password", "USE06", "tb_SystemUser", {}, {"01", "oper1-pw2"}, userRow("01"),
         {"1", "oper1", digest("oper1-pw2")}, {event("User", "Change user login password - Operator 01 - oper1")},
         [](SettingsRequestsTest &t) { EXPECT_EQ(t.logins(), QStringList{"00"}); }, QStringList{"01", "oper1-pw"},
         {event("User", "Change user login password - Operator 01 - oper1")},
         {{"01", "pw"}, {"00", "oper1-pw2"}, {"01", kNonLatin1}}},

        {"alarm off", "ALA01", "tb_SMTPServer", {}, {"0"}, kServerRow, serverRow(0, "0"), {event("Alarm", "Disable alarm")},
         {}, std::nullopt, none, {{"1"}, {"00"}, {""}}},
        {"alarm off while off", "ALA01", "tb_SMTPServer", [](SettingsRequestsTest &t) { setServerEnable(t, "0"); }, {}, {},
         {}, none, {}, QStringList{"0"}, none, {}},
        {"alarm on", "ALA02", "tb_SMTPServer", [](SettingsRequestsTest &t) { setServerEnable(t, "0"); }, {"1"}, kServerRow,
         serverRow(0, "1"), {event("Alarm", "Enable alarm")}, {}, std::nullopt, none, {{"0"}, {"2"}}},
        {"alarm on while on", "ALA02", "tb_SMTPServer", {}, {}, {}, {}, none, {}, QStringList{"1"}, none, {}},
        {"SMTP server", "ALA03", "tb_SMTPServer", {}, {"10.9.8.6"}, kServerRow, serverRow(1, "10.9.8.6"),
         {event("Alarm", "Change alarm email server setting - SMTP server")}, {}, QStringList{"10.9.8.7"}, none,
         {{"mail.example.test"}, {"10.9.8"}, {""}}},
        {"SMTP port", "ALA04", "tb_SMTPServer", {}, {"2525"}, kServerRow, serverRow(2, "2525"),
         {event("Alarm", "Change alarm email server setting - SMTP port")}, {}, QStringList{"25"}, none,
         {{"65536"}, {"+25"}, {"-1"}, {"2 5"}, {""}}},
        {"SMTP authentication", "ALA05", "tb_SMTPServer", {}, {"1"}, kServerRow, serverRow(3, "1"),
         {event("Alarm", "Change alarm email server setting - SMTP authentication")}, {}, QStringList{"0"}, none,
         {{"2"}, {"yes"}}},
        {"SMTP secure", "ALA06", "tb_SMTPServer", {}, {"2"}, kServerRow, serverRow(4, "2"),
         {event("Alarm", "Change alarm email server setting - SMTP Secure")}, {}, QStringList{"0"}, none, {{"3"}, {"02"}}},
        {"sender", "ALA07", "tb_SMTPServer", {}, {"ops@example.com"}, kServerRow, serverRow(5, "ops@example.com"),
         {event("Alarm", "Change alarm email server setting - User email")}, {}, QStringList{"alarm@example.com"}, none,
         {{"ops@example"}, {"ops@example.com\r\nBcc: x@example.com"}, {QString(250, 'a') + "@example.com"}}},
        {"SMTP user name", "ALA08", "tb_SMTPServer", {}, {"mailer2"}, kServerRow, serverRow(6, "mailer2"),
         {event("Alarm", "Change alarm email server setting - User name")}, {}, QStringList{"mailer"}, none,
         {{"abc"}, {"mail;er"}}},
        {"SMTP password", "ALA09", "tb_SMTPServer", {}, {"s3cret"}, kServerRow, serverRow(0, "1"),
         {event("Alarm", "Change alarm email server setting - User password")},
         [](SettingsRequestsTest &t) {
             // The row query cannot see this column, so the change is proved here: the table must
             // not show the plain password, while the record in memory holds it for use.
             const QString stored = t.pg.value("SELECT \"UserPw\" FROM \"tb_SMTPServer\"");
             EXPECT_FALSE(stored.contains("s3cret"));
             EXPECT_EQ(g_SMTPServer.UserPw, "s3cret");
         },
         QStringList{"-"}, none, {{"seventeen-chars!!"}, {"pw\\x"}}},
        {"mail interval", "ALA10", "tb_SMTPServer", {}, {"3600"}, kServerRow, serverRow(7, "3600"),
         {event("Alarm", "Change alarm email server setting - Interval")}, {}, QStringList{"600"}, none,
         {{"599"}, {"3601"}, {"+900"}}},
        {"replace recipient", "ALA11", "tb_SMTPRecipient", {}, {"00", "new@example.com"}, kRecipientRows,
         {"new@example.com,,c@example.com,,"},
         {event("Alarm", "Delete alarm mail recipient - Alarm mail recipient 01 - a@example.com"),
          event("Alarm", "Add alarm mail recipient - Alarm mail recipient 01 - new@example.com")},
         {}, QStringList{"02", "c@example.com"}, none,
         {{"0", "new@example.com"}, {"05", "new@example.com"}, {"01", "new@example"}}},
        {"clear recipient", "ALA11", "tb_SMTPRecipient", {}, {"02", ""}, kRecipientRows, {"a@example.com,,,,"},
         {event("Alarm", "Delete alarm mail recipient - Alarm mail recipient 03 - c@example.com")}, {},
         QStringList{"04", ""}, none, {}},
        {"add recipient", "ALA11", "tb_SMTPRecipient", {}, {"04", "e@example.com"}, kRecipientRows,
         {"a@example.com,,c@example.com,,e@example.com"},
         {event("Alarm", "Add alarm mail recipient - Alarm mail recipient 05 - e@example.com")}, {}, std::nullopt, none,
         {}},

        {"refresh rate", "GEN01", "tb_SystemSetup", {}, {"60"}, kSetupRow, {"AutoRefresh=60,AutoScan=10,TempUnit=0"},
         {event("General", "Change refresh mode time rate")}, {}, QStringList{"30"}, none,
         {{"9"}, {"61"}, {"+30"}, {"3O"}}},
        {"scan rate", "GEN02", "tb_SystemSetup", {}, {"5"}, kSetupRow, {"AutoRefresh=30,AutoScan=5,TempUnit=0"},
         {event("General", "Change scan mode time rate")}, {}, QStringList{"10"}, none, {{"4"}, {"61"}}},
        {"temperature unit", "GEN03", "tb_SystemSetup", {}, {"1"}, kSetupRow, {"AutoRefresh=30,AutoScan=10,TempUnit=1"},
         {event("General", "Change temperature unit - Fahrenheit")}, {}, QStringList{"0"}, none, {{"2"}, {"F"}}},
        {"backup off", "BAC01", "tb_BackupSetting", {}, {"0"}, kBackupRow, {}, {event("Backup", "Disable daily backup")},
         {}, std::nullopt, none, {{"1"}, {""}}},
        {"backup on", "BAC02", "tb_BackupSetting", {}, {}, {}, {}, none, {}, QStringList{"1"},
         {event("Backup", "Enable daily backup")}, {{"0"}, {"true"}}},
        {"backup on while off", "BAC02", "tb_BackupSetting",
         [](SettingsRequestsTest &t) {
             // Table and record are both changed, because the records were already loaded when a
             // prepare step runs. Changing one alone would leave the service and the database in
             // disagreement before the request.
             t.pg.exec(QStringLiteral("UPDATE \"tb_BackupSetting\" SET \"DataControl\"='0'"));
             g_BackupSetting.DataControl = QStringLiteral("0");
         },
         {"1"}, kBackupRow, {}, {event("Backup", "Enable daily backup")}, {}, std::nullopt, none, {}},
        {"backup path", "BAC03", "tb_BackupSetting", {}, {}, kBackupRow, {}, {event("Backup", "Change backup path")}, {},
         std::nullopt, none, {{"relative/"}, {"/tmp"}, {"/tmp//x/"}, {"/tmp/a.b/"}, {"/tmp/#SL/"}}},
    };
}

// Used for the cases that need the alarm mail off at the start. The record is set next to the
// table, since nothing loads it again before the request.
void setServerEnable(SettingsRequestsTest &t, const char *value)
{
    t.pg.exec(QStringLiteral("UPDATE \"tb_SMTPServer\" SET \"Enable\"=?"), {QLatin1String(value)});
    g_SMTPServer.Enable = QLatin1String(value);
}

// The expected row of the cases whose row depends on the world.
QStringList expectedRow(const SettingsCase &c, SettingsRequestsTest &t)
{
    // The backup rows contain a temporary folder that exists only once the fixture does, and the
    // case table is built without one. BAC01 and BAC02 keep the path and change the switch; BAC03
    // keeps the switch and changes the path.
    if (c.code == "BAC01")
        return {"0", t.backupFolder()};
    if (c.code == "BAC02")
        return {"1", t.backupFolder()};
    if (c.code == "BAC03")
        return {"1", t.otherBackupFolder};
    return c.rowAfter;
}

QStringList acceptedParameters(const SettingsCase &c, SettingsRequestsTest &t)
{
    // The path is sent with two spaces before it and one after, while expectedRow has it without
    // them, so the request has to trim what it stores.
    if (c.code == "BAC03")
        return {QStringLiteral("  ") + t.otherBackupFolder + QStringLiteral(" ")};
    return c.accepted;
}

QStringList flatten(const QList<QStringList> &rows)
{
    // The row queries should give a single row. No row flattens to an empty list and two rows to
    // one that is too long, so either fails the comparison without an index out of range.
    QStringList values;
    for (const QStringList &row : rows)
        values += row;
    return values;
}

TEST_F(SettingsRequestsTest, AcceptedChangeSavesOnlyItsColumnsAndWritesItsEventAfterwards)
{
    for (const SettingsCase &c : settingsCases()) {
        // Entries without accepted parameters exist for the stored-value test only. BAC03 also has
        // none in the table, but gets its own from acceptedParameters.
        if (c.accepted.isEmpty() && c.code != "BAC03")
            continue;
        SCOPED_TRACE(std::string(c.name) + " " + c.code.toStdString());
        // SetUp runs once for the whole test, so the loop has to restore the world itself before
        // each case.
        resetWorld();
        if (c.prepare)
            c.prepare(*this);
        run(c.code, acceptedParameters(c, *this));
        EXPECT_EQ(flatten(pg.rows(c.rowQuery)), expectedRow(c, *this));
        EXPECT_EQ(events(), c.eventsAfter);
        EXPECT_THAT(newErrorLines(), IsEmpty());
        // This has to come before expectMemoryAgreesWithTables, which loads the groups again and
        // would wipe the "#" that the SET02 case looks for.
        if (c.effects)
            c.effects(*this);
        expectMemoryAgreesWithTables();
    }
}

// For USE01, USE03 and USE05 the name alone decides: with the stored name and another password the
// events are written, but the password stays as it was, and the comparison at the end proves it.
TEST_F(SettingsRequestsTest, StoredValueWritesNothingExceptTheEventsOfAccountsAndBackup)
{
    for (const SettingsCase &c : settingsCases()) {
        if (!c.unchanged)
            continue;
        SCOPED_TRACE(std::string(c.name) + " " + c.code.toStdString());
        resetWorld();
        if (c.prepare)
            c.prepare(*this);
        const QString before = everything();
        const QStringList loginsBefore = logins();
        run(c.code, *c.unchanged);
        EXPECT_EQ(events(), c.unchangedEvents);
        // Without events the comparison is complete: no row, time of change, record, login or link
        // flag may differ.
        if (c.unchangedEvents.isEmpty()) {
            EXPECT_EQ(everything(), before);
        } else {
            // The events were compared above, so they are removed here to let the rest of the
            // world be compared with the state before the request.
            pg.exec(QStringLiteral("DELETE FROM \"tb_SystemEvent\""));
            // An account request ends the account's logins even so.
            if (c.code.startsWith("USE")) {
                // The first parameter of an account request is the slot number, the same value the
                // login rows carry.
                EXPECT_FALSE(logins().contains(c.unchanged->at(0)));
                // The ended logins are put back in the form resetWorld gave them, ticket-00 for
                // account 00, so that they do not hide or cause a difference in the comparison
                // below.
                pg.exec(QStringLiteral("DELETE FROM \"tb_SystemUserLoggedin\""));
                for (const QString &account : loginsBefore)
                    pg.exec(QStringLiteral("INSERT INTO \"tb_SystemUserLoggedin\" VALUES (?,?,'1','2015/01/30 09:00:00')"),
                            {QStringLiteral("ticket-") + account, account});
            }
            EXPECT_EQ(everything(), before);
        }
        EXPECT_THAT(newErrorLines(), IsEmpty());
    }
}

TEST_F(SettingsRequestsTest, RefusedValueChangesNothingAndWritesOneErrorLineWithoutTheValue)
{
    for (const SettingsCase &c : settingsCases()) {
        for (const QStringList &parameters : c.refused) {
            SCOPED_TRACE(std::string(c.name) + " " + c.code.toStdString() + " " + parameters.join('|').toStdString());
            resetWorld();
            // A prepare step has to run before the state is recorded, or its own change would
            // count as one made by the request.
            if (c.prepare)
                c.prepare(*this);
            const QString before = everything();
            run(c.code, parameters);
            EXPECT_EQ(everything(), before);
            const QStringList lines = newErrorLines();
            // Asserted, not just expected, because the checks below read the first line and would
            // go out of range on an empty list.
            ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
            EXPECT_TRUE(lines[0].contains(c.code)) << lines[0].toStdString();
            for (const QString &parameter : parameters) {
                // Short values can stand in the line for other reasons: "01" is already part of
                // the code SET01. From four characters on, finding the value means that it was
                // written to the log.
                if (parameter.size() > 3) {
                    EXPECT_FALSE(lines[0].contains(parameter)) << lines[0].toStdString();
                }
            }
        }
    }
}

// Runs every accepted case with the save of its table made to fail by
// `fault`: memory goes back, and neither the event nor any effect of the
// change (links, mail, logins) follows. `errorLines` is the number of
// error-log lines the failure itself writes.
void expectNoEffectOfAFailedSave(SettingsRequestsTest &test, void (SettingsRequestsTest::*fault)(const QString &),
                                 int errorLines)
{
    // The fault comes in as a pointer to a member function, so the same loop serves both a refused
    // and a skipped save.
    for (const SettingsCase &c : settingsCases()) {
        if (c.accepted.isEmpty() && c.code != "BAC03")
            continue;
        SCOPED_TRACE(std::string(c.name) + " " + c.code.toStdString());
        test.resetWorld();
        // Has to run before the fault is set, because a prepare step writes to the same table the
        // fault blocks.
        if (c.prepare)
            c.prepare(test);
        (test.*fault)(c.table);
        // Recorded with the fault already in place, so the comparison covers the request alone.
        const QString before = test.everything();
        test.run(c.code, acceptedParameters(c, test));
        EXPECT_EQ(test.everything(), before);
        EXPECT_THAT(test.events(), IsEmpty());
        const QStringList lines = test.newErrorLines();
        EXPECT_EQ(lines.size(), errorLines) << lines.join('\n').toStdString();
        // The comparison above shows that memory went back to its old state; this one shows that
        // the state also matches what the table still holds.
        test.expectMemoryAgreesWithTables();
    }
}

TEST_F(SettingsRequestsTest, FailedSaveRestoresTheRecordWritesNoEventAndLeavesLinksMailAndLoginsAlone)
{
    // The refused statement's own error line, nothing else.
    expectNoEffectOfAFailedSave(*this, &SettingsRequestsTest::refuseChangesOf, 1);
}

// A save whose statement runs but touches no row (the row is gone, or a
// trigger skips it) answers false; the server reports no error, so the
// save's own line says that the row did not change.
TEST_F(SettingsRequestsTest, SaveThatTouchesNoRowRestoresTheRecordAndWritesNoEvent)
{
    expectNoEffectOfAFailedSave(*this, &SettingsRequestsTest::skipChangesOf, 1);
}

// Requests whose stored key value ends them before their other values are
// looked at, and the event of a name that was empty.
TEST_F(SettingsRequestsTest, StoredSwitchEndsTheRequestWhateverItsOtherValuesAndAnEmptyNameHasNoRemovalEvent)
{
    // Group 01 is already enabled and has its command password on. The address and passwords given
    // here differ from the stored ones, yet the requests end without a change, an event or an
    // error line.
    for (const auto &[code, parameters] : std::initializer_list<std::pair<QString, QStringList>>{
             {"SET02", {"01", "1", "10.1.2.9", "another-pw"}}, {"SET06", {"01", "1", "another"}}}) {
        SCOPED_TRACE(code.toStdString());
        resetWorld();
        const QString before = everything();
        run(code, parameters);
        EXPECT_EQ(everything(), before);
        EXPECT_THAT(events(), IsEmpty());
        EXPECT_THAT(newErrorLines(), IsEmpty());
    }
    // A free operator slot named for the first time: only the addition.
    resetWorld();
    // USE05 on a named slot writes a removal and an addition. Slot 03 has an empty name after
    // resetWorld, so there is nothing to report as removed.
    run("USE05", {"03", "oper3", "oper3-pw"});
    EXPECT_THAT(events(), ElementsAre(event("User", "Add operator - Operator 03 - oper3")));
}

// ---- the group's link ------------------------------------------------------------

TEST_F(SettingsRequestsTest, ActivationWhileTheStopOfADeactivationIsPendingRestartsTheRunningLink)
{
    // Group 01 runs (disconnected: nothing answers the echo).
    context.toConnectIPDGroup(0);
    // The test needs a link that really runs, since a restart makes sense only for one of those.
    // "0" is the index of group 01.
    ASSERT_THAT(context.supervision().lbx_IPDProcess(), ElementsAre("0"));

    // No timer tick follows this request, so the link keeps running with its stop pending when the
    // activation arrives.
    run("SET01", {"01", "0"});
    ASSERT_TRUE(context.link(0).isStopRequested());
    run("SET02", {"01", "1", "10.1.2.8", "fresh-pw"});

    // The pending stop has to be withdrawn, or the next tick would take down the group that was
    // just activated. The restart request replaces it, so that the link picks up the new address
    // and password.
    EXPECT_FALSE(context.link(0).isStopRequested());
    EXPECT_TRUE(context.link(0).isRestartRequested());
    EXPECT_THAT(newErrorLines(), IsEmpty());
    // At its next tick the link reports the restart: it stops and is
    // connected again with the stored values, so the group keeps running.
    context.link(0).tmr_Main_Timer();
    EXPECT_THAT(context.supervision().lbx_IPDDead(), ::testing::Not(::testing::Contains("0")));
    EXPECT_FALSE(context.link(0).isRestartRequested());
    // The command password switch is "0" with the reset digest: the activation does not bring back
    // the command password that the deactivation removed.
    EXPECT_THAT(flatten(pg.rows(groupRow("01"))),
                ElementsAre("1", "10.1.2.8", digest("fresh-pw"), "0", kResetDigest, "0", "0"));
    EXPECT_THAT(events(), ElementsAre(event("Setup", "Deactivate Master IP group 01"),
                                      event("Setup", "Activate Master IP group 01")));
}

TEST_F(SettingsRequestsTest, ActivationAfterTheStoppedLinkStartsItAgain)
{
    // Unlike the test above, the stop is carried out before the activation comes. The link is then
    // on the dead list, and the activation has to start it.
    context.toConnectIPDGroup(0);
    run("SET01", {"01", "0"});
    context.link(0).tmr_Main_Timer();  // the link reports the stop
    ASSERT_THAT(context.supervision().lbx_IPDDead(), ::testing::Contains("0"));

    run("SET02", {"01", "1", "10.1.2.8", "fresh-pw"});

    // The group is back among the running ones at once, with neither flag set, so no tick is
    // needed to finish the start.
    EXPECT_THAT(context.supervision().lbx_IPDProcess(), ElementsAre("0"));
    EXPECT_FALSE(context.link(0).isStopRequested());
    EXPECT_FALSE(context.link(0).isRestartRequested());
    EXPECT_THAT(newErrorLines(), IsEmpty());
}

// ---- authority -------------------------------------------------------------------

TEST_F(SettingsRequestsTest, OnlyTheAdministratorChangesAccountsAndAnOperatorOnlyItsOwnPassword)
{
    // The parameters are the same ones the case table lists as accepted for "admin", so a refusal
    // here can come from the user alone.
    struct Attempt {
        const char *user;
        QString code;
        QStringList parameters;
        bool carriedOut;
    };
    const Attempt attempts[] = {
        {"oper1", "USE01", {"00", "chief", "chief-pw"}, false},
        {"oper1", "USE02", {"00", "admin-pw2"}, false},
        {"oper1", "USE03", {"02", "1", "oper2", "oper2-pw"}, false},
        {"oper1", "USE04", {"01", "0"}, false},
        {"oper1", "USE05", {"01", "oper1b", "oper1b-pw"}, false},
        {"oper1", "USE06", {"01", "oper1-pw2"}, true},
        {"admin", "USE06", {"01", "oper1-pw2"}, true},
    };
    for (const Attempt &attempt : attempts) {
        SCOPED_TRACE(std::string(attempt.user) + " " + attempt.code.toStdString());
        resetWorld();
        const QString before = everything();
        run(attempt.code, attempt.parameters, QLatin1String(attempt.user));
        if (attempt.carriedOut) {
            // USE06 succeeds for operator 01 on its own slot and for the administrator on that
            // same slot; both write exactly one event.
            EXPECT_EQ(events().size(), 1);
            EXPECT_THAT(newErrorLines(), IsEmpty());
        } else {
            // A refusal for lack of authority leaves the same trace as a refused value: nothing
            // changed and one line in the error log.
            EXPECT_EQ(everything(), before);
            EXPECT_EQ(newErrorLines().size(), 1);
        }
    }
    // Operator 02 may not change operator 01's password.
    resetWorld();
    // resetWorld leaves slot 02 free, so a second operator is entered by hand, with the same
    // columns an enabled account has.
    pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Enable\"='1',\"UserID\"='oper2',\"Password\"=? "
                           "WHERE \"SystemUserID\"='02'"),
            {digest("oper2-pw")});
    // The account was written past the service, so the records are loaded again; otherwise the
    // service would not know "oper2".
    context.database().toGETSystemUser();
    pg.exec(QStringLiteral("INSERT INTO \"tb_SystemUserLoggedin\" VALUES ('ticket-02','02','1','2015/01/30 09:00:00')"));
    // Recorded after the new account and its login are in place, so both count as part of the
    // starting state.
    const QString before = everything();
    run("USE06", {"01", "stolen-pw"}, QStringLiteral("oper2"));
    EXPECT_EQ(everything(), before);
}

TEST_F(SettingsRequestsTest, NoPasswordOrDigestReachesTheErrorLog)
{
    // Covers two ways in which a value could reach the log: statements the database refuses, as
    // for ALA09, the first SET04 and USE02, and parameters refused before any save, as for the
    // second SET04 and SET06. The faults are on different tables, so they can stand side by side
    // without a reset.
    refuseChangesOf("tb_SMTPServer");
    run("ALA09", {"s3cret"});
    refuseChangesOf("tb_IPDGroup");
    run("SET04", {"01", "new dongle"});
    run("SET04", {"01", QStringLiteral("d\u00f6ngle-pw")});
    run("SET06", {"02", "1", kNonLatin1});
    refuseChangesOf("tb_SystemUser");
    run("USE02", {"00", "admin-pw2"});
    const QString log = allErrorLogText();
    // With an empty log the checks below would pass without proving anything.
    ASSERT_FALSE(log.isEmpty());
    // The list holds the new passwords, digests of two of them, and the digests already stored,
    // because a failed statement could show its old row as well as its new values.
    for (const QString &secret : {QStringLiteral("s3cret"), QStringLiteral("new dongle"), QStringLiteral("d\u00f6ngle"),
                                  digest("new dongle"), QStringLiteral("admin-pw2"), digest("admin-pw2"), kNonLatin1,
                                  digest("admin-pw"), digest("dongle-pw"), digest("cmd-pw")})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
}

} // namespace
} // namespace kwx::test
