// The reply handling of the service core on real links' queues, the test
// cluster's database, the mail queue and a fake clock. Replies are the
// frames of a simulated fan unit in hex notation, with every byte and bit
// the handling does not read set, to show they are not read.

#include "common/ErrorLog.h"
#include "common/HexNotation.h"
#include "common/Records.h"
#include "common/TextHelpers.h"
#include "context/ServiceContext.h"
#include "service/AlarmDecisions.h"
#include "service/GroupSummary.h"
#include "service/ReplyHandling.h"
#include "platform/Random.h"
#include "service/SupervisionFixture.h"
#include "support/QtPrinters.h"
#include "support/SimulatedFanUnit.h"
#include "device/M_FAN_Cmd.h"

#include <gtest/gtest.h>

#include <functional>

namespace kwx {
// Failures show the actions by name (found by argument-dependent lookup).
inline void PrintTo(const AlarmAction &action, std::ostream *out)
{
    // The kind's numeric value is the index here, so the names have to stand in the order of the
    // enumerators. A kind added to AlarmAction needs a name at the same place, or a failure
    // message would read past the end of the array.
    static const char *const kinds[] = {"event", "mail", "re-arm"};
    *out << kinds[int(action.kind)] << ' ' << action.code.toStdString();
}
} // namespace kwx

namespace kwx::test {
namespace {

// Queue entries are split at this character. A profile entry has five fields: request id, user,
// command, special value and event number. The tests therefore take index 2 for the command and
// index 3 for the special value.
const QChar kSeparator(30);

// The context a service gives its reply handling, made of the fixture's parts.
class FixtureContext : public ServiceContext {
public:
    // Only references are kept, so the fixture that owns the parts has to outlive this context.
    // The tests then see every effect of the handling in the same queues, tables and supervision
    // object they set up.
    FixtureContext(U_Database &database, U_Mail &mail, GroupSupervision &supervision, GroupSupervision::Links &links,
                   YieldDepth &yields)
        : database_(database), mail_(mail), supervision_(supervision), links_(links), yields_(yields)
    {
    }
    U_Database &database() override { return database_; }
    U_Mail &mail() override { return mail_; }
    U_IPD &link(int g) override { return *links_.at(size_t(g)); }
    void toConnectIPDGroup(int g) override { supervision_.toConnectIPDGroup(g); }
    void toClearFanUnitSlot(int g, int u) override { supervision_.toClearFanUnitSlot(g, u); }
    void toDELFanUnitRecords(int g, int u) override { supervision_.toDELFanUnitRecords(g, u); }
    void toSETProcess(const QString &id, int g) override { supervision_.toSETProcess(id, g); }
    void refreshGroupSummary(int g) override { storeGroupSummary(database_, g); }
    YieldDepth &yieldDepth() override { return yields_; }

private:
    U_Database &database_;
    U_Mail &mail_;
    GroupSupervision &supervision_;
    GroupSupervision::Links &links_;
    YieldDepth &yields_;
};

// Bytes of the status reply that are not read, with the bits of each that
// are not read: everything outside the unit index, clock, reading,
// threshold, the two state bytes, the connection and fan-state bytes and
// the manufacturing code; in the state bytes all but the named bits.
const QList<QPair<int, quint8>> kUnreadStatusBits = {
    {6, 0xFF},  {21, 0xFF}, {22, 0xFF}, {27, 0xFF}, {28, 0xFF}, {29, 0xFF}, {34, 0xFF}, {35, 0xFF},
    {36, 0xFF}, {37, 0xFF}, {38, 0xFF}, {39, 0xFD}, {40, 0x63}, {41, 0xFF}, {42, 0xFF}, {43, 0xFE},
    {45, 0xFF}, {46, 0xFF}, {47, 0xFF}, {48, 0xFF}, {49, 0xFF}, {50, 0xF0}, {55, 0xFF}, {56, 0xFF},
    {57, 0xFF}};

// Gives each test one simulated unit in group 0 and a reply handler bound to the fixture's parts.
// Tests call the handler directly with a reply or with "-" for silence, then look at the rows, the
// records in memory, the queues, the events and the mails.
class ReplyHandlingTest : public SupervisionTest {
protected:
    // Slots count from 0 on the wire and in the records, levels count from 1 in the database. Slot
    // 3 is thus sent as "03" but stored as level "04", and with group "01" its unit id is "0104".
    static constexpr int kUnit = 3;
    const QString kLevel = QStringLiteral("03");

    void SetUp() override
    {
        // The base set-up has to run first, since the lines below already use the database
        // connection and the group records it prepares.
        SupervisionTest::SetUp();
        for (const char *table : {"tb_EventIPDGroup01"})
            pg.exec(QStringLiteral("DELETE FROM \"%1\"").arg(QLatin1String(table)));
        // Stored ids begin with this group id: unit "0104" is group "01" and level "04". The
        // queries of this fixture have that prefix written into them, so another value here would
        // make them find no row.
        g_IPDongle(0).GroupID = QStringLiteral("01");
        toInitLayouts();
        errorLogLines();
    }

    // The unit's answer to a command frame with code byte `code`.
    QByteArray answer(quint8 code, const QByteArray &body = {}) { return unit.answer(code, body, "03"); }

    // Each byte becomes four characters, such as "<41>", so byte n of a frame starts at character
    // 4 * n of the text. One test relies on this to overwrite the unit index in place.
    static QString notation(const QByteArray &bytes) { return toConvertByte2CmdStr(bytes); }

    QString statusReply(bool stuffed = true)
    {
        QByteArray bytes = answer(0x25);
        // The masks are OR-ed in, so the bits that are read keep the simulated unit's values. For
        // byte 40 the mask 0x63 sets bits 0, 1, 5 and 6 and leaves bits 2, 3, 4 and 7, which carry
        // the CFM level, the sensor switch and the temperature alarm.
        if (stuffed)
            for (const auto &[byte, bits] : kUnreadStatusBits)
                bytes[byte] = char(quint8(bytes[byte]) | bits);
        return notation(bytes);
    }

    QString replyTo(quint8 code)
    {
        QByteArray bytes = answer(code);
        // This byte comes before the data of the reply and is not read, so it is filled in for
        // every kind of reply.
        bytes[6] = char(0xFF);
        // In the layout reply only the low nibbles of bytes 12 to 16 carry fan positions, four to
        // a byte. The high nibbles are set to show that a handler taking whole bytes would get a
        // wrong mask.
        if (code == 0x2A)
            for (int byte = 12; byte <= 16; ++byte)
                bytes[byte] = char(quint8(bytes[byte]) | 0xF0);
        return notation(bytes);
    }

    void deliver(const QString &cmdId, const QString &data, const QString &special = QStringLiteral("0"),
                 const QString &requestId = QStringLiteral("-"), const QString &user = QStringLiteral("-"),
                 const QString &eventNumber = QStringLiteral("-"), const QString &subLevel = QStringLiteral("--"),
                 const QString &content = QStringLiteral("-"))
    {
        // The order here differs from that of deliver(): the values the tests vary most come first
        // there. The group is fixed at 0 and the unit at kLevel, so tests of another group or unit
        // have to call the handler themselves.
        replies.EventToReturnDeviceData(0, requestId, user, cmdId, kLevel, subLevel, content, data, special,
                                        eventNumber);
    }
    // Data of "-" is how the handler is told that a command got no answer. The command matters
    // too: a status poll that fails is timed for a confirmed unit, while a failed read removes a
    // unit that was never confirmed.
    void fail(const QString &cmdId = QStringLiteral("0x25F")) { deliver(cmdId, QStringLiteral("-")); }

    // A first status query, the five reads, then the poll that completes
    // the search.
    void search()
    {
        // The first status creates the unit and sensor rows but no fans, because the fan mask is
        // still unknown. The layout reply sets the mask, and only the status after it can store
        // the fans and turn the unit status from "-" to "1". Putting the last status before the
        // layout would leave the unit without its fans.
        deliver(QStringLiteral("0x25F"), statusReply(), QStringLiteral("1"));
        deliver(QStringLiteral("0x22F"), replyTo(0x22), QStringLiteral("-"));
        deliver(QStringLiteral("0x24F"), replyTo(0x24), QStringLiteral("-"));
        deliver(QStringLiteral("0x28F"), replyTo(0x28), QStringLiteral("-"));
        deliver(QStringLiteral("0x29F"), replyTo(0x29), QStringLiteral("-"));
        // The layout is the one read whose reply carries another code than its command: 0x31 is
        // asked and 0x2A comes back.
        deliver(QStringLiteral("0x31F"), replyTo(0x2A), QStringLiteral("-"));
        deliver(QStringLiteral("0x25F"), statusReply());
    }

    QStringList row(const QString &table, const QString &key, const QString &id, const QStringList &columns)
    {
        // PostgreSQL folds unquoted names to lower case, so the mixed-case column names must be
        // quoted or the query would fail.
        QStringList quoted;
        for (const QString &column : columns)
            quoted << QLatin1Char('"') + column + QLatin1Char('"');
        const auto rows = pg.rows(QStringLiteral("SELECT %1 FROM \"%2\" WHERE \"%3\" = ?")
                                      .arg(quoted.join(QLatin1Char(',')), table, key),
                                  {id});
        // An empty list means that no row has this id. Tests use that to check that a unit or a
        // fan was deleted or never stored.
        return rows.isEmpty() ? QStringList() : rows.first();
    }
    QStringList unitRow(const QStringList &columns) { return row(QStringLiteral("tb_FanUnit"), QStringLiteral("FanUnitID"), QStringLiteral("0104"), columns); }
    // A fan id is the unit id followed by the fan's level, so level "03" of this unit is "010403".
    // The level counts the stored fans and is not the position on the unit.
    QStringList fanRow(const QString &level, const QStringList &columns) { return row(QStringLiteral("tb_Fan"), QStringLiteral("FanID"), QStringLiteral("0104") + level, columns); }
    QStringList sensorRow(const QStringList &columns) { return row(QStringLiteral("tb_Sensor"), QStringLiteral("SensorID"), QStringLiteral("010401"), columns); }

    // Descriptions of the group's device events, oldest first.
    QStringList events()
    {
        // Several events can carry the same second because the fake clock stands still between
        // calls, so Idx decides the order among them.
        QStringList texts;
        for (const QStringList &r : pg.rows(QStringLiteral("SELECT \"Description\" FROM \"tb_EventIPDGroup01\" "
                                                           "ORDER BY \"Date\", \"Time\", \"Idx\"")))
            texts << r.first();
        return texts;
    }
    QStringList mailTitles()
    {
        QStringList titles;
        for (const QStringList &r : pg.rows(QStringLiteral("SELECT \"Idx\" FROM \"tb_SMTPList\" ORDER BY \"Idx\"")))
            titles << r.first();
        return titles;
    }
    int markers(const QString &like)
    {
        // The argument is a LIKE pattern: "%" counts all the markers, and a whole request id
        // counts just its own.
        return pg.value(QStringLiteral("SELECT count(*) FROM \"tb_Process\" WHERE \"Idx\" LIKE ?"), {like}).toInt();
    }
    // A reference to the live queues, not a copy, so each call shows what the last reply queued or
    // removed.
    const DeviceQueues &queues() { return links[0]->queues(); }

    SimulatedFanUnit unit;
    // Members are built in the order of their declaration, after those of the base fixture. The
    // context can therefore bind to the base's parts, and it has to stand before the handler that
    // takes it.
    FixtureContext context{database, mail, supervision, links, yields};
    ReplyHandling replies{context};
};

// ---- the search and the parsers ---------------------------------------------

TEST_F(ReplyHandlingTest, FirstStatusCreatesTheUnitWithoutFansAndTheSearchStoresEverything)
{
    // The gaps in the mask are the point of this test. Positions 0, 2 and 5 must become fan levels
    // 01, 02 and 03, which a unit with fans side by side from position 0 could not show.
    unit.fanMask = 0b000100101;  // positions 0, 2 and 5
    unit.fanConnected = unit.fanMask;
    // Blanks at both ends and reserved characters are put in on purpose. The name has to be stored
    // as "Row A unit 3": the '#' and the ';' go, the blanks between the words stay.
    unit.name = "  Row A unit #3;";
    unit.model = "KWX\"02 \\rack&fan";
    unit.cfmLevel = 2;
    unit.temperature = "0253";

    deliver(QStringLiteral("0x25F"), statusReply(), QStringLiteral("1"));
    // Status "-" with search status "1" marks a unit that has answered once but is not confirmed.
    // The values the status itself carries are stored at once, while name, model and location wait
    // for their own replies.
    EXPECT_EQ(unitRow({"FanUnitStatus", "SearchStatus", "GroupID", "FanUnitLevel", "CFM", "ManufacturingCode"}),
              (QStringList{"-", "1", "01", "04", "2", "MC000001"}));
    EXPECT_EQ(sensorRow({"TempAlert", "SensorStatus", "TempReading", "TempAlarm"}),
              (QStringList{"0000", "1", "0253", "0400"}));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_Fan\"")).toInt(), 0);
    EXPECT_TRUE(events().isEmpty());
    // The good answer to the one-shot query asks for everything, status last.
    QStringList commands;
    for (const QString &entry : queues().commands(kUnit))
        commands << entry.split(kSeparator).at(2) + QLatin1Char('/') + entry.split(kSeparator).at(3);
    // The poll has to come after the five reads, since it is the reply that completes the search
    // and stores the fans. Its special value "0" tells it from the reads, which carry "-".
    EXPECT_EQ(commands, (QStringList{"0x22F03---/-", "0x24F03---/-", "0x28F03---/-", "0x29F03---/-",
                                     "0x31F03---/-", "0x25F03---/0"}));

    deliver(QStringLiteral("0x22F"), replyTo(0x22), QStringLiteral("-"));
    deliver(QStringLiteral("0x24F"), replyTo(0x24), QStringLiteral("-"));
    deliver(QStringLiteral("0x28F"), replyTo(0x28), QStringLiteral("-"));
    deliver(QStringLiteral("0x29F"), replyTo(0x29), QStringLiteral("-"));
    deliver(QStringLiteral("0x31F"), replyTo(0x2A), QStringLiteral("-"));
    // Character k of the mask stands for position k, counted from the left, so positions 0, 2 and
    // 5 give "101001" followed by fourteen zeros. The mask is known here before any fan row
    // exists.
    EXPECT_EQ(g_FanUnit(0, kUnit).FanMask, QStringLiteral("10100100000000000000"));
    deliver(QStringLiteral("0x25F"), statusReply());

    // Texts without reserved characters, without the blanks around them.
    EXPECT_EQ(unitRow({"FanUnitStatus", "SearchStatus", "Name", "Model", "Location", "FanUnitLayout",
                       "TotalNumberOfFan", "FanStatus", "TStatus"}),
              (QStringList{"1", "0", "Row A unit 3", "KWX02 rackfan", "RACK ROW A", "9FANS", "3", "0", "0"}));
    EXPECT_EQ(sensorRow({"Location"}), QStringList{"INLET"});
    // Fans stored one after the other, each with its position on the unit.
    EXPECT_EQ(fanRow("01", {"FanConnection", "FanStatus", "FanONOFF", "FanSpeed"}),
              (QStringList{"1", "0", "1", "3"}));
    EXPECT_EQ(fanRow("03", {"FanUnitID", "FanLevel"}), (QStringList{"0104", "03"}));
    EXPECT_TRUE(fanRow("04", {"FanID"}).isEmpty());
    // Record 1 is fan level 02 and remembers position 2; record 2 is level 03 and remembers
    // position 5. Later status replies find the fan's bits through this index, not through the
    // level.
    EXPECT_EQ(g_Fan(0, kUnit, 1).FanIndex, QStringLiteral("2"));
    EXPECT_EQ(g_Fan(0, kUnit, 2).FanIndex, QStringLiteral("5"));
    // Completed from "-": silent.
    EXPECT_TRUE(events().isEmpty());
    EXPECT_TRUE(errorLogLines().isEmpty()) << errorLogLines().join('\n').toStdString();
}

TEST_F(ReplyHandlingTest, StatusBitsAreReadFromTheirPositions)
{
    search();
    // Each case changes one property of the simulated unit and lists all the values that could be
    // touched, so a bit read from a wrong place shows in a column that should have stayed as it
    // was.
    struct Case {
        const char *name;
        std::function<void(SimulatedFanUnit &)> change;
        QStringList unitValues;   // CFM, FanStatus, TStatus
        QStringList fan2Values;   // FanConnection, FanStatus, FanONOFF, FanSpeed of fan level 03 (position 2)
        QStringList sensorValues; // SensorControl, CFMControl, SensorStatus, TempReadingStatus
    };
    // After the search all nine positions hold a fan, so level 03 is position 2. In the case of
    // position 8 the unit's fan status turns to "1" while level 03 keeps its values, which shows
    // that the unit's summary looks at each of its fans.
    const Case cases[] = {
        {"max CFM", [](SimulatedFanUnit &u) { u.cfmLevel = 3; }, {"3", "0", "0"}, {"1", "0", "1", "3"}, {"1", "0", "1", "0"}},
        {"CFM bits 00", [](SimulatedFanUnit &u) { u.cfmLevel = 0; }, {"0", "0", "0"}, {"1", "0", "1", "3"}, {"1", "0", "1", "0"}},
        {"automatic CFM", [](SimulatedFanUnit &u) { u.automaticCfm = true; }, {"1", "0", "0"}, {"1", "0", "1", "3"}, {"1", "1", "1", "0"}},
        {"position 2 off", [](SimulatedFanUnit &u) { u.fanSpeed[2] = 0; }, {"1", "0", "0"}, {"1", "0", "0", "0"}, {"1", "0", "1", "0"}},
        {"position 2 speed 1", [](SimulatedFanUnit &u) { u.fanSpeed[2] = 1; }, {"1", "0", "0"}, {"1", "0", "1", "1"}, {"1", "0", "1", "0"}},
        {"position 2 failed", [](SimulatedFanUnit &u) { u.fanFailed = 0b100; }, {"1", "1", "0"}, {"1", "1", "1", "3"}, {"1", "0", "1", "0"}},
        {"position 8 disconnected", [](SimulatedFanUnit &u) { u.fanConnected = 0x00FF; }, {"1", "1", "0"}, {"1", "0", "1", "3"}, {"1", "0", "1", "0"}},
        {"temperature alarm", [](SimulatedFanUnit &u) { u.temperatureAlarm = true; }, {"1", "0", "1"}, {"1", "0", "1", "3"}, {"1", "0", "1", "1"}},
        {"sensor off", [](SimulatedFanUnit &u) { u.sensorOn = false; }, {"1", "0", "0"}, {"1", "0", "1", "3"}, {"0", "0", "-", "0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The unit is copied before the change and put back afterwards, followed by a healthy
        // status. Without that second reply the rows would still hold the values of the last case.
        SimulatedFanUnit saved = unit;
        c.change(unit);
        deliver(QStringLiteral("0x25F"), statusReply());
        EXPECT_EQ(unitRow({"CFM", "FanStatus", "TStatus"}), c.unitValues);
        EXPECT_EQ(fanRow("03", {"FanConnection", "FanStatus", "FanONOFF", "FanSpeed"}), c.fan2Values);
        EXPECT_EQ(sensorRow({"SensorControl", "CFMControl", "SensorStatus", "TempReadingStatus"}), c.sensorValues);
        unit = saved;
        deliver(QStringLiteral("0x25F"), statusReply());
    }
    // The position 8 fan was disconnected in one of the cases, and the healthy replies since then
    // must have connected it again.
    EXPECT_EQ(fanRow("09", {"FanConnection"}), QStringList{"1"});
}

TEST_F(ReplyHandlingTest, UnchangedStatusWritesNothing)
{
    search();
    // Every update makes a new row version, whatever it writes.
    const QString versions = QStringLiteral(
        "SELECT string_agg(xmin::text, ',' ORDER BY k) FROM (SELECT xmin, \"FanUnitID\" AS k FROM \"tb_FanUnit\" "
        "UNION ALL SELECT xmin, \"FanID\" FROM \"tb_Fan\" UNION ALL SELECT xmin, \"SensorID\" FROM \"tb_Sensor\" "
        "UNION ALL SELECT xmin, \"GroupID\" FROM \"tb_IPDGroup\") AS v");
    const QString before = pg.value(versions);
    clock.advanceMs(5000);
    // The reply carries the unit's clock, which is stored too. Moving the clock 5 s on and the
    // unit's offset 5 s back keeps the sent time the same; otherwise the unit row would be written
    // for its clock alone.
    unit.clockOffsetSeconds = -5;  // the unit's clock shows the same second
    deliver(QStringLiteral("0x25F"), statusReply());
    EXPECT_EQ(pg.value(versions), before);
    // A new temperature is one statement on the sensor row alone.
    unit.temperature = "0260";
    clock.advanceMs(5000);
    unit.clockOffsetSeconds = -10;
    deliver(QStringLiteral("0x25F"), statusReply());
    EXPECT_EQ(sensorRow({"TempReading"}), QStringList{"0260"});
    // The two times are compared as text. The unit row has to be the older one, which shows that
    // the new temperature did not touch it. The offset of -10 s makes up for both steps of 5 s.
    EXPECT_EQ(unitRow({"LastDateModified"}).value(0) < sensorRow({"LastDateModified"}).value(0), true);
}

TEST_F(ReplyHandlingTest, LayoutReadsTheLowNibblesAndAMaskAloneWritesNothing)
{
    search();
    const QString version = QStringLiteral("SELECT xmin::text FROM \"tb_FanUnit\"");
    const QString before = pg.value(version);
    // Each of the bytes 12 to 16 holds four positions in its low nibble, the lowest positions in
    // byte 16. Here 0x0F in byte 16 gives positions 0 to 3 and 0x01 in byte 15 gives position 4.
    // The high nibbles are set as well and must not add any position.
    unit.fanMask = 0x001F;  // bytes 14 to 16: 00, 01, 0F
    deliver(QStringLiteral("0x31F"), replyTo(0x2A), QStringLiteral("-"));
    EXPECT_EQ(g_FanUnit(0, kUnit).FanMask, QStringLiteral("11111000000000000000"));
    // The same row version as before means that the mask lives in memory only until a status reply
    // stores the fans.
    EXPECT_EQ(pg.value(version), before);
    // The next status reply stores the fans of the new mask.
    deliver(QStringLiteral("0x25F"), statusReply());
    EXPECT_EQ(unitRow({"TotalNumberOfFan"}), QStringList{"5"});
}

TEST_F(ReplyHandlingTest, TextReplyForAnEmptySlotChangesNothingAndCountsAsAnswered)
{
    // The control flag makes the outcome visible. A failed command clears it for an empty slot, so
    // finding it still set after this reply shows that the reply counted as an answer, though
    // there was no record to store its text in.
    links[0]->toSETControl(kUnit, true);
    deliver(QStringLiteral("0x24F"), replyTo(0x24), QStringLiteral("-"));
    EXPECT_EQ(g_FanUnit(0, kUnit).FanUnitID, QStringLiteral("-"));
    EXPECT_FALSE(g_FanUnit(0, kUnit).NoResponse);
    EXPECT_TRUE(queues().state(kUnit).Control);
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_FanUnit\"")).toInt(), 0);
}

// ---- write acknowledgements and confirmations ------------------------------------

TEST_F(ReplyHandlingTest, NameAcknowledgementQueuesItsReadBackFirstAndItsConfirmationClearsThePending)
{
    search();
    // The marker stands for a request still in progress. The acknowledgement must replace it with
    // one for the read-back, so that the request does not look finished before the unit's new
    // value has been read.
    pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES ('REQ7001', '01')"));
    // An entry that is already waiting makes the order visible: the read-back has to be put before
    // it, not behind it.
    links[0]->toSETProfileList(kUnit, QStringLiteral("other entry"));
    g_FanUnitPending(0, kUnit).Name = QStringLiteral("NEW NAME");

    deliver(QStringLiteral("0x12F"), notation(answer(0x05, "NEW NAME        ")), QStringLiteral("-"),
            QStringLiteral("REQ7001"), QStringLiteral("alice"), QStringLiteral("eCx0101"));

    const QStringList entry = queues().profile(kUnit).first().split(kSeparator);
    ASSERT_EQ(entry.size(), 5);
    EXPECT_TRUE(entry[0].startsWith(QStringLiteral("CMDA02")));
    EXPECT_GE(entry[0].size(), 10);
    // The prefix takes six characters, so these limits leave between 4 and 12 characters for the
    // part that is drawn at random.
    EXPECT_LE(entry[0].size(), 18);
    EXPECT_EQ(entry.mid(1), (QStringList{"alice", "0x24F03---", "0", "eCx0101"}));
    // Exactly one marker is left, under the read-back's id and with the group as its value. The
    // marker of REQ7001 is gone.
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"Idx\", \"Value\" FROM \"tb_Process\"")),
              (QList<QStringList>{{entry[0], "01"}}));

    // The read-back confirms the change whatever name the unit shows.
    unit.name = "OTHER NAME";
    // The read-back is delivered under the id that was queued, with the user and the event number
    // it took over from the request. Through these the reply ends the right marker and writes the
    // event in the name of the user who asked.
    deliver(QStringLiteral("0x24F"), replyTo(0x24), QStringLiteral("0"), entry[0], QStringLiteral("alice"),
            QStringLiteral("eCx0101"));
    EXPECT_EQ(g_FanUnitPending(0, kUnit).Name, QStringLiteral("-"));
    EXPECT_EQ(unitRow({"Name"}), QStringList{"OTHER NAME"});
    EXPECT_EQ(events(), QStringList{"[ alice ] : Change unit rack - Fan unit level 04"});
    EXPECT_EQ(markers(QStringLiteral("%")), 0);
    // A plain read writes no event.
    deliver(QStringLiteral("0x24F"), replyTo(0x24), QStringLiteral("-"));
    EXPECT_EQ(events().size(), 1);
}

TEST_F(ReplyHandlingTest, EachWriteAcknowledgementHasItsReadBack)
{
    search();
    // The text settings are read back with the read of the same text. The last four settings are
    // all shown by the status reply, so they share the prefix CMDA04 and the status query.
    const struct {
        const char *write;
        quint8 code;
        QByteArray body;
        const char *prefix;
        const char *read;
    } cases[] = {{"0x11F", 0x04, "RACK ROW B      ", "CMDA01", "0x28F"},
                 {"0x12F", 0x05, "UNIT 4          ", "CMDA02", "0x24F"},
                 {"0x17F", 0x10, "OUTLET          ", "CMDA03", "0x29F"},
                 {"0x10F", 0x03, "2", "CMDA04", "0x25F"},
                 {"0x16F", 0x09, "0450100", "CMDA04", "0x25F"},
                 {"0x18F", 0x11, "11", "CMDA04", "0x25F"},
                 {"0x19F", 0x12, "021003", "CMDA04", "0x25F"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.write);
        // Emptied for each case, since the check below needs the read-back of this write to be the
        // only entry.
        links[0]->toDELProfileList(kUnit);
        deliver(QLatin1String(c.write), notation(answer(c.code, c.body)), QStringLiteral("-"));
        ASSERT_EQ(queues().profile(kUnit).size(), 1);
        const QStringList entry = queues().profile(kUnit).first().split(kSeparator);
        EXPECT_TRUE(entry[0].startsWith(QLatin1String(c.prefix)));
        EXPECT_EQ(entry[2], QLatin1String(c.read) + QStringLiteral("03---"));
    }
    // The clock set asks for nothing.
    links[0]->toDELProfileList(kUnit);
    deliver(QStringLiteral("0x01F"), notation(answer(0x0A, "20260309100000")), QStringLiteral("-"));
    EXPECT_TRUE(queues().profile(kUnit).isEmpty());
}

TEST_F(ReplyHandlingTest, ReadBackIdInUseIsDrawnAgainAndTheRequestsMarkerStillGoes)
{
    search();
    platform::seedRandom(77);
    const QString taken = ReplyHandling::newServiceRequestID(QStringLiteral("CMDA04"));
    // Seeding again with the same number makes the handler's first draw the id that is put in the
    // table here, so it has to draw once more. Any other draw from this generator in between would
    // shift the sequence, and the test would pass without the collision it is about.
    platform::seedRandom(77);
    pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES (?, '01')"), {taken});
    pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES ('REQ42', '01')"));
    const qsizetype logLines = errorLogLines().size();

    deliver(QStringLiteral("0x10F"), notation(answer(0x03, "2")), QStringLiteral("-"), QStringLiteral("REQ42"),
            QStringLiteral("dave"), QStringLiteral("eCx0103"));
    const QString id = queues().profile(kUnit).first().split(kSeparator).first();
    EXPECT_NE(id, taken);
    EXPECT_TRUE(id.startsWith(QStringLiteral("CMDA04")));
    EXPECT_EQ(markers(id), 1);
    EXPECT_EQ(markers(QStringLiteral("REQ42")), 0);
    // A collision is an expected case: it must lead to another draw without a line in the error
    // log.
    EXPECT_EQ(errorLogLines().size(), logLines);
}

TEST_F(ReplyHandlingTest, ReadBackGoesOutWhenNoMarkerCanBeWritten)
{
    search();
    pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES ('REQ43', '01')"));
    // The constraint refuses the markers of read-backs only. REQ43 is already in the table and
    // does not match the pattern, so the statement succeeds and the request's marker can still be
    // deleted.
    pg.exec(QStringLiteral("ALTER TABLE \"tb_Process\" ADD CONSTRAINT no_read_backs CHECK (\"Idx\" NOT LIKE 'CMDA%')"));
    const qsizetype logLines = errorLogLines().size();
    deliver(QStringLiteral("0x11F"), notation(answer(0x04, "ROW D           ")), QStringLiteral("-"),
            QStringLiteral("REQ43"), QStringLiteral("dave"), QStringLiteral("eCx0102"));
    // Dropped before the first check, because a failed ASSERT leaves the test at once and the
    // constraint would then stay in the table for the tests that follow.
    pg.exec(QStringLiteral("ALTER TABLE \"tb_Process\" DROP CONSTRAINT no_read_backs"));

    ASSERT_EQ(queues().profile(kUnit).size(), 1);
    const QStringList entry = queues().profile(kUnit).first().split(kSeparator);
    EXPECT_TRUE(entry[0].startsWith(QStringLiteral("CMDA01")));
    EXPECT_EQ(entry.mid(1), (QStringList{"dave", "0x28F03---", "0", "eCx0102"}));
    // The request's marker must go even though none could be written for the read-back. Otherwise
    // REQ43 would look in progress for good.
    EXPECT_EQ(markers(QStringLiteral("%")), 0);
    const QStringList lines = errorLogLines().mid(logLines);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().contains(QStringLiteral("U_IPD_EventToReturnDeviceData")));
    EXPECT_FALSE(lines.join('\n').contains(pg.rolePassword()));
}

TEST_F(ReplyHandlingTest, StatusReadBackConfirmsPendingChangesWithTheLevelRead)
{
    search();
    // The pending value is what the user asked for, and the reply then shows another one.
    // Confirmation means that the unit was read after the write, not that the values agree: the
    // pending value is cleared and the row takes what the unit shows.
    g_FanUnitPending(0, kUnit).CFM = QStringLiteral("2");
    unit.cfmLevel = 3;  // not what was asked: still confirmed
    deliver(QStringLiteral("0x25F"), statusReply(), QStringLiteral("0"), QStringLiteral("CMDA04123"),
            QStringLiteral("bob"), QStringLiteral("eCx0103"));
    EXPECT_EQ(g_FanUnitPending(0, kUnit).CFM, QStringLiteral("-"));
    ASSERT_EQ(events().size(), 1);
    EXPECT_TRUE(events().first().startsWith(QStringLiteral("[ bob ] : Change unit CFM to ")));
    EXPECT_EQ(unitRow({"CFM"}), QStringList{"3"});

    // Fan level 02 is position 1 here; its switch is confirmed by its level.
    g_FanPending(0, kUnit, 1).FanONOFF = QStringLiteral("0");
    unit.fanSpeed[1] = 0;
    deliver(QStringLiteral("0x25F"), statusReply(), QStringLiteral("0"), QStringLiteral("-"),
            QStringLiteral("bob"), QStringLiteral("eCx010402"));
    EXPECT_EQ(g_FanPending(0, kUnit, 1).FanONOFF, QStringLiteral("-"));
    EXPECT_TRUE(events().contains(QStringLiteral("[ bob ] : Switch Fan OFF - Fan unit level 04 - Fan 02")));
    EXPECT_EQ(events().size(), 2);
    EXPECT_EQ(fanRow("02", {"FanONOFF", "FanSpeed"}), (QStringList{"0", "0"}));

    // Nothing pending: no event.
    deliver(QStringLiteral("0x25F"), statusReply(), QStringLiteral("0"), QStringLiteral("-"),
            QStringLiteral("bob"), QStringLiteral("eCx0103"));
    EXPECT_EQ(events().size(), 2);
}

// ---- silence ----------------------------------------------------------------------

TEST_F(ReplyHandlingTest, AnsweringUnitIsLostAtTheFirstMissMoreThanThirtySecondsAfterTheSecond)
{
    search();
    // With an interval of 0 no mail is held back because another went out shortly before. The mail
    // counts below depend on it.
    g_SMTPServer.Interval = QStringLiteral("0");
    pg.exec(QStringLiteral("DELETE FROM \"tb_SMTPList\""));
    ASSERT_EQ(unitRow({"FanUnitStatus"}), QStringList{"1"});

    fail();                   // t = 0: first miss
    clock.advanceMs(30000);
    fail();                   // t = 30: the timing starts
    clock.advanceMs(30000);
    fail();                   // t = 60: exactly 30 s, not more
    EXPECT_EQ(unitRow({"FanUnitStatus"}), QStringList{"1"});
    EXPECT_TRUE(events().isEmpty());
    EXPECT_EQ(queuedMails(), 0);

    // The second miss, at t = 30, started the timing. At t = 60 exactly 30 s had passed, which is
    // not enough; at t = 90 it is 60 s, so this miss loses the unit. The time since the first miss
    // plays no part.
    clock.advanceMs(30000);
    fail();                   // t = 90: lost
    // A loss clears what the unit last reported. Unit values go to "-", while the fan connections
    // and the sensor status go to "#", so that old readings are not shown as current ones.
    EXPECT_EQ(unitRow({"FanUnitStatus", "SearchStatus", "RealTimeClock", "CFM"}), (QStringList{"0", "0", "-", "-"}));
    EXPECT_EQ(fanRow("01", {"FanConnection", "FanStatus", "FanONOFF", "FanSpeed"}), (QStringList{"#", "0", "0", "0"}));
    EXPECT_EQ(sensorRow({"SensorStatus", "TempReading", "TempAlarm", "TempAlert", "TempReadingStatus"}),
              (QStringList{"#", "-", "-", "-", "0"}));
    EXPECT_EQ(events(), QStringList{"[ - ] : Fan unit disconnection - Fan unit level 04"});
    EXPECT_EQ(queuedMails(), 1);

    // Lost already: no second event, the mail again.
    clock.advanceMs(31000);
    // A unit that is already lost writes its event only once, but each further failure asks for
    // the mail again, subject to the mail interval.
    fail();
    EXPECT_EQ(events().size(), 1);
    EXPECT_EQ(queuedMails(), 2);

    // Found again: the search completes with the reconnection.
    clock.advanceMs(1000);
    search();
    EXPECT_EQ(unitRow({"FanUnitStatus"}), QStringList{"1"});
    EXPECT_EQ(events().last(), QStringLiteral("[ - ] : Fan unit reconnection - Fan unit level 04"));
    EXPECT_EQ(queuedMails(), 3);
}

TEST_F(ReplyHandlingTest, ThirdMissLaterThanThirtySecondsAfterTheSecondIsALoss)
{
    search();
    fail();
    // The first two misses are only 1 s apart here. The third comes at t = 32, which is 31 s after
    // the second, so a short gap at the beginning does not delay the loss.
    clock.advanceMs(1000);
    fail();
    clock.advanceMs(31000);
    fail();
    EXPECT_EQ(unitRow({"FanUnitStatus"}), QStringList{"0"});
}

TEST_F(ReplyHandlingTest, ReplyBetweenMissesRestartsTheCountAndRefusalsNeverLoseTheUnit)
{
    search();
    fail();
    clock.advanceMs(40000);
    fail();
    // A good reply forgets the two misses before it. The two that follow count as first and second
    // again, and the second only starts the timing, so the unit stays although 80 s pass without
    // an answer.
    deliver(QStringLiteral("0x25F"), statusReply());
    clock.advanceMs(40000);
    fail();
    clock.advanceMs(40000);
    fail();
    EXPECT_EQ(unitRow({"FanUnitStatus"}), QStringList{"1"});

    unit.refusalsToGive = -1;
    for (int i = 0; i < 5; ++i) {
        clock.advanceMs(40000);
        // A refusal is sent as the unit gives it. statusReply() would set bits at the byte
        // positions of a full status frame, which a refusal does not have.
        deliver(QStringLiteral("0x25F"), notation(answer(0x25)));
    }
    EXPECT_EQ(unitRow({"FanUnitStatus"}), QStringList{"1"});
    // A refusal gives no reading, so the unit is marked as not responding, but it proves that the
    // unit is there. The miss timing therefore stays unset, even over five refusals 40 s apart.
    EXPECT_TRUE(g_FanUnit(0, kUnit).NoResponse);
    EXPECT_EQ(g_FanUnit(0, kUnit).FirstMissTime, QStringLiteral("-"));
}

TEST_F(ReplyHandlingTest, UnitNotHeardSinceTheStartIsLostAtItsFirstFailure)
{
    search();
    // The change goes through RecordChange so that the record in memory and the row in the
    // database both hold "#". A unit in that state has no earlier answer to time from, so it is
    // lost at its first failure, without the 30 s that a unit with status "1" gets.
    RecordChange<T_FanUnit> change(g_FanUnit(0, kUnit), g_FanUnitRollback, fanUnitColumns());
    change.set(&T_FanUnit::FanUnitStatus, QStringLiteral("#"));
    ASSERT_TRUE(change.save([&](const ChangeList &c) { return database.toSETFanUnit(0, kUnit, c); }));
    fail();
    EXPECT_EQ(unitRow({"FanUnitStatus"}), QStringList{"0"});
    EXPECT_EQ(events(), QStringList{"[ - ] : Fan unit disconnection - Fan unit level 04"});
    EXPECT_EQ(queuedMails(), 1);
}

TEST_F(ReplyHandlingTest, FailureOfAnEmptySlotOrAnUnconfirmedUnit)
{
    links[0]->toSETControl(kUnit, true);
    fail();
    EXPECT_FALSE(queues().state(kUnit).Control);

    deliver(QStringLiteral("0x25F"), statusReply(), QStringLiteral("1"));
    ASSERT_EQ(unitRow({"FanUnitStatus"}), QStringList{"-"});
    // The unit has status "-", as its search is not complete. One failed read is enough to remove
    // it with its sensor and to take its level off the normal list, whereas a confirmed unit would
    // be timed.
    fail(QStringLiteral("0x22F"));
    EXPECT_TRUE(unitRow({"FanUnitStatus"}).isEmpty());
    EXPECT_EQ(g_FanUnit(0, kUnit).FanUnitID, QStringLiteral("-"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_Sensor\"")).toInt(), 0);
    EXPECT_FALSE(queues().normal().contains(kLevel));
}

TEST_F(ReplyHandlingTest, RefusedOneShotStatusQueryIsAskedAgainAndKeepsTheRows)
{
    search();
    // The search left its commands in the queue. They are removed so that the one entry found
    // below can only be the repeated query.
    links[0]->toDELCmdList(kUnit);
    unit.refusalsToGive = 1;
    deliver(QStringLiteral("0x25F"), notation(answer(0x25)), QStringLiteral("1"));
    ASSERT_EQ(queues().commands(kUnit).size(), 1);
    // The query is repeated with its special value "1", so its next good answer still starts the
    // full set of reads.
    EXPECT_EQ(queues().commands(kUnit).first().split(kSeparator).mid(2, 2), (QStringList{"0x25F03---", "1"}));
    // An unreadable status likewise.
    links[0]->toDELCmdList(kUnit);
    QString broken = statusReply();
    // At four characters a byte, byte 3 starts at character 12, and eight characters cover bytes 3
    // and 4, the two digits of the unit index. Letters in their place make the status unreadable
    // although its length is right.
    broken.replace(4 * 3, 8, QStringLiteral("<41><42>"));  // no unit index
    deliver(QStringLiteral("0x25F"), broken, QStringLiteral("1"));
    EXPECT_EQ(queues().commands(kUnit).size(), 1);
    EXPECT_EQ(unitRow({"FanUnitStatus"}), QStringList{"1"});
}

TEST_F(ReplyHandlingTest, ReplyOfAUnitInMaintenanceIsNotReadButEndsItsCommand)
{
    search();
    // Set in memory only. The reply brings a new sensor location, which must not be stored, yet
    // the user's command has to end: its pending value and its marker go, and no event is written.
    g_FanUnit(0, kUnit).MaintenanceStatus = QStringLiteral("1");
    g_SensorPending(0, kUnit, 0).Location = QStringLiteral("NEW");
    pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES ('CMDA03777', '01')"));
    unit.sensorLocation = "NEW";
    deliver(QStringLiteral("0x29F"), replyTo(0x29), QStringLiteral("0"), QStringLiteral("CMDA03777"),
            QStringLiteral("carol"), QStringLiteral("eCx0204"));
    EXPECT_EQ(sensorRow({"Location"}), QStringList{"INLET"});
    EXPECT_EQ(g_SensorPending(0, kUnit, 0).Location, QStringLiteral("-"));
    EXPECT_EQ(markers(QStringLiteral("%")), 0);
    EXPECT_TRUE(events().isEmpty());
    EXPECT_TRUE(queues().state(kUnit).Maintenance);
    // Silence in maintenance never loses the unit.
    for (int i = 0; i < 4; ++i) {
        clock.advanceMs(40000);
        fail();
    }
    EXPECT_EQ(unitRow({"FanUnitStatus"}), QStringList{"1"});
}

TEST_F(ReplyHandlingTest, ErrorDeviceEventDeletesTheUnit)
{
    search();
    // This event needs no timing and no earlier misses: the unit goes at once with its fans, and
    // its slot is free for a new search. The event text still names level 04 for wire index 03.
    replies.EventToReturnErrorDevice(0, kLevel);
    EXPECT_EQ(events(), QStringList{"[ - ] : Fan unit error - Fan unit level 04"});
    EXPECT_TRUE(unitRow({"FanUnitID"}).isEmpty());
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_Fan\"")).toInt(), 0);
    EXPECT_EQ(g_FanUnit(0, kUnit).FanUnitID, QStringLiteral("-"));
    EXPECT_FALSE(queues().normal().contains(kLevel));
}

TEST_F(ReplyHandlingTest, BadIndexesEndTheHandlersWithOneLogLine)
{
    // The first two cases have a bad group, the others a bad unit index: one above 15, one that is
    // not a number and one that is empty. Both handlers must end with a log line under their own
    // name and without an exception reaching the caller.
    const struct {
        int g;
        const char *level;
    } cases[] = {{30, "03"}, {-1, "03"}, {0, "16"}, {0, "x3"}, {0, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        // Each case starts with no line counted: the cases give the same
        // lines, which the error log counts within a minute.
        toFlushErrorLogRepeats();
        qsizetype before = errorLogLines().size();
        replies.EventToReturnDeviceData(c.g, "-", "-", "0x25F", QLatin1String(c.level), "--", "-", "-", "0", "-");
        ASSERT_EQ(errorLogLines().size(), before + 1);
        EXPECT_TRUE(errorLogLines().last().contains(QStringLiteral("U_IPD_EventToReturnDeviceData")));
        before = errorLogLines().size();
        replies.EventToReturnErrorDevice(c.g, QLatin1String(c.level));
        ASSERT_EQ(errorLogLines().size(), before + 1);
        EXPECT_TRUE(errorLogLines().last().contains(QStringLiteral("U_IPD_EventToReturnErrorDevice")));
    }
}

// ---- replaced units ---------------------------------------------------------------

TEST_F(ReplyHandlingTest, ReplacedUnitLosesItsFansAndSensorAndSearchesAgain)
{
    search();
    links[0]->toDELCmdList(kUnit);
    // A manufacturing code other than the stored one is how an ordinary poll shows that another
    // unit now sits in the slot. Nothing else in this reply differs from the ones before.
    unit.manufacturingCode = "MC000099";
    QString special = QStringLiteral("0");
    deliver(QStringLiteral("0x25F"), statusReply(), special);
    EXPECT_EQ(unitRow({"FanUnitStatus", "SearchStatus", "ManufacturingCode"}), (QStringList{"-", "1", "MC000099"}));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_Fan\"")).toInt(), 0);
    // This is a fresh sensor record: the alert threshold is back at "0000" and the location of the
    // old unit's sensor is forgotten.
    EXPECT_EQ(sensorRow({"TempAlert", "Location"}), (QStringList{"0000", "-"}));
    // The full set of reads is queued as for a first query.
    // The full set of reads follows the poll that was put back (the same
    // poll is not queued twice).
    QStringList commands;
    for (const QString &entry : queues().commands(kUnit))
        commands << entry.split(kSeparator).at(2) + QLatin1Char('/') + entry.split(kSeparator).at(3);
    EXPECT_EQ(commands, (QStringList{"0x25F03---/0", "0x22F03---/-", "0x24F03---/-", "0x28F03---/-",
                                     "0x29F03---/-", "0x31F03---/-"}));
    // The old mask must not be used for the new unit. As long as it is "-", a status reply has no
    // positions to store fans for.
    EXPECT_EQ(g_FanUnit(0, kUnit).FanMask, QStringLiteral("-"));
}

// ---- replies laid out byte by byte ----------------------------------------------------
//
// These frames are built here from the byte positions of each reply kind,
// not by the simulated unit, so that a position both of them got wrong
// still shows. Bytes and bits the handling does not read carry values that
// would show if they were read.

class HandFrame {
public:
    // The frame has seven bytes before its data and three after it, so the data runs from byte 7
    // to length - 4. In the status frame of 69 bytes the eight characters of the manufacturing
    // code at 58 to 65 end exactly before the closing bytes at 66 to 68.
    HandFrame(quint8 code, int length) : bytes_(length, '\0')
    {
        bytes_[0] = 'F';
        bytes_[1] = 'A';
        bytes_[2] = char(0x06);
        bytes_[3] = '0';
        bytes_[4] = '3';
        bytes_[5] = char(code);
        bytes_[6] = char(0xFF);
        bytes_[length - 3] = char(0x03);
        bytes_[length - 2] = char(0x0D);
        bytes_[length - 1] = char(0x0A);
    }
    // As many bytes are replaced as the text has, so a text that fits leaves the length and the
    // closing bytes as they are. Both setters return the frame so that calls can be chained, also
    // on a temporary within one expression.
    HandFrame &put(int at, const QByteArray &text)
    {
        bytes_.replace(at, text.size(), text);
        return *this;
    }
    HandFrame &byte(int at, quint8 value)
    {
        bytes_[at] = char(value);
        return *this;
    }
    QString notation() const { return toConvertByte2CmdStr(bytes_); }
    const QByteArray &bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

// A text field of `width` bytes: `text` padded with blanks.
QByteArray padded(const QByteArray &text, int width) { return text.leftJustified(width, ' ', true); }

// Fans fitted at positions 1, 4 and 8 only: fan records 01, 02 and 03.
HandFrame layoutFrame()
{
    HandFrame frame(0x2A, 20);
    // The five bytes 7 to 11 hold the layout text, which has to be stored without the blanks as
    // "3F".
    frame.put(7, " 3F  ");
    // Low nibbles carry the positions, high nibbles are not read.
    frame.byte(12, 0xF0).byte(13, 0xF0).byte(14, 0xF1).byte(15, 0xF1).byte(16, 0xF2);
    return frame;
}

// All three fans connected and running at speed 3, CFM level 1, sensor on,
// no alarm; the positions that hold no fan report a failed, disconnected fan.
HandFrame statusFrame()
{
    HandFrame frame(0x25, 69);
    frame.put(7, "20260309100000");
    frame.byte(21, 0xFF).byte(22, 0xFF);
    frame.put(23, "0253");
    frame.byte(27, 0xFF).byte(28, 0xFF).byte(29, 0xFF);
    frame.put(30, "0400");
    for (int at = 34; at <= 38; ++at)
        frame.byte(at, 0xFF);
    // Byte 39 and byte 40 together give the modes of the unit. In 0x77 the bits 3-2 are 01, which
    // is CFM level 1; 0x7B makes them 10 and 0x7F makes them 11, as the cases of the bit test use
    // them.
    frame.byte(39, 0xFD);  // all but bit 1 (automatic CFM)
    frame.byte(40, 0x77);  // bit 7 clear, bit 4 set, bits 3-2 01, the rest set
    frame.byte(41, 0xFF);
    // Connection bits: positions 1, 4 (byte 44) and 8 (bit 0 of byte 43).
    frame.byte(42, 0xFF).byte(43, 0x01).byte(44, 0x12);
    // Fan nibbles: position k in byte 54 - k / 2, low nibble for even k.
    // 0x3: running, speed 3; 0xF: failed (positions without a fan).
    for (int at = 45; at <= 49; ++at)
        frame.byte(at, 0xFF);
    // Within a nibble the upper two bits are the fan's state and the lower two its speed. Any
    // state but 00 is a failure and speed 0 is off: 0x3 is a healthy fan at speed 3, 0x7 and 0xB
    // are failed ones at speed 3, and 0xC is failed and off.
    frame.byte(50, 0xF3);  // 9 | 8
    frame.byte(51, 0xFF);  // 7 | 6
    frame.byte(52, 0xF3);  // 5 | 4
    frame.byte(53, 0xFF);  // 3 | 2
    frame.byte(54, 0x3F);  // 1 | 0
    frame.byte(55, 0xFF).byte(56, 0xFF).byte(57, 0xFF);
    frame.put(58, "MC123456");
    return frame;
}

// Runs the same handler on frames whose bytes are written out in this document. A single byte can
// be changed by its position, which the simulated unit does not offer. Units other than index 03
// can be used too, for the tests of the group summary.
class HandFrameTest : public ReplyHandlingTest {
protected:
    // The frame as unit index `level` ("00" to "15") sends it.
    void deliverFrame(const HandFrame &frame, const QString &special = QStringLiteral("0"),
                      const QString &level = QStringLiteral("03"))
    {
        // Every reply code is that of its read but the layout's.
        const quint8 code = quint8(frame.bytes().at(5));
        // The command is made from the reply's code, so 0x25 gives "0x25F". The layout has to be
        // named, because its reply code 0x2A belongs to the command 0x31F.
        const QString cmdId = code == 0x2A ? QStringLiteral("0x31F") : QStringLiteral("0x%1F").arg(code, 2, 16);
        HandFrame sent = frame;
        // The index is written into bytes 3 and 4 of a copy, so the unit named in the frame and
        // the level passed to the handler agree for any unit.
        sent.put(3, level.toLatin1());
        replies.EventToReturnDeviceData(0, "-", "-", cmdId, level, "--", "-", sent.notation(), special, "-");
    }

    void searchByHand(const QString &level = QStringLiteral("03"))
    {
        deliverFrame(statusFrame(), QStringLiteral("1"), level);
        // Control characters stand at the start, in the middle and near the end. They have to be
        // dropped before the blanks are trimmed, or the blank behind the first one would stay in
        // the stored model.
        deliverFrame(HandFrame(0x22, 32).put(7, padded("\x1e KWX-02\x1f rack\x7f ", 22)), QStringLiteral("-"), level);
        deliverFrame(HandFrame(0x24, 26).put(7, padded("  Row  B\t;7  ", 16)), QStringLiteral("-"), level);
        deliverFrame(HandFrame(0x28, 26).put(7, padded("\"Hall\" 2", 16)), QStringLiteral("-"), level);
        // The length 8 is given because the text contains a zero byte: six characters, the zero
        // and one more control character. Without the length the array would end at the zero, and
        // that byte would never be sent.
        deliverFrame(HandFrame(0x29, 26).put(7, padded(QByteArray(" inlet\0\x1e", 8), 16)), QStringLiteral("-"), level);
        deliverFrame(layoutFrame(), QStringLiteral("-"), level);
        deliverFrame(statusFrame(), QStringLiteral("0"), level);
    }

    QStringList groupValues()
    {
        return pg.rows(QStringLiteral("SELECT \"FanStatus\", \"TStatus\" FROM \"tb_IPDGroup\" WHERE \"GroupID\" = '01'"))
            .value(0);
    }

    QList<QStringList> fans()
    {
        return pg.rows(QStringLiteral("SELECT \"FanLevel\", \"FanConnection\", \"FanStatus\", \"FanONOFF\", \"FanSpeed\" "
                                      "FROM \"tb_Fan\" WHERE \"FanUnitID\" = '0104' ORDER BY \"FanID\""));
    }
};

TEST_F(HandFrameTest, SearchStoresTrimmedTextsAndTheFittedPositionsOneAfterTheOther)
{
    searchByHand();
    // Positions 1, 4 and 8 are set and position 0 is empty. The levels still run 01, 02 and 03, so
    // no level equals its position counted from 0 or from 1 throughout.
    EXPECT_EQ(g_FanUnit(0, kUnit).FanMask, QStringLiteral("01001000100000000000"));
    EXPECT_EQ(unitRow({"FanUnitStatus", "SearchStatus", "Model", "Name", "Location", "FanUnitLayout",
                       "TotalNumberOfFan", "ManufacturingCode", "RealTimeClock", "CFM"}),
              (QStringList{"1", "0", "KWX-02 rack", "Row  B7", "Hall 2", "3F", "3", "MC123456",
                           "2026/03/09 10:00:00", "1"}));
    EXPECT_EQ(sensorRow({"Location", "SensorControl", "CFMControl", "SensorStatus", "TempReading", "TempAlarm",
                         "TempAlert", "TempReadingStatus"}),
              (QStringList{"inlet", "1", "0", "1", "0253", "0400", "0000", "0"}));
    EXPECT_EQ(fans(), (QList<QStringList>{{"01", "1", "0", "1", "3"}, {"02", "1", "0", "1", "3"},
                                          {"03", "1", "0", "1", "3"}}));
    EXPECT_EQ(g_Fan(0, kUnit, 0).FanIndex, QStringLiteral("1"));
    EXPECT_EQ(g_Fan(0, kUnit, 1).FanIndex, QStringLiteral("4"));
    EXPECT_EQ(g_Fan(0, kUnit, 2).FanIndex, QStringLiteral("8"));
    // The record after the last fan stays empty. A fan stored by its position would have left gaps
    // before it or filled records behind it.
    EXPECT_EQ(g_Fan(0, kUnit, 3).FanID, QStringLiteral("-"));
    EXPECT_TRUE(events().isEmpty());
    EXPECT_EQ(queuedMails(), 0);
    EXPECT_TRUE(errorLogLines().isEmpty()) << errorLogLines().join('\n').toStdString();
}

// Each case changes one byte of the healthy frame and checks every fan, the sensor, the CFM level
// and the events. Fan 02 is position 4: byte 52 at 0xF1 has low nibble 1, which is running at
// speed 1, while the high nibble belongs to position 5, which is empty and ignored.
TEST_F(HandFrameTest, EveryReadBitOfTheStatusAtItsPosition)
{
    searchByHand();
    const QStringList running{"1", "0", "1", "3"};
    struct Case {
        const char *name;
        int at;
        quint8 value;
        const char *cfm;
        QList<QStringList> fans;  // FanConnection, FanStatus, FanONOFF, FanSpeed of fans 01, 02, 03
        QStringList sensor;       // SensorControl, CFMControl, SensorStatus, TempReading, TempReadingStatus
        const char *event;        // the one device event of the change, or nullptr
    };
    const QStringList sensorNormal{"1", "0", "1", "0253", "0"};
    const Case cases[] = {
        {"CFM bits 10", 40, 0x7B, "2", {running, running, running}, sensorNormal, nullptr},
        {"CFM bits 11", 40, 0x7F, "3", {running, running, running}, sensorNormal, nullptr},
        {"CFM bits 00", 40, 0x73, "0", {running, running, running}, sensorNormal, nullptr},
        {"temperature alarm bit 7", 40, 0xF7, "1", {running, running, running}, {"1", "0", "1", "0253", "1"},
         "Temp. alarm - Fan unit level 04"},
        {"sensor bit 4 clear", 40, 0x67, "1", {running, running, running}, {"0", "0", "-", "-", "0"}, nullptr},
        {"automatic CFM bit 1", 39, 0xFF, "1", {running, running, running}, {"1", "1", "1", "0253", "0"}, nullptr},
        {"position 1 disconnected", 44, 0x10, "1", {{"0", "0", "1", "3"}, running, running}, sensorNormal,
         "Fan failure - Fan unit level 04 - Fan 01"},
        {"position 4 disconnected", 44, 0x02, "1", {running, {"0", "0", "1", "3"}, running}, sensorNormal,
         "Fan failure - Fan unit level 04 - Fan 02"},
        {"position 8 disconnected", 43, 0x00, "1", {running, running, {"0", "0", "1", "3"}}, sensorNormal,
         "Fan failure - Fan unit level 04 - Fan 03"},
        {"unfitted positions connected", 44, 0xFF, "1", {running, running, running}, sensorNormal, nullptr},
        {"position 1 state 01", 54, 0x7F, "1", {{"1", "1", "1", "3"}, running, running}, sensorNormal,
         "Fan failure - Fan unit level 04 - Fan 01"},
        {"position 1 state 10", 54, 0xBF, "1", {{"1", "1", "1", "3"}, running, running}, sensorNormal,
         "Fan failure - Fan unit level 04 - Fan 01"},
        {"position 4 off", 52, 0xF0, "1", {running, {"1", "0", "0", "0"}, running}, sensorNormal, nullptr},
        {"position 4 speed 1", 52, 0xF1, "1", {running, {"1", "0", "1", "1"}, running}, sensorNormal, nullptr},
        {"position 8 speed 2", 50, 0xF2, "1", {running, running, {"1", "0", "1", "2"}}, sensorNormal, nullptr},
        {"position 8 state 11, off", 50, 0xFC, "1", {running, running, {"1", "1", "0", "0"}}, sensorNormal,
         "Fan failure - Fan unit level 04 - Fan 03"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The healthy frame at the end of the last case may have written events of its own, such
        // as a recovery. They are removed here so that the one event expected below belongs to
        // this case.
        pg.exec(QStringLiteral("DELETE FROM \"tb_EventIPDGroup01\""));
        deliverFrame(statusFrame().byte(c.at, c.value));
        EXPECT_EQ(unitRow({"CFM"}), QStringList{QLatin1String(c.cfm)});
        QList<QStringList> expected;
        for (int f = 0; f < 3; ++f)
            expected << (QStringList{levelText(f)} + c.fans.at(f));
        EXPECT_EQ(fans(), expected);
        EXPECT_EQ(sensorRow({"SensorControl", "CFMControl", "SensorStatus", "TempReading", "TempReadingStatus"}),
                  c.sensor);
        EXPECT_EQ(events(), c.event ? QStringList{QStringLiteral("[ - ] : ") + QLatin1String(c.event)} : QStringList());
        // Brings all the rows back to the healthy state. Some cases expect no event or a change
        // from a connected, running fan, which would not hold if the fault before were still
        // stored.
        deliverFrame(statusFrame());
    }
    EXPECT_TRUE(errorLogLines().isEmpty()) << errorLogLines().join('\n').toStdString();
}

TEST_F(HandFrameTest, FanItemsFollowTheRecordNotThePosition)
{
    searchByHand();
    // The switch of the fan at position 8 (fan record 03) read back: it is
    // confirmed by the record's level and told with it.
    g_FanPending(0, kUnit, 2).FanONOFF = QStringLiteral("0");
    // A plain poll stores the switched-off fan first and must leave the pending value alone. The
    // read-back after it finds nothing new for the row, but still confirms the change and writes
    // the event.
    deliverFrame(statusFrame().byte(50, 0xF0));
    deliver(QStringLiteral("0x25F"), statusFrame().byte(50, 0xF0).notation(), QStringLiteral("0"),
            QStringLiteral("CMDA0412"), QStringLiteral("erin"), QStringLiteral("eCx010403"));
    EXPECT_EQ(g_FanPending(0, kUnit, 2).FanONOFF, QStringLiteral("-"));
    EXPECT_EQ(events(), QStringList{"[ erin ] : Switch Fan OFF - Fan unit level 04 - Fan 03"});

    // A failed switch of the fan at position 4 forgets the pending value of
    // fan record 02 alone.
    g_FanPending(0, kUnit, 0).FanONOFF = QStringLiteral("1");
    g_FanPending(0, kUnit, 1).FanONOFF = QStringLiteral("1");
    // The sub-level "04" names the position on the unit, the event code ends in the fan record 02,
    // and the two differ here on purpose. Only the pending value of record index 1 may be cleared;
    // index 0 holds the same value and has to keep it.
    deliver(QStringLiteral("0x19F"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
            QStringLiteral("erin"), QStringLiteral("eCx010502"), QStringLiteral("04"), QStringLiteral("1"));
    EXPECT_EQ(g_FanPending(0, kUnit, 1).FanONOFF, QStringLiteral("-"));
    EXPECT_EQ(g_FanPending(0, kUnit, 0).FanONOFF, QStringLiteral("1"));
}

TEST_F(HandFrameTest, LastingFaultsAreToldOnceAndMailedAtEveryReply)
{
    searchByHand();
    g_SMTPServer.Interval = QStringLiteral("0");
    // The sensor without a reading, the fan at position 4 failed, three
    // replies in a row a second apart.
    const HandFrame faulty = statusFrame().put(23, "----").byte(52, 0xF7);
    for (int reply = 0; reply < 3; ++reply) {
        clock.advanceMs(1000);
        deliverFrame(faulty);
    }
    QStringList told = events();
    // Both events come from the same reply, and the test does not depend on which of them is
    // written first.
    told.sort();
    EXPECT_EQ(told, (QStringList{"[ - ] : Fan failure - Fan unit level 04 - Fan 02",
                                 "[ - ] : Temp. sensor disconnection - Fan unit level 04"}));
    EXPECT_EQ(sensorRow({"SensorStatus", "TempReading", "TempAlarm"}), (QStringList{"0", "----", "-"}));
    // mCx0401 and mCx0301 at each of the three replies.
    EXPECT_EQ(queuedMails(), 6);
}

TEST_F(HandFrameTest, UnitNotHeardSinceTheStartAnswersSilently)
{
    searchByHand();
    RecordChange<T_FanUnit> change(g_FanUnit(0, kUnit), g_FanUnitRollback, fanUnitColumns());
    change.set(&T_FanUnit::FanUnitStatus, QStringLiteral("#"));
    ASSERT_TRUE(change.save([&](const ChangeList &c) { return database.toSETFanUnit(0, kUnit, c); }));
    // A unit with status "#" goes to "1" without an event or a mail. A unit with status "0" was
    // told as lost, so its return is told as a reconnection.
    deliverFrame(statusFrame());
    EXPECT_EQ(unitRow({"FanUnitStatus", "SearchStatus"}), (QStringList{"1", "0"}));
    EXPECT_TRUE(events().isEmpty());
    EXPECT_EQ(queuedMails(), 0);
}

TEST_F(HandFrameTest, GroupShowsTheFaultsOfAllItsUnits)
{
    searchByHand();
    searchByHand(QStringLiteral("05"));
    // Fan record 02 of unit 04 fails, the temperature of unit 06 rises to
    // its alarm; then each of them is the last to reply in turn.
    deliverFrame(statusFrame().byte(52, 0xF7));
    // Sends the frame as it is, so the caller has to set byte 4 to '5' to make the unit index
    // "05". Slot 5 is unit level 06, with the id "0106".
    const auto deliverSixth = [&](const HandFrame &frame) {
        replies.EventToReturnDeviceData(0, "-", "-", "0x25F", "05", "--", "-", frame.notation(), "0", "-");
    };
    deliverSixth(statusFrame().byte(4, '5').byte(40, 0xF7));
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"FanUnitID\", \"FanStatus\", \"TStatus\" FROM \"tb_FanUnit\" ORDER BY 1")),
              (QList<QStringList>{{"0104", "1", "0"}, {"0106", "0", "1"}}));
    // Each unit has only one of the two faults, yet the group shows both. A summary made from the
    // unit that replied last would show one of them, which is why both units reply in turn.
    EXPECT_EQ(groupValues(), (QStringList{"1", "1"}));
    deliverFrame(statusFrame().byte(52, 0xF7));
    EXPECT_EQ(groupValues(), (QStringList{"1", "1"}));
    // Both well again.
    deliverFrame(statusFrame());
    // Unit 04 is well again, so the fan fault goes, but the temperature alarm of unit 06 has to
    // stay until that unit itself replies without it.
    EXPECT_EQ(groupValues(), (QStringList{"0", "1"}));
    deliverSixth(statusFrame().byte(4, '5'));
    EXPECT_EQ(groupValues(), (QStringList{"0", "0"}));
}

TEST_F(HandFrameTest, ALostUnitIsNoFaultOfItsGroup)
{
    searchByHand();
    const auto deliverSixth = [&](const HandFrame &frame) {
        replies.EventToReturnDeviceData(0, "-", "-", "0x25F", "05", "--", "-", frame.notation(), "0", "-");
    };
    deliverSixth(statusFrame().byte(4, '5'));
    EXPECT_EQ(groupValues(), (QStringList{"0", "0"}));

    // Unit 04 falls silent and is lost: its fans read "#", its own summary
    // is "0", and so is the group's when unit 06 replies well.
    fail();
    clock.advanceMs(30000);
    fail();
    clock.advanceMs(31000);
    fail();
    // The misses come at 0, 30 and 61 s, so the third is 31 s after the second and loses the unit.
    // Its fans are no longer connected then, but a lost unit must not count as one with a fan
    // failure.
    ASSERT_EQ(pg.rows(QStringLiteral("SELECT \"FanUnitStatus\", \"FanStatus\" FROM \"tb_FanUnit\" WHERE \"FanUnitID\" = '0104'")),
              (QList<QStringList>{{"0", "0"}}));
    deliverSixth(statusFrame().byte(4, '5'));
    EXPECT_EQ(groupValues(), (QStringList{"0", "0"}));
}

TEST_F(HandFrameTest, GroupSummaryLeavesOutEveryUnitThatIsNotMonitored)
{
    const QString sixth = QStringLiteral("05");
    // A new unit's first status, still searching, with a failed fan and the
    // temperature alarm: its own summary shows them, its group's does not.
    deliverFrame(statusFrame().byte(52, 0xF7).byte(40, 0xF7), QStringLiteral("1"), sixth);
    ASSERT_EQ(row(QStringLiteral("tb_FanUnit"), QStringLiteral("FanUnitID"), QStringLiteral("0106"),
                  {"FanUnitStatus", "SearchStatus", "TStatus"}),
              (QStringList{"-", "1", "1"}));
    EXPECT_EQ(groupValues(), (QStringList{"0", "0"}));

    // Both units identified; unit 06 keeps the fan failure and the alarm.
    searchByHand();
    searchByHand(sixth);
    deliverFrame(statusFrame().byte(52, 0xF7).byte(40, 0xF7), QStringLiteral("0"), sixth);
    ASSERT_EQ(groupValues(), (QStringList{"1", "1"}));

    // Each state of unit 06 alone, then a healthy reply of unit 04.
    const struct {
        // Each row names one field of the unit record and a value that takes the unit out of
        // monitoring. The field is a pointer to a member, so one loop can change and restore any
        // of them.
        const char *name;
        QString T_FanUnit::*field;
        const char *value;
    } states[] = {
        {"in maintenance", &T_FanUnit::MaintenanceStatus, "1"},
        {"lost", &T_FanUnit::FanUnitStatus, "0"},
        {"not answered since the start", &T_FanUnit::FanUnitStatus, "#"},
        {"never confirmed", &T_FanUnit::FanUnitStatus, "-"},
        {"searching again after a new login", &T_FanUnit::SearchStatus, "1"},
        {"empty slot", &T_FanUnit::FanUnitID, "-"},
    };
    // This name hides the simulated unit of the fixture for the rest of the test. What changes
    // below is the stored record of slot 5, not the unit that sends the replies.
    T_FanUnit &unit = g_FanUnit(0, 5);
    for (const auto &state : states) {
        SCOPED_TRACE(state.name);
        const QString kept = unit.*state.field;
        // Only the record in memory is changed, and the row of unit 06 keeps its faults. The reply
        // of unit 04 then makes the summary anew, so a "0" shows that the summary follows the
        // records in memory.
        unit.*state.field = QLatin1String(state.value);
        deliverFrame(statusFrame());
        EXPECT_EQ(groupValues(), (QStringList{"0", "0"}));
        // With the field restored both faults have to come back at the next reply. That shows the
        // changed field alone had kept the unit out, and it leaves the right start for the next
        // state.
        unit.*state.field = kept;
        deliverFrame(statusFrame());
        EXPECT_EQ(groupValues(), (QStringList{"1", "1"}));
    }
}

TEST_F(HandFrameTest, GroupSummaryClearsWhenItsOnlyFaultyUnitIsLostOrRemovedOrTheGroupStops)
{
    const struct {
        const char *name;
        std::function<void()> leave;
    } ways[] = {
        {"unit lost",
         [&] {
             // The loss is brought about by the real timing: misses at 0, 30 and 61 s. A failed
             // ASSERT in here ends only this function and not the test, so the checks after the
             // call still run.
             fail();
             clock.advanceMs(30000);
             fail();
             clock.advanceMs(31000);
             fail();
             ASSERT_EQ(unitRow({"FanUnitStatus"}), QStringList{"0"});
         }},
        {"unit removed by the error-device event", [&] { replies.EventToReturnErrorDevice(0, kLevel); }},
        {"group disconnected", [&] { supervision.EventToReturnIPDGroupConnStatus(0, QStringLiteral("0")); }},
        {"group stopped",
         [&] {
             start(0);
             supervision.EventTimerCompleted(0, 1);
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        // Each way of leaving takes the unit or its values away, so a new search by hand brings it
        // back first. The ways share one database and one supervision object and therefore run in
        // the order of the table.
        searchByHand();
        deliverFrame(statusFrame().byte(52, 0xF7).byte(40, 0xF7));
        ASSERT_EQ(groupValues(), (QStringList{"1", "1"}));
        way.leave();
        EXPECT_EQ(groupValues(), (QStringList{"0", "0"}));
        // The group's record in memory has to agree with its row. The two texts are joined, so
        // "00" means that neither fault is left.
        EXPECT_EQ(g_IPDGroup(0).FanStatus + g_IPDGroup(0).TStatus, QStringLiteral("00"));
    }
}

TEST_F(HandFrameTest, CutOrUnreadableStatusChangesNoRowAndCountsAsNoAnswer)
{
    searchByHand();
    const QString versions = QStringLiteral(
        "SELECT string_agg(xmin::text, ',' ORDER BY k) FROM (SELECT xmin, \"FanUnitID\" AS k FROM \"tb_FanUnit\" "
        "UNION ALL SELECT xmin, \"FanID\" FROM \"tb_Fan\" UNION ALL SELECT xmin, \"SensorID\" FROM \"tb_Sensor\" "
        "UNION ALL SELECT xmin, \"GroupID\" FROM \"tb_IPDGroup\") AS v");
    // Taken once for all the cases. The good frame at the end of each case repeats the stored
    // values and must not write either, or the next comparison would fail.
    const QString before = pg.value(versions);
    const QByteArray whole = statusFrame().bytes();
    // The manufacturing code takes bytes 58 to 65, so 62 bytes leave only its first four
    // characters. That part must not be taken for the code of another unit, which would delete the
    // fans. With 50 bytes the fan states from byte 50 on are missing altogether.
    const struct {
        const char *name;
        QString data;
    } cases[] = {
        {"cut inside the manufacturing code", toConvertByte2CmdStr(whole.left(62))},
        {"cut inside the fan states", toConvertByte2CmdStr(whole.left(50))},
        {"cut after the code byte", toConvertByte2CmdStr(whole.left(8))},
        {"unit index not digits", statusFrame().byte(3, 'A').notation()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        deliver(QStringLiteral("0x25F"), c.data);
        EXPECT_EQ(pg.value(versions), before);
        EXPECT_TRUE(g_FanUnit(0, kUnit).NoResponse);
        EXPECT_EQ(g_FanUnit(0, kUnit).ManufacturingCode, QStringLiteral("MC123456"));
        // A readable status after each case clears the flag again and forgets the miss, so the cut
        // frames never add up to a lost unit.
        deliverFrame(statusFrame());
        EXPECT_FALSE(g_FanUnit(0, kUnit).NoResponse);
    }
    EXPECT_TRUE(events().isEmpty());
    EXPECT_TRUE(errorLogLines().isEmpty()) << errorLogLines().join('\n').toStdString();
}

// ---- alarm decisions ----------------------------------------------------------------

TEST(AlarmDecisions, FanKindsAndTemperatureStates)
{
    using K = FanEventKind;
    // The first value is the connection before the reply, the second the one after it. Coming from
    // "#" or "-" to "1" is no recovery, since no failure was told before, but going from "#" to
    // "0" is a failure.
    const struct {
        const char *before, *after;
        K kind;
    } connections[] = {{"1", "0", K::Failure}, {"0", "1", K::Recovery}, {"#", "1", K::None}, {"-", "1", K::None},
                       {"#", "0", K::Failure}, {"1", "1", K::None}};
    for (const auto &c : connections)
        EXPECT_EQ(fanConnectionChange(QLatin1String(c.before), QLatin1String(c.after)), c.kind) << c.before << c.after;
    // The states are "0" for well and "1" for failed. With "0" as the third argument the same step
    // from "0" to "1" is no failure, and a step from "-" to "0" is no recovery.
    EXPECT_EQ(fanStateChange("0", "1", "1"), K::Failure);
    EXPECT_EQ(fanStateChange("1", "0", "1"), K::Recovery);
    EXPECT_EQ(fanStateChange("-", "0", "1"), K::None);
    EXPECT_EQ(fanStateChange("0", "1", "0"), K::None);

    EXPECT_EQ(temperatureStateOf(false, "0350", "0350"), "2");
    EXPECT_EQ(temperatureStateOf(false, "0349", "0350"), "0");
    EXPECT_EQ(temperatureStateOf(false, "0350", "0000"), "0");
    EXPECT_EQ(temperatureStateOf(false, "----", "0300"), "0");
    EXPECT_EQ(temperatureStateOf(true, "0100", "0300"), "1");
    // Dashes are accepted as "no reading", but a text that mixes digits with something else is an
    // error and must not be turned into a temperature.
    EXPECT_THROW(temperatureStateOf(false, "03x0", "0300"), KwxError);
}

TEST(AlarmDecisions, TemperatureStateAtEachReading)
{
    // The unit's alarm bit decides first and gives "1" whatever the reading is, even below the
    // threshold or missing. Without it a reading at or above the threshold gives "2": 0350 against
    // 0350 does, 0349 does not. A threshold of "0000" or "-" means that none is set.
    const struct {
        bool alarmBit;
        const char *reading, *alert, *state;
    } cases[] = {
        {false, "0351", "0350", "2"}, {false, "0350", "0350", "2"}, {false, "0349", "0350", "0"},
        {false, "0350", "0000", "0"}, {false, "0350", "-", "0"},    {false, "----", "0300", "0"},
        {false, "-", "0300", "0"},    {true, "0100", "0300", "1"},  {true, "0400", "0300", "1"},
        {true, "----", "0300", "1"},  {true, "-", "-", "1"},        {true, "0100", "0000", "1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(temperatureStateOf(c.alarmBit, QLatin1String(c.reading), QLatin1String(c.alert)),
                  QLatin1String(c.state))
            << c.alarmBit << " " << c.reading << " " << c.alert;
}

TEST(AlarmDecisions, TemperatureTransitionsWithTheirEventsAndMails)
{
    const auto event = [](const char *code) { return AlarmAction{AlarmAction::Kind::Event, QLatin1String(code)}; };
    const auto mail = [](const char *code) { return AlarmAction{AlarmAction::Kind::Mail, QLatin1String(code)}; };
    const AlarmAction reArm{AlarmAction::Kind::ReArmTempMail, QString()};
    // The mail interval starts afresh before the first mail of a new state.
    const AlarmActions toAlarm{event("eCx0503"), reArm, mail("mCx0303")};
    const AlarmActions toRising{event("eCx0505"), reArm, mail("mCx0305")};
    // The return to normal has a mail but no re-arm, unlike the two ways into a fault.
    const AlarmActions toNormal{event("eCx0504"), mail("mCx0304")};
    // State "-": never read since the slot was reset.
    const struct {
        const char *before, *after;
        AlarmActions actions;  // sensor on and reading, out of maintenance
    } transitions[] = {
        {"-", "0", {}},
        {"0", "0", {}},
        {"-", "1", toAlarm},
        {"0", "1", toAlarm},
        {"2", "1", toAlarm},
        {"1", "1", {mail("mCx0303")}},
        {"-", "2", toRising},
        {"0", "2", toRising},
        {"1", "2", toRising},
        {"2", "2", {mail("mCx0305")}},
        {"1", "0", toNormal},
        {"2", "0", toNormal},
    };
    for (const auto &t : transitions) {
        const QString before = QLatin1String(t.before);
        const QString after = QLatin1String(t.after);
        SCOPED_TRACE((before + QStringLiteral(" -> ") + after).toStdString());
        EXPECT_EQ(temperatureAlarms(before, after, "1", "1", true), t.actions);

        // In maintenance: neither event nor mail; a new alarm or rising
        // alert still starts its mail interval afresh.
        AlarmActions inMaintenance;
        // Only a step into "1" or "2" counts as new. From "1" to "2" the interval starts afresh,
        // while "1" to "1" and "1" to "0" give an empty list.
        if (before != after && (after == "1" || after == "2"))
            inMaintenance << reArm;
        EXPECT_EQ(temperatureAlarms(before, after, "1", "1", false), inMaintenance);

        // A sensor switched off, or on without a reading: no event and no new
        // interval; the mail of an alarm or rising alert at every reply.
        AlarmActions lasting;
        // Only the state after the reply matters here. A step from "0" to "1" gives the mail
        // mCx0303 alone, without the event and the re-arm, and a step from "1" to "0" gives
        // nothing.
        if (after == "1")
            lasting << mail("mCx0303");
        if (after == "2")
            lasting << mail("mCx0305");
        EXPECT_EQ(temperatureAlarms(before, after, "0", "-", true), lasting) << "sensor off";
        EXPECT_EQ(temperatureAlarms(before, after, "1", "0", true), lasting) << "no reading";
    }
}

} // namespace
} // namespace kwx::test
