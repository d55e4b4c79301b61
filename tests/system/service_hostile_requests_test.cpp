// Hostile request rows against the running kwx02 binary: forged users, a
// session of a disabled account, SQL-looking texts, an Input of the column's
// full width, separators in odd places, paths leaving their folder, a row
// replayed after it was taken, two rows racing for one pending value,
// request ids of every length, control characters in every column and
// counts the ageing never writes. Each changes nothing but its own row and
// writes one error-log line per sub-request or piece of text it refuses,
// and the intake goes on with the next request. A request whose id is too
// long for one of its sub-requests runs none of them; past that check the
// sub-requests run one by one, and a refused one does not stop the others.
#include "system/SystemWorld.h"
#include "system/WebRequests.h"

#include "support/QtPrinters.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kwx::test {
namespace {

const QByteArray kAdminPassword = "web-pass-1";
const QByteArray kDevicePassword = "1234";
const QChar US(31);
const QChar RS(30);
const QChar GS(29);

QString sub(const QString &code, const QStringList &parameters)
{
    return webSubRequest(code, parameters);
}

class ServiceHostileRequestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(world.setupError(), QString());
        setAdministratorPassword(world, kAdminPassword);
    }

    void request(const QString &id, const QString &input, const QString &user = QStringLiteral("admin"))
    {
        insertWebRequest(world, id, input, user);
    }
    QString requestRow(const QString &id)
    {
        return world.database().value(QStringLiteral("SELECT \"Status\"||'|'||\"Input\"||'|'||\"Output\" FROM \"tb_Request\" "
                                                     "WHERE \"RequestID\"=?"),
                                      {id});
    }
    bool loginAdmin()
    {
        return loginAdministrator(world, QStringLiteral("L1"), QStringLiteral("ticket-A"),
                                  SystemWorld::passwordDigest(kAdminPassword));
    }
    // Once every new row is taken, a plain request (Z1: AutoRefresh 20)
    // inserted after them is carried out: the intake went on past them.
    void expectPlainRequestCarriedOutAfterThem()
    {
        ASSERT_TRUE(world.waitFor([&] {
            return world.database().value(QStringLiteral("SELECT count(*) FROM \"tb_Request\" WHERE \"Status\"='1'")) == "0";
        }, 30000));
        request(QStringLiteral("Z1"), sub("GEN01", {"20"}));
        ASSERT_TRUE(world.waitFor([&] {
            return world.database().value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemSetup\" WHERE \"Idx\"='AutoRefresh'")) == "20";
        }, 60000)) << world.errorLogText().toStdString();
    }
    // Every row a request could change, as text.
    QString settingsAndState()
    {
        QStringList parts;
        for (const char *table : {"tb_SystemUser", "tb_SystemUserLoggedin", "tb_IPDGroup", "tb_IPDongle", "tb_SMTPServer",
                                  "tb_SMTPRecipient", "tb_BackupSetting", "tb_SystemSetup", "tb_Process",
                                  "tb_FanUnit", "tb_Fan", "tb_Sensor"})
            for (const QStringList &row : world.database().rows(
                     QStringLiteral("SELECT * FROM \"%1\" ORDER BY 1").arg(QLatin1String(table))))
                parts << QLatin1String(table) + QLatin1Char(':') + row.join(QLatin1Char(','));
        return parts.join(QLatin1Char('\n'));
    }
    // Every file below `folder`.
    QStringList files(const QString &folder)
    {
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        found.sort();
        return found;
    }
    QList<QByteArray> received(DongleSimulator &dongle, int level, char code)
    {
        QList<QByteArray> frames;
        const QByteArray head = QByteArray::fromHex("064641") + QByteArray::number(level).rightJustified(2, '0') + code;
        for (const QByteArray &frame : dongle.framesOf(DongleSimulator::Channel::Tcp, DongleSimulator::Direction::Received))
            if (frame.startsWith(head))
                frames << frame;
        return frames;
    }

    SystemWorld world;
};

TEST_F(ServiceHostileRequestsTest, EachHostileRowChangesOnlyItselfWritesOneLineAndTheIntakeGoesOn)
{
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(loginAdmin());
    // An operator whose account was disabled while its login stayed confirmed.
    world.database().exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Enable\"='0',\"UserID\"='oper1',\"Password\"=? "
                                         "WHERE \"SystemUserID\"='01'"),
                          {SystemWorld::passwordDigest("oper1-pw")});
    world.insertRow(QStringLiteral("tb_SystemUserLoggedin"),
                    {{QStringLiteral("Passport"), QStringLiteral("ticket-O")}, {QStringLiteral("SystemUserID"), QStringLiteral("01")},
                     {QStringLiteral("Status"), QStringLiteral("1")},
                     {QStringLiteral("LastDateModified"), QStringLiteral("2015/01/30 09:00:00")}});
    const QString refreshBefore =
        world.database().value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemSetup\" WHERE \"Idx\"='AutoRefresh'"));
    ASSERT_NE(refreshBefore, QStringLiteral("20"));
    const QString before = settingsAndState();
    const QStringList filesBefore = files(world.webRoot());

    const QString longText = QString(5000, QLatin1Char('A'));
    QString fullWidth = sub(QStringLiteral("FDT01"), {QStringLiteral("1"), QStringLiteral("1"), QString()});
    fullWidth.insert(fullWidth.size() - 1, longText.left(5000 - fullWidth.size()));
    ASSERT_EQ(fullWidth.size(), 5000);

    struct Hostile {
        const char *id;
        QString input;
        QString user;
        int lines;  // error-log lines it writes
    };
    const QString admin = QStringLiteral("admin");
    const QList<Hostile> hostile{
        {"H01", sub("GEN03", {"1"}), QStringLiteral("ghost"), 1},
        {"H02", sub("GEN03", {"1"}), QStringLiteral("admin' OR '1'='1"), 1},
        {"H03", sub("GEN03", {"1"}), QStringLiteral("oper1"), 1},
        {"H04", sub("USE02", {"00", "taken-over"}), QStringLiteral("oper1"), 1},
        {"H05", sub("ALA03", {"10.0.0.1'); DROP TABLE \"tb_Request\"; --"}), admin, 1},
        {"H06", sub("SET03", {"01; DROP", "10.0.0.9"}), admin, 1},
        {"H07", sub("FDT09", {"01; DROP TABLE \"tb_FanUnit\"", "1"}), admin, 1},
        {"H08", fullWidth, admin, 1},
        {"H09", QStringLiteral("0000GE") + US + QStringLiteral("N03") + US + QStringLiteral("-") + US + QStringLiteral("1") + RS,
         admin, 1},
        {"H10", QStringLiteral("0000GEN03") + US + QStringLiteral("-") + US + QStringLiteral("1") + GS + RS, admin, 1},
        {"H11", QStringLiteral("0000GE") + RS + QStringLiteral("N03") + US + QStringLiteral("-") + US + QStringLiteral("1") + RS,
         admin, 2},
        {"H12", sub("BAC03", {world.home() + QStringLiteral("/../")}), admin, 1},
        {"H13", sub("BAC03", {world.home() + QStringLiteral("/www/../")}), admin, 1},
        {"H14", sub("REP03", {"../01", "-", "-", "2015", "01"}), admin, 1},
        {"H15", sub("REP01", {"01", "01/../..", "-", "2015", "01"}), admin, 1},
        {"H16", sub("REP02", {"01", "01", "01", "../2015", "01"}), admin, 1},
        {"H17", sub("USE03", {"02", "1", "admin", "other-pw"}), admin, 1},
    };
    for (const Hostile &h : hostile)
        request(QLatin1String(h.id), h.input, h.user);
    // The intake goes on: a plain request taken after them is carried out
    // after them.
    ASSERT_NO_FATAL_FAILURE(expectPlainRequestCarriedOutAfterThem());
    ASSERT_TRUE(world.isServiceRunning());

    // The value is saved before its event is written.
    const auto events = [&] {
        return world.database().rows(QStringLiteral("SELECT \"Event\",\"Description\" FROM \"tb_SystemEvent\" ORDER BY ctid"));
    };
    EXPECT_TRUE(world.waitFor([&] { return !events().isEmpty(); }));
    QString after = settingsAndState();
    ASSERT_TRUE(after.contains(QStringLiteral("tb_SystemSetup:AutoRefresh,20\n")));
    after.replace(QStringLiteral("tb_SystemSetup:AutoRefresh,20\n"), QStringLiteral("tb_SystemSetup:AutoRefresh,") + refreshBefore + QLatin1Char('\n'));
    EXPECT_EQ(after, before);
    EXPECT_EQ(events(), (QList<QStringList>{{"General", "[ admin ] : Change refresh mode time rate"}}));
    EXPECT_EQ(files(world.webRoot()), filesBefore);

    const QString log = world.errorLogText();
    for (const Hostile &h : hostile) {
        EXPECT_EQ(requestRow(QLatin1String(h.id)), QStringLiteral("0||-")) << h.id;
        EXPECT_EQ(log.count(QStringLiteral("request ") + QLatin1String(h.id)), h.lines)
            << h.id << "\n" << log.toStdString();
    }
    int expectedLines = 0;
    for (const Hostile &h : hostile)
        expectedLines += h.lines;
    EXPECT_EQ(log.count(QLatin1Char('\n')), expectedLines) << log.toStdString();
    for (const QString &secret : world.secrets())
        EXPECT_FALSE(log.contains(secret, Qt::CaseInsensitive));
}

TEST_F(ServiceHostileRequestsTest, ARowReplayedAfterItWasTakenRunsNothingAndTwoRowsRacingForOnePendingValueSendOneCommand)
{
    DongleSimulator &dongle = world.addDongle(0);
    dongle.identity().password = kDevicePassword;
    // Every slot answers, so the search goes out without waits.
    dongle.addUnits(16);
    world.setGroup(0, world.groupAddress(0), kDevicePassword);
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(loginAdmin());
    request(QStringLiteral("S1"), sub("0x004", {"1"}));
    ASSERT_TRUE(world.waitFor([&] {
        return world.database().value(QStringLiteral("SELECT \"SearchStatus\" FROM \"tb_FanUnit\" WHERE \"FanUnitID\"='0101'")) == "0";
    }, 30000));
    ASSERT_TRUE(world.waitFor([&] { return world.rowCount(QStringLiteral("tb_Process")) == 0; }, 30000));

    // Two rows asking the same unit for the same CFM level, taken by one
    // fetch: the second finds the first one's pending value (or, once
    // confirmed, the value itself) and is refused without a line.
    const QString cfm = sub("FDT03", {"1", "1", "3"});
    request(QStringLiteral("C1"), cfm);
    request(QStringLiteral("C2"), cfm);
    ASSERT_TRUE(world.waitFor([&] { return requestRow(QStringLiteral("C2")) == "0||-"; }));
    // A request after them has run once the rows before it have; a command
    // queued by any of them keeps its marker until the dongle answered it.
    request(QStringLiteral("Z1"), sub("GEN01", {"20"}));
    ASSERT_TRUE(world.waitFor([&] {
        return world.database().value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemSetup\" WHERE \"Idx\"='AutoRefresh'")) == "20"
               && world.rowCount(QStringLiteral("tb_Process")) == 0
               && world.database().value(QStringLiteral("SELECT \"CFM\" FROM \"tb_FanUnit\" WHERE \"FanUnitID\"='0101'")) == "3";
    }, 30000)) << world.errorLogText().toStdString();

    // A row handed back to the intake as if new after it was taken: its
    // Input went when it was taken, so it runs nothing. (Taking a unit out
    // of maintenance writes its event each time it runs.)
    const QString removed = QStringLiteral("[ admin ] : Remove unit from maintenance - Fan unit level 01");
    const auto maintenanceEvents = [&] {
        return world.database().value(QStringLiteral("SELECT count(*) FROM \"tb_EventIPDGroup01\" WHERE \"Description\"=?"),
                                      {removed});
    };
    request(QStringLiteral("M1"), sub("FDT08", {"1", "1", "0"}));
    ASSERT_TRUE(world.waitFor([&] { return maintenanceEvents() == "1"; }));
    world.database().exec(QStringLiteral("UPDATE \"tb_Request\" SET \"Status\"='1' WHERE \"RequestID\"='M1'"));
    // Taken again; what is taken after it runs after it.
    ASSERT_TRUE(world.waitFor([&] { return requestRow(QStringLiteral("M1")) == "0||-"; }));
    request(QStringLiteral("Z2"), sub("GEN01", {"30"}));
    ASSERT_TRUE(world.waitFor([&] {
        return world.database().value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemSetup\" WHERE \"Idx\"='AutoRefresh'")) == "30";
    }));
    EXPECT_EQ(maintenanceEvents(), QStringLiteral("1"));
    EXPECT_EQ(requestRow(QStringLiteral("M1")), QStringLiteral("0||-"));
    EXPECT_EQ(requestRow(QStringLiteral("C1")), QStringLiteral("0||-"));
    EXPECT_EQ(received(dongle, 0, '\x03').size(), 1);
    const QList<QStringList> events = world.database().rows(
        QStringLiteral("SELECT \"Description\" FROM \"tb_EventIPDGroup01\" WHERE \"Description\" LIKE '%CFM%'"));
    EXPECT_EQ(events, (QList<QStringList>{{"[ admin ] : Change unit CFM to max. - Fan unit level 01"}}));
    EXPECT_EQ(world.errorLogText(), QString());
}

// Request ids of every length the request column holds, in rows written as
// the web interface writes them: a request whose id leaves room for every
// marker id of its commands is carried out in full, any other is refused as
// a whole with one line that names it. Longer ids never reach the table.
TEST_F(ServiceHostileRequestsTest, ARequestIsCarriedOutWholeOrRefusedWholeWhateverTheLengthOfItsId)
{
    DongleSimulator &dongle = world.addDongle(0);
    dongle.identity().password = kDevicePassword;
    // Every slot answers, so the search goes out without waits. Unit 0101
    // has two fans, at device positions 0 and 2 (a fan switch takes seconds).
    dongle.addUnits(16);
    dongle.unit(0)->fanMask = 0x0005;
    dongle.unit(0)->layout = "2FANS";
    world.setGroup(0, world.groupAddress(0), kDevicePassword);
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(loginAdmin());
    request(QStringLiteral("S1"), sub("0x004", {"1"}));
    ASSERT_TRUE(world.waitFor([&] {
        return world.database().value(QStringLiteral("SELECT \"SearchStatus\" FROM \"tb_FanUnit\" WHERE \"FanUnitID\"='0101'")) == "0"
               && world.database().value(QStringLiteral("SELECT count(*) FROM \"tb_Fan\" WHERE \"FanUnitID\"='0101'")) == "2"
               && world.rowCount(QStringLiteral("tb_Process")) == 0;
    }, 30000)) << world.errorLogText().toStdString();

    for (int length = 26; length <= 40; ++length)
        EXPECT_EQ(world.database().execQuietly(QStringLiteral("INSERT INTO \"tb_Request\" VALUES (?,'','-','1','0','admin',"
                                                              "'2015/01/30 09:00:00')"),
                                               {QString(length, QLatin1Char('L'))}),
                  -1)
            << length;

    const auto id = [](const char *head, int length) {
        return QString::fromLatin1(head).leftJustified(length, QLatin1Char('x'), true);
    };
    struct Row {
        QString id;
        QString input;
        bool carriedOut;
    };
    const QList<Row> rows{
        {id("A", 1), sub("FDT04", {"1", "1", "0"}), true},
        {id("A15-", 15), sub("FDT05", {"1", "1", "1"}), true},
        {id("A16-", 16), sub("FDT01", {"1", "1", "Rack 16"}), true},
        {id("B16-", 16), sub("FDT04", {"1", "1", "0"}), false},  // no room for the fan digit
        {id("B17-", 17), sub("FDT02", {"1", "1", "Row 17"}), false},
        {id("B20-", 20), sub("FDT04", {"1", "1", "0"}), false},
        {id("B21-", 21), sub("0x004", {"1"}), false},
        {id("B22-", 22), sub("FDT01", {"1", "1", "Rack 22"}), false},
        {id("B25-", 25), sub("FDT05", {"1", "1", "1"}), false},
        {id("C25-", 25), sub("GEN01", {"30"}) + sub("FDT03", {"1", "1", "3"}), false},
        // Fits the CFM change, not the all-fans request after it: neither runs.
        {id("D16-", 16), sub("FDT03", {"1", "1", "3"}) + sub("FDT04", {"1", "1", "0"}), false},
    };
    for (const Row &row : rows)
        request(row.id, row.input);
    ASSERT_TRUE(world.waitFor([&] {
        return world.database().value(QStringLiteral("SELECT count(*) FROM \"tb_Request\" WHERE \"Status\"='1'")) == "0";
    }, 30000));
    // Taken after them, carried out after them.
    request(QStringLiteral("Z1"), sub("GEN01", {"20"}));
    // Both fans of unit 0101 switched off, then on, each by its own command,
    // and its name set; the commands answered and their markers gone.
    ASSERT_TRUE(world.waitFor([&] {
        return world.database().value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemSetup\" WHERE \"Idx\"='AutoRefresh'")) == "20"
               && received(dongle, 0, '\x12').size() == 4 && received(dongle, 0, '\x05').size() == 1
               && world.rowCount(QStringLiteral("tb_Process")) == 0;
    }, 60000)) << received(dongle, 0, '\x12').size() << "\n" << world.errorLogText().toStdString();

    // Positions 0 and 2 off and on: sub-level, switch, "003".
    QList<QByteArray> fanSwitches;
    for (const QByteArray &frame : received(dongle, 0, '\x12'))
        fanSwitches << frame.mid(6, 6);
    std::sort(fanSwitches.begin(), fanSwitches.end());
    EXPECT_EQ(fanSwitches, (QList<QByteArray>{"000003", "001003", "020003", "021003"}));
    EXPECT_EQ(received(dongle, 0, '\x05').size(), 1);
    EXPECT_THAT(received(dongle, 0, '\x04'), ::testing::IsEmpty());  // location
    EXPECT_THAT(received(dongle, 0, '\x03'), ::testing::IsEmpty());  // CFM
    const QString log = world.errorLogText();
    int refused = 0;
    for (const Row &row : rows) {
        EXPECT_EQ(log.count(QStringLiteral("request ") + row.id + QLatin1Char(':'))
                      + log.count(QStringLiteral("request ") + row.id + QLatin1Char(' ')),
                  row.carriedOut ? 0 : 1)
            << row.id.toStdString() << "\n" << log.toStdString();
        refused += row.carriedOut ? 0 : 1;
    }
    EXPECT_EQ(log.count(QLatin1Char('\n')), refused) << log.toStdString();
}

// Control characters in every column of rows written straight into the
// request table, and counts the ageing cannot count. A separator in the id
// or the user would shift the fields of the joined request (here the user
// column holds a sub-request and the id names another request's row): such
// a row is taken and emptied, runs nothing and touches no other row but its
// own marker. Rows with a Timeout that is no whole number or a Status the
// service cannot have written are deleted by the first ageing pass; a
// negative first Timeout is counted up like any other and the row keeps its
// answer. Each refused row writes one line that names it exactly as stored;
// control characters in the columns the service does not read change
// nothing.
TEST_F(ServiceHostileRequestsTest, ControlCharactersInEveryColumnAndForeignCountsChangeOnlyTheirRowWithOneLineEach)
{
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(loginAdmin());
    // Another request's row, already taken and answered, and its marker.
    world.insertRow(QStringLiteral("tb_Request"),
                    {{QStringLiteral("RequestID"), QStringLiteral("X")}, {QStringLiteral("Input"), QString("")},
                     {QStringLiteral("Output"), QStringLiteral("answer")}, {QStringLiteral("Status"), QStringLiteral("0")},
                     {QStringLiteral("Timeout"), QStringLiteral("0")}, {QStringLiteral("UserID"), QStringLiteral("admin")},
                     {QStringLiteral("LastDateModified"), QStringLiteral("2015/01/30 09:00:00")}});
    world.insertRow(QStringLiteral("tb_Process"), {{QStringLiteral("Idx"), QStringLiteral("X")}, {QStringLiteral("Value"), QStringLiteral("01")}});
    const QString refreshBefore =
        world.database().value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemSetup\" WHERE \"Idx\"='AutoRefresh'"));
    const QString before = settingsAndState();

    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    const QString inUser = QStringLiteral("0000GEN01") + US + QStringLiteral("-") + US + QStringLiteral("30") + RS;
    ASSERT_LE(inUser.size(), 16);
    struct Row {
        QString id;
        QString input;
        QString user;
        QString status;
        QString timeout;
        QString output;
        QString modified;
        const char *named;  // how its one line names it; nullptr: carried out without a line
    };
    const QString admin = QStringLiteral("admin");
    const QString one = QStringLiteral("1");
    const QString zero = QStringLiteral("0");
    const QString dash = QStringLiteral("-");
    const QString empty("");
    const QString refresh = sub("GEN01", {"30"});
    const QList<Row> rows{
        {QStringLiteral("X") + GS + admin, empty, inUser, one, zero, dash, now, "request X\\x1dadmin: RequestID"},
        {QStringLiteral("R") + QChar(1), refresh, admin, one, zero, dash, now, "request R\\x01: RequestID"},
        {QString(RS) + QStringLiteral("R"), refresh, admin, one, zero, dash, now, "request \\x1eR: RequestID"},
        {QStringLiteral("R") + QChar(127), refresh, admin, one, zero, dash, now, "request R\\x7f: RequestID"},
        {QStringLiteral("U1"), refresh, QStringLiteral("adm") + RS + QStringLiteral("in"), one, zero, dash, now, "request U1: UserID"},
        {QStringLiteral("U2"), refresh, admin + QChar(9), one, zero, dash, now, "request U2: UserID"},
        {QStringLiteral("U3"), refresh, QStringLiteral("adm\u00efn"), one, zero, dash, now, "request U3: UserID"},
        {QStringLiteral("I1"), sub("GEN01", {QStringLiteral("3") + QChar(1) + QStringLiteral("0")}), admin, one, zero, dash, now,
         "request I1 GEN01: "},
        {QStringLiteral("T1"), empty, admin, one, empty, dash, now, "request T1: Timeout \"\""},
        {QStringLiteral("T2"), empty, admin, one, QStringLiteral("abc"), dash, now, "request T2: Timeout \"abc\""},
        {QStringLiteral("T3"), empty, admin, one, QStringLiteral("%1"), dash, now, "request T3: Timeout \"%1\" is not a whole number"},
        {QStringLiteral("T4"), empty, admin, one, QString(US), dash, now, "request T4: Timeout \"\\x1f\""},
        {QStringLiteral("S1"), refresh, admin, QString(RS), zero, dash, now, "request S1: Status \"\\x1e\""},
        {QStringLiteral("S2"), refresh, admin, QStringLiteral("2"), zero, dash, now, "request S2: Status \"2\""},
        {QStringLiteral("O1"), empty, admin, one, zero, QString(GS) + RS + US, now, nullptr},
        // A negative first Timeout keeps a taken row, and its answer, longer.
        {QStringLiteral("K1"), empty, admin, one, QStringLiteral("-5"), QStringLiteral("answer"), now, nullptr},
        {QStringLiteral("D1"), empty, admin, one, zero, dash, now.left(18) + RS, nullptr},
    };
    for (const Row &row : rows)
        world.insertRow(QStringLiteral("tb_Request"),
                        {{QStringLiteral("RequestID"), row.id}, {QStringLiteral("Input"), row.input},
                         {QStringLiteral("Output"), row.output}, {QStringLiteral("Status"), row.status},
                         {QStringLiteral("Timeout"), row.timeout}, {QStringLiteral("UserID"), row.user},
                         {QStringLiteral("LastDateModified"), row.modified}});
    ASSERT_EQ(world.rowCount(QStringLiteral("tb_Request")), rows.size() + 2);  // with X and the login's row
    // The markers named by the bare ids of the rows refused at intake go
    // with them, as that of every request the intake is done with.
    for (const Row &row : rows)
        if (row.named && QLatin1String(row.named).endsWith(QLatin1String("ID")))
            world.insertRow(QStringLiteral("tb_Process"), {{QStringLiteral("Idx"), row.id}, {QStringLiteral("Value"), QStringLiteral("01")}});

    // Every new row taken; the request after them carried out after them.
    ASSERT_NO_FATAL_FAILURE(expectPlainRequestCarriedOutAfterThem());
    // The first ageing pass comes a minute after the start. It visits the
    // rows one by one, Z1 among them: it is over once every row left has
    // been counted.
    ASSERT_TRUE(world.waitFor([&] {
        return world.database().value(QStringLiteral("SELECT \"Timeout\" FROM \"tb_Request\" WHERE \"RequestID\"='Z1'")) == "1"
               && world.database().value(QStringLiteral("SELECT count(*) FROM \"tb_Request\" "
                                                        "WHERE \"Timeout\" NOT IN ('1','-4')")) == "0";
    }, 120000)) << world.errorLogText().toStdString();

    QString after = settingsAndState();
    after.replace(QStringLiteral("tb_SystemSetup:AutoRefresh,20\n"), QStringLiteral("tb_SystemSetup:AutoRefresh,") + refreshBefore + QLatin1Char('\n'));
    EXPECT_EQ(after, before);
    EXPECT_EQ(world.database().rows(QStringLiteral("SELECT \"Event\",\"Description\" FROM \"tb_SystemEvent\" ORDER BY ctid")),
              (QList<QStringList>{{"General", "[ admin ] : Change refresh mode time rate"}}));
    EXPECT_EQ(world.database().rows(QStringLiteral("SELECT \"Input\",\"Output\",\"Status\",\"Timeout\" FROM \"tb_Request\" "
                                                   "WHERE \"RequestID\"='X'")),
              (QList<QStringList>{{"", "answer", "0", "1"}}));
    for (const Row &row : rows) {
        const bool aged = (row.timeout == zero || row.timeout == QLatin1String("-5")) && row.status == one;
        const QString count = row.timeout == zero ? QStringLiteral("1") : QStringLiteral("-4");
        EXPECT_EQ(world.database().value(QStringLiteral("SELECT \"Status\"||'|'||\"Input\"||'|'||\"Timeout\" FROM \"tb_Request\" "
                                                        "WHERE \"RequestID\"=?"),
                                         {row.id}),
                  aged ? QStringLiteral("0||") + count : QString())
            << (row.named ? row.named : "carried out");
    }
    EXPECT_EQ(world.database().value(QStringLiteral("SELECT \"Output\" FROM \"tb_Request\" WHERE \"RequestID\"='K1'")),
              QStringLiteral("answer"));

    const QString log = world.errorLogText();
    int expectedLines = 0;
    for (const Row &row : rows) {
        if (!row.named)
            continue;
        ++expectedLines;
        EXPECT_EQ(log.count(QLatin1String(row.named)), 1) << row.named << "\n" << log.toStdString();
    }
    EXPECT_EQ(log.count(QLatin1Char('\n')), expectedLines) << log.toStdString();
    for (const QChar character : log)
        EXPECT_TRUE(character == QLatin1Char('\r') || character == QLatin1Char('\n')
                    || (character.unicode() >= 32 && character.unicode() <= 126))
            << int(character.unicode());
}

} // namespace
} // namespace kwx::test
