// The request handlers against the real database and idle group links:
// what an accepted request queues, marks and holds pending; what a guard
// refuses silently; and hostile or malformed sub-requests, each of which
// changes nothing and writes one error-log line.
#include "common/ErrorLog.h"
#include "requests/RequestWorld.h"

#include "common/Encryption.h"
#include "device/M_FAN_Cmd.h"
#include "notify/M_KWXEvent.h"
#include "platform/Random.h"

#include "support/QtPrinters.h"

#include <QRegularExpression>

#include <gmock/gmock.h>

namespace kwx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// QString form of the separator, needed where an expected entry is built by joining its five
// fields instead of being split.
const QString RS(kRecordSeparator);

// One queued entry cut into its five text fields, in the order in which they stand in the queue
// text. The fields stay strings so that a test can compare exact padding and leading zeros.
struct Entry {
    QString id, user, command, special, event;
};

Entry entryOf(const QString &text)
{
    // value() gives an empty string for a field that is absent, so an entry with too few
    // separators fails the later comparison instead of reading past the end of the list.
    const QStringList fields = text.split(kRecordSeparator);
    return {fields.value(0), fields.value(1), fields.value(2), fields.value(3), fields.value(4)};
}

// The wire bytes the link sends for a queued entry's command.
QByteArray wireOf(const QString &command)
{
    // A command is cut by position: five characters of code, two of unit slot, two of fan position
    // or "--", then the data. "0x19F02040" becomes "0x19F", "02", "04" and "0". A code of another
    // length would shift every later part.
    return toFrameWireBytes(toBuildCmd(command.left(5), command.mid(5, 2), command.mid(7, 2), command.mid(9), QStringLiteral("0000")));
}

// Fixture for the device requests. The table-driven tests call SetUp() again for each case, on top
// of the call the framework makes, so that no pending value, marker or queue entry of one case
// reaches the next.
class RequestHandlersTest : public RequestWorldTest {
protected:
    void SetUp() override
    {
        RequestWorldTest::SetUp();
        toInitLayouts();
    }
};

// ---- accepted commands --------------------------------------------------------

struct Accepted {
    const char *name;
    QString code;
    QStringList parameters;
    QString command;      // exact Command field of the entry
    QString eventNumber;
    // A function and not a value, because the pending record has to be read after the request has
    // run and after SetUp() has prepared the world for the case.
    std::function<QString()> pending;
    // Kept apart from the command because the two can differ: a 20-character name is held pending
    // in full, while the command carries its first 16 characters.
    QString pendingValue;
    QByteArray wire;      // what goes out for it
};

// Ties the four results of one accepted request together: the entry's id is also the marker's id,
// the pending value is what the request asked for, and the entry's command is built into the exact
// bytes for the device. The event is only named in the entry, not yet written.
TEST_F(RequestHandlersTest, EachAcceptedCommandWritesItsMarkerSetsItsPendingValueAndQueuesItsExactEntry)
{
    // Frame start followed by the unit slot as two ASCII digits. Level 3 in the parameters is slot
    // 2, hence "02" both here and in every expected command.
    const QByteArray head = QByteArray::fromHex("064641") + "02";
    const QByteArray tail = QByteArray::fromHex("470D0A");
    // Texts are trimmed, lose characters such as # ; & and quotes, and fill 16 places: "  Rack #7;
    // B&C  " becomes "Rack 7 BC", nine characters plus seven spaces. Numbers are widened, so alarm
    // 300 travels as "0300"; the alert of 250 is not part of the entry. Fan level 4 is slot 3 but
    // device position 04, because this unit has no position 03.
    const Accepted cases[] = {
        {"FDT01", "FDT01", {"1", "3", "  Rack #7; B&C  "}, "0x12F02--Rack 7 BC       ", "eCx0101",
         [] { return g_FanUnitPending(0, kUnit).Name; }, "Rack 7 BC", head + '\x05' + "Rack 7 BC       " + tail},
        {"FDT01 long", "FDT01", {"01", "03", "ABCDEFGHIJKLMNOPQRST"}, "0x12F02--ABCDEFGHIJKLMNOP", "eCx0101",
         [] { return g_FanUnitPending(0, kUnit).Name; }, "ABCDEFGHIJKLMNOPQRST", head + '\x05' + "ABCDEFGHIJKLMNOP" + tail},
        {"FDT01 empty", "FDT01", {"1", "3", ""}, "0x12F02--                ", "eCx0101",
         [] { return g_FanUnitPending(0, kUnit).Name; }, "", head + '\x05' + QByteArray(16, ' ') + tail},
        {"FDT02", "FDT02", {"1", "3", "Aisle 4"}, "0x11F02--Aisle 4         ", "eCx0102",
         [] { return g_FanUnitPending(0, kUnit).Location; }, "Aisle 4", head + '\x04' + "Aisle 4         " + tail},
        {"FDT03", "FDT03", {"1", "3", "3"}, "0x10F02--3", "eCx0103",
         [] { return g_FanUnitPending(0, kUnit).CFM; }, "3", head + '\x03' + "3" + tail},
        {"FDT06 at a gap", "FDT06", {"1", "3", "4", "0"}, "0x19F02040", "eCx010404",
         [] { return g_FanPending(0, kUnit, 3).FanONOFF; }, "0", head + '\x12' + "040" + "003" + tail},
        {"SDT01", "SDT01", {"1", "3", "1", "0"}, "0x18F02--00", "eCx0201",
         [] { return g_SensorPending(0, kUnit, 0).SensorControl; }, "0", head + '\x11' + "00" + tail},
        {"SDT03", "SDT03", {"1", "3", "01", "1"}, "0x18F02--11", "eCx0203",
         [] { return g_SensorPending(0, kUnit, 0).CFMControl; }, "1", head + '\x11' + "11" + tail},
        {"SDT04", "SDT04", {"1", "3", "1", "Outlet 'top'"}, "0x17F02--Outlet top      ", "eCx0204",
         [] { return g_SensorPending(0, kUnit, 0).Location; }, "Outlet top", head + '\x10' + "Outlet top      " + tail},
        {"SDT05", "SDT05", {"1", "3", "1", "300", "250"}, "0x16F02--0300", "eCx0205",
         [] { return g_SensorPending(0, kUnit, 0).TempAlarm; }, "0300", head + '\x09' + "0300100" + tail},
        {"SDT05 repeating the alarm, no alert", "SDT05", {"1", "3", "1", "400", "0"}, "0x16F02--0400", "eCx0205",
         [] { return g_SensorPending(0, kUnit, 0).TempAlarm; }, "0400", head + '\x09' + "0400100" + tail},
    };
    for (const Accepted &c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for each case: the first three all set a fan unit name, and the value left
        // pending by one would make the next be refused.
        SetUp();
        run(sub(c.code, c.parameters));
        // Has to stop the test on failure, since the next statement takes the first entry by
        // index.
        ASSERT_EQ(queued().size(), 1);
        const Entry entry = entryOf(queued()[0]);
        // The marker id is the request id R1 followed by the random draw, which has between three
        // and nine digits. Only its shape can be checked here, as the generator is not seeded.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^R1\\d{3,9}$")).match(entry.id).hasMatch()) << entry.id.toStdString();
        EXPECT_EQ(entry.user, QStringLiteral("admin"));
        EXPECT_EQ(entry.command, c.command);
        EXPECT_EQ(entry.special, QStringLiteral("-"));
        EXPECT_EQ(entry.event, c.eventNumber);
        EXPECT_EQ(markers(), (QList<QStringList>{{entry.id, QStringLiteral("01")}}));
        EXPECT_EQ(c.pending(), c.pendingValue);
        // Compared as spaced hex text so that a failure shows the differing byte even where it is
        // a control character.
        EXPECT_EQ(wireOf(entry.command).toHex(' '), c.wire.toHex(' '));
        EXPECT_THAT(events(), IsEmpty()) << "the confirmation writes the event";
        EXPECT_THAT(errorLogLines(), IsEmpty());
    }
}

// One request for the whole unit fans out into six entries, each with its own marker and pending
// value. Unlike the single-fan request, it is not held back by a fan that already has a value
// pending.
TEST_F(RequestHandlersTest, SwitchingAllFansQueuesOneEntryAndMarkerPerFanByItsDevicePosition)
{
    g_FanPending(0, kUnit, 1).FanONOFF = QStringLiteral("1");  // in flight: overwritten
    run(sub(QStringLiteral("FDT04"), {"1", "3", "0"}));

    const QStringList entries = queued();
    ASSERT_EQ(entries.size(), 6);
    // Device positions of fan slots 0 to 5. Position 03 is a gap, so from slot 3 on the position
    // is one higher than the slot; a command built from the slot number would address the wrong
    // fan.
    const char *positions[] = {"00", "01", "02", "04", "05", "06"};
    QStringList ids;
    for (int f = 0; f < 6; ++f) {
        const Entry entry = entryOf(entries[f]);
        // The fan's slot digit closes the id, after the random digits. It keeps the six ids apart
        // even when two draws give the same number.
        EXPECT_TRUE(entry.id.startsWith(QStringLiteral("R1")) && entry.id.endsWith(QString::number(f))) << entry.id.toStdString();
        EXPECT_EQ(entry.command, QStringLiteral("0x19F02") + QLatin1String(positions[f]) + QStringLiteral("0"));
        // The event number ends with the fan level, which is the slot plus one and not the device
        // position: slot 3 sends position 04 and reports level 04, while slot 0 sends 00 and
        // reports 01.
        EXPECT_EQ(entry.event, QStringLiteral("eCx0104") + levelText(f));
        EXPECT_EQ(g_FanPending(0, kUnit, f).FanONOFF, QStringLiteral("0"));
        ids << entry.id;
    }
    // The entries come in fan order and their random digits follow no order, so the ids are sorted
    // before they are compared with the stored rows.
    std::sort(ids.begin(), ids.end());
    QStringList stored;
    for (const QStringList &row : markers())
        stored << row[0];
    EXPECT_EQ(stored, ids);

    // "1" switches nothing off; FDT05 with "1" switches every fan on again.
    run(sub(QStringLiteral("FDT04"), {"1", "3", "1"}));
    // Still the six entries of the first request, as this one is refused.
    EXPECT_EQ(queued().size(), 6);
    run(sub(QStringLiteral("FDT05"), {"1", "3", "1"}));
    // The "0" still pending for each fan does not stop the opposite request, so six more entries
    // join the first six. Index 11 is then the last fan of the second request: position 06, value
    // 1, level 06.
    EXPECT_EQ(queued().size(), 12);
    EXPECT_EQ(entryOf(queued()[11]).command, QStringLiteral("0x19F02061"));
    EXPECT_EQ(entryOf(queued()[11]).event, QStringLiteral("eCx010506"));
}

// A fan takes part only if it has both an id and a device position. Slot 1 loses its id and slot 4
// its position, which leaves slots 0, 2, 3 and 5 at positions 00, 02, 04 and 06. The request is
// still carried out for these.
TEST_F(RequestHandlersTest, AllFansSkipsSlotsWithoutAFanOrWithoutADevicePosition)
{
    g_Fan(0, kUnit, 1).FanID = QStringLiteral("-");
    g_Fan(0, kUnit, 4).FanIndex = QStringLiteral("-");
    run(sub(QStringLiteral("FDT05"), {"1", "3", "1"}));
    QStringList commands;
    for (const QString &text : queued())
        commands << entryOf(text).command;
    EXPECT_EQ(commands, (QStringList{"0x19F02001", "0x19F02021", "0x19F02041", "0x19F02061"}));
    EXPECT_EQ(markers().size(), 4);
}

// Each kind of setting has its own pending value, and that value alone decides whether a further
// request of the kind is accepted.
TEST_F(RequestHandlersTest, APendingValueRefusesASecondRequestOfItsKindUntilItIsCleared)
{
    run(sub(QStringLiteral("FDT01"), {"1", "3", "First"}));
    // Snapshot for the comparison after the second request: a refusal must leave all of it equal,
    // not just the queue length.
    const QString before = everything();
    run(sub(QStringLiteral("FDT01"), {"1", "3", "Second"}));
    EXPECT_EQ(everything(), before);
    // Other kinds are not held back by it.
    run(sub(QStringLiteral("FDT02"), {"1", "3", "Elsewhere"}));
    EXPECT_EQ(queued().size(), 2);
    // A failed command clears it (the reply handling calls this).
    toDELPendingRequest(QStringLiteral("eCx0101"), 0, kUnit, 0);
    run(sub(QStringLiteral("FDT01"), {"1", "3", "Second"}));
    // Clearing the pending value does not take the first entry out of the queue, so the count is
    // the first name, the location and the second name.
    EXPECT_EQ(queued().size(), 3);
    EXPECT_EQ(g_FanUnitPending(0, kUnit).Name, QStringLiteral("Second"));
    EXPECT_THAT(errorLogLines(), IsEmpty());
}

// ---- guards: refused silently -------------------------------------------------------

struct Guarded {
    const char *name;
    // May be empty, for the cases in which the parameters alone are enough for a refusal; it is
    // tested before the call.
    std::function<void()> arrange;
    QString code;
    QStringList parameters;
};

// Covers requests that are well formed but do not apply at the moment. They are told apart from
// malformed ones by the log: here nothing is written, whereas a malformed request costs one line.
TEST_F(RequestHandlersTest, AGuardThatFailsChangesNothingAndWritesNoLine)
{
    // The alert must lie below the alarm: 300 with 250 is accepted elsewhere, 300 with 300 or 350
    // is refused here. Alarm 0 and alarm 1000 are refused silently as out of range, whereas
    // "00300" is malformed because of its five digits. The switch codes each accept one value
    // only, so FDT04 and FDT06 ignore "1" while FDT05 and FDT07 ignore "0".
    const Guarded cases[] = {
        {"FDT01 same cleaned name", {}, "FDT01", {"1", "3", " RACK A;"}},
        {"FDT01 pending", [] { g_FanUnitPending(0, kUnit).Name = QStringLiteral("x"); }, "FDT01", {"1", "3", "New"}},
        {"FDT01 not answering", [] { g_FanUnit(0, kUnit).FanUnitStatus = QStringLiteral("0"); }, "FDT01", {"1", "3", "New"}},
        {"FDT02 in maintenance", [] { g_FanUnit(0, kUnit).MaintenanceStatus = QStringLiteral("1"); }, "FDT02", {"1", "3", "New"}},
        {"FDT02 empty slot", {}, "FDT02", {"1", "4", "New"}},
        {"FDT03 same level", {}, "FDT03", {"1", "3", "1"}},
        {"FDT04 with 1", {}, "FDT04", {"1", "3", "1"}},
        {"FDT05 with 0", {}, "FDT05", {"1", "3", "0"}},
        {"FDT04 not answering", [] { g_FanUnit(0, kUnit).FanUnitStatus = QStringLiteral("#"); }, "FDT04", {"1", "3", "0"}},
        {"FDT05 fan count no number", [] { g_FanUnit(0, kUnit).TotalNumberOfFan = QStringLiteral("-"); }, "FDT05", {"1", "3", "1"}},
        {"FDT06 with 1", {}, "FDT06", {"1", "3", "2", "1"}},
        {"FDT07 with 0", {}, "FDT07", {"1", "3", "2", "0"}},
        {"FDT07 fan already on", {}, "FDT07", {"1", "3", "2", "1"}},
        {"FDT06 fan pending", [] { g_FanPending(0, kUnit, 1).FanONOFF = QStringLiteral("1"); }, "FDT06", {"1", "3", "2", "0"}},
        {"FDT08 1 while searched", [] { g_FanUnit(0, kUnit).SearchStatus = QStringLiteral("1"); }, "FDT08", {"1", "3", "1"}},
        {"SDT01 with 1", {}, "SDT01", {"1", "3", "1", "1"}},
        {"SDT02 with 0", {}, "SDT02", {"1", "3", "1", "0"}},
        {"SDT02 already on", {}, "SDT02", {"1", "3", "1", "1"}},
        {"SDT03 deactivated", [] { g_Sensor(0, kUnit, 0).SensorControl = QStringLiteral("0"); }, "SDT03", {"1", "3", "1", "1"}},
        {"SDT04 same cleaned location", {}, "SDT04", {"1", "3", "1", "INLET#"}},
        {"SDT04 deactivated", [] { g_Sensor(0, kUnit, 0).SensorControl = QStringLiteral("0"); }, "SDT04", {"1", "3", "1", "X"}},
        {"SDT05 alert equals alarm", {}, "SDT05", {"1", "3", "1", "300", "300"}},
        {"SDT05 alert above alarm", {}, "SDT05", {"1", "3", "1", "300", "350"}},
        {"SDT05 alarm 0", {}, "SDT05", {"1", "3", "1", "0", "0"}},
        {"SDT05 alarm 1000", {}, "SDT05", {"1", "3", "1", "1000", "0"}},
        {"SDT05 pending", [] { g_SensorPending(0, kUnit, 0).TempAlarm = QStringLiteral("0300"); }, "SDT05", {"1", "3", "1", "200", "0"}},
        {"SDT06 deactivated", [] { g_Sensor(0, kUnit, 0).SensorControl = QStringLiteral("0"); }, "SDT06", {"1", "3", "1", "300", "250"}},
        {"SDT06 in maintenance", [] { g_FanUnit(0, kUnit).MaintenanceStatus = QStringLiteral("1"); }, "SDT06", {"1", "3", "1", "300", "250"}},
    };
    for (const Guarded &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.arrange)
            c.arrange();
        // Taken after the arrangement, so that the change made for the case is in both snapshots
        // and only the request's own effect could show.
        const QString before = everything();
        run(sub(c.code, c.parameters));
        EXPECT_EQ(everything(), before);
        EXPECT_THAT(errorLogLines(), IsEmpty());
    }
}

// Separates "-", a sensor whose state is not known yet, from "0", a deactivated one. Only "0"
// blocks the settings; both requests here are accepted and each adds one entry.
TEST_F(RequestHandlersTest, ASensorNotYetReportedTakesTheSettingRequests)
{
    g_Sensor(0, kUnit, 0).SensorControl = QStringLiteral("-");
    run(sub(QStringLiteral("SDT03"), {"1", "3", "1", "1"}));
    run(sub(QStringLiteral("SDT05"), {"1", "3", "1", "300", "0"}));
    EXPECT_EQ(queued().size(), 2);
}

// ---- hostile and malformed: one line each, nothing else -----------------------------

struct Hostile {
    const char *name;
    QString subRequest;
    // Default for the cases that test the sub-request itself; the two cases about the login give
    // their own user.
    QString user = QStringLiteral("admin");
};

// Every case must be stopped before it touches memory, database or queue, and must leave exactly
// one line, so that a refused request can be traced without filling the log.
TEST_F(RequestHandlersTest, MalformedOrHostileSubRequestsChangeNothingAndWriteOneLineEach)
{
    const QString US(kUnitSeparator);
    const auto s = [](const char *code, QStringList parameters) { return sub(QLatin1String(code), parameters); };
    // Levels may have one or two digits, so "1" and "01" both work while "001", "+1" and " 1" do
    // not. The CFM level is stricter and takes a single digit, which is why "01" fails there.
    // Level 2 is a valid group number but has no configured group. An empty extra field still
    // counts as a field, and the code is expected after exactly four characters.
    const Hostile cases[] = {
        {"unknown code", s("XYZ99", {"1"})},
        {"code in lower case", s("fdt09", {"1", "3"})},
        {"code one place early", QStringLiteral("000FDT09") + US + "-" + US + "1" + US + "3"},
        {"no separators at all", QStringLiteral("0000FDT09")},
        {"missing parameter", s("FDT01", {"1", "3"})},
        {"extra field", s("FDT09", {"1", "3", ""})},
        {"5000 characters", s("FDT01", {"1", "3", QString(4980, QLatin1Char('A'))})},
        {"group level with SQL", s("FDT09", {"01; DROP TABLE \"tb_FanUnit\"", "3"})},
        {"group level 0", s("0x004", {"0"})},
        {"group level 31", s("0x004", {"31"})},
        {"group level three digits", s("0x003", {"001"})},
        {"group level signed", s("FDT03", {"+1", "3", "2"})},
        {"group level blank", s("FDT03", {" 1", "3", "2"})},
        {"group not configured", s("0x004", {"2"})},
        {"unit level 17", s("FDT09", {"1", "17"})},
        {"unit level 0", s("FDT08", {"1", "0", "1"})},
        {"fan level 10", s("FDT06", {"1", "3", "10", "0"})},
        {"fan slot without fan", s("FDT06", {"1", "3", "8", "0"})},
        {"fan value not a switch", s("FDT07", {"1", "3", "2", "on"})},
        {"all fans value not a switch", s("FDT04", {"1", "3", "x"})},
        {"CFM 4", s("FDT03", {"1", "3", "4"})},
        {"CFM 01", s("FDT03", {"1", "3", "01"})},
        {"CFM empty", s("FDT03", {"1", "3", ""})},
        {"maintenance 2", s("FDT08", {"1", "3", "2"})},
        {"maintenance empty", s("FDT08", {"1", "3", ""})},
        {"maintenance of an empty slot", s("FDT08", {"1", "4", "1"})},
        {"sensor level 2", s("SDT01", {"1", "3", "2", "0"})},
        {"sensor value 2", s("SDT03", {"1", "3", "1", "2"})},
        {"alarm no number", s("SDT05", {"1", "3", "1", "abc", "0"})},
        {"alarm signed", s("SDT06", {"1", "3", "1", "+300", "0"})},
        {"alarm five digits", s("SDT05", {"1", "3", "1", "00300", "0"})},
        {"no confirmed login", s("FDT09", {"1", "3"}), QStringLiteral("oper")},
        {"user with quote", s("FDT09", {"1", "3"}), QStringLiteral("admin' OR '1'='1")},
        {"login ticket of 101 characters", s("0x001", {"admin", QString(32, QLatin1Char('A')), QString(101, QLatin1Char('t'))})},
        {"logout ticket with control character", s("0x002", {QStringLiteral("ticket-00") + QChar(30)})},
    };
    for (const Hostile &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // No line of an earlier case counted: several cases are refused with
        // the same line, which the error log would count within a minute.
        toFlushErrorLogRepeats();
        const QString before = everything();
        // Counted after the flush, because the flush can itself write a line about repeats, which
        // must not be charged to this case.
        const int linesBefore = int(errorLogLines().size());
        run(c.subRequest, c.user);
        EXPECT_EQ(everything(), before);
        const QStringList lines = errorLogLines().mid(linesBefore);
        EXPECT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        // The line must not copy long input. Both the 4980-character name and the 32-character
        // digest consist of the letter A, so a run of ten would show that the value had been
        // written out.
        EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("AAAAAAAAAA")));
    }
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_FanUnit\"")), QStringLiteral("1"));
}

// Field 0 may carry more than the four characters and the code; a
// sub-request that is malformed is refused with a line that says what is
// wrong with it.
TEST_F(RequestHandlersTest, AFieldZeroLongerThanItsCodeIsCarriedOutAndAMalformedLineNamesWhatIsWrong)
{
    const QString US(kUnitSeparator);
    // Field 0 is four characters, the five-character code and here the extra text "/web-2", which
    // is ignored. Field 1 is "-", and the parameters start at field 2.
    run(QStringLiteral("0000FDT03/web-2") + US + QStringLiteral("-") + US + QStringLiteral("1") + US + QStringLiteral("3") + US +
        QStringLiteral("2"));
    ASSERT_EQ(queued().size(), 1);
    EXPECT_EQ(entryOf(queued()[0]).command, QStringLiteral("0x10F02--2"));
    EXPECT_THAT(errorLogLines(), IsEmpty());

    // In M2 the field after the code is missing, so the first "1" takes its place and only "3" is
    // left as a parameter: two expected, one given. M1 has no separator at all and is reported
    // differently, as there is nothing to count.
    struct Case {
        const char *id;
        QString subRequest;
        const char *ending;
    } cases[] = {
        {"M1", QStringLiteral("0000FDT09"), "request M1 FDT09: malformed sub-request (no field after the code)"},
        {"M2", QStringLiteral("0000FDT09-long") + US + QStringLiteral("1") + US + QStringLiteral("3"),
         "request M2 FDT09: malformed sub-request (2 parameters expected, 1 given)"},
        {"M3", sub(QStringLiteral("FDT01"), {"1", "3"}), "request M3 FDT01: malformed sub-request (3 parameters expected, 2 given)"},
        {"M4", sub(QStringLiteral("FDT09"), {"1", "3", ""}), "request M4 FDT09: malformed sub-request (2 parameters expected, 3 given)"},
    };
    for (const Case &c : cases) {
        const int linesBefore = int(errorLogLines().size());
        run(c.subRequest, QStringLiteral("admin"), QLatin1String(c.id));
        const QStringList lines = errorLogLines().mid(linesBefore);
        ASSERT_EQ(lines.size(), 1) << c.id;
        // Only the ending is compared, because the log puts its own text in front of the message.
        EXPECT_TRUE(lines[0].endsWith(QLatin1String(c.ending))) << lines[0].toStdString();
    }
    EXPECT_EQ(queued().size(), 1);
}

// Authority is looked up for each request, not kept from an earlier one: the same user is
// accepted, then refused while the account is disabled, and refused again once it is enabled but
// logged out.
TEST_F(RequestHandlersTest, AnAccountThatIsDisabledOrLoggedOutLosesItsAuthority)
{
    pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Enable\"='1',\"UserID\"='oper' WHERE \"SystemUserID\"='01'"));
    login(QStringLiteral("01"));
    run(sub(QStringLiteral("FDT03"), {"1", "3", "2"}), QStringLiteral("oper"));
    EXPECT_EQ(queued().size(), 1);
    EXPECT_EQ(entryOf(queued()[0]).user, QStringLiteral("oper"));

    pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Enable\"='0' WHERE \"SystemUserID\"='01'"));
    // Uses another kind of request than the accepted one. A second FDT03 could be refused silently
    // because of its pending value, which would hide whether the account was the reason.
    run(sub(QStringLiteral("FDT01"), {"1", "3", "New"}), QStringLiteral("oper"));
    // Enabled again before the logout, so that the next refusal can come only from the missing
    // login.
    pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Enable\"='1' WHERE \"SystemUserID\"='01'"));
    run(sub(QStringLiteral("0x002"), {"ticket-01"}), QStringLiteral("oper"));
    run(sub(QStringLiteral("FDT01"), {"1", "3", "New"}), QStringLiteral("oper"));
    EXPECT_EQ(queued().size(), 1);
    // Both refusals give the same line: written, then counted.
    toFlushErrorLogRepeats();
    const QStringList lines = errorLogLines();
    // The first refusal is written at once and the second only counted; the flush then writes the
    // count as a line of its own that quotes the first line in full.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("toWriteErrorLog, 0, Repeated 1 more time from "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(": ") + lines[0])) << lines[1].toStdString();
}

// ---- markers --------------------------------------------------------------------

// Every slot but 3 and 9 holds a known unit (slot 2 the world's own).
void leaveSlotsThreeAndNineEmpty()
{
    for (int u = 0; u < kFanUnitsPerGroup; ++u) {
        if (u != 3 && u != 9)
            g_FanUnit(0, u).FanUnitID = QStringLiteral("01") + levelText(u);
    }
}

// Request ids of every length from 1 to the request column's 25, each run
// several times (the marker numbers are random): a request whose id leaves
// room for the longest draw is carried out in full, a longer one is refused
// before anything changes, with one line that names it.
TEST_F(RequestHandlersTest, ARequestIsCarriedOutWholeWhenItsIdLeavesRoomForEveryMarkerAndRefusedWholeOtherwise)
{
    struct Case {
        const char *code;
        QStringList parameters;
        // Follows from the 25 characters of the id column less the longest draw of nine digits: 25
        // - 9 = 16. For all fans of a unit the slot digit takes one more place, leaving 15.
        int longestId;  // the longest id carried out
        int entries;    // what it queues then
        int markers;
    };
    // A search queues two entries for each empty slot but stores a marker only for the status
    // query, because the clock set carries the fixed id KWX. Two empty slots therefore give four
    // entries and two markers.
    const Case cases[] = {
        {"FDT03", {"1", "3", "2"}, 16, 1, 1},
        {"FDT04", {"1", "3", "0"}, 15, 6, 6},       // markers end with the fan slot digit
        {"FDT05", {"1", "3", "1"}, 15, 6, 6},
        {"0x004", {"1"}, 16, 4, 2},                 // slots 3 and 9: a search and a clock set each
    };
    for (const Case &c : cases) {
        for (int length = 1; length <= 25; ++length) {
            for (int repeat = 0; repeat < 3; ++repeat) {
                SCOPED_TRACE(QStringLiteral("%1 id of %2, run %3").arg(QLatin1String(c.code)).arg(length).arg(repeat).toStdString());
                SetUp();
                leaveSlotsThreeAndNineEmpty();
                // The text is cut to short lengths and filled with x to long ones: for FDT03 and
                // length 7 the id is "FDT03-7", for 17 it is "FDT03-17-0-xxxxxx". At the refused
                // lengths the whole prefix fits, so each refused run has its own id and its line
                // is not merely counted as a repeat.
                const QString id = QStringLiteral("%1-%2-%3-").arg(QLatin1String(c.code)).arg(length).arg(repeat)
                                       .leftJustified(length, QLatin1Char('x'), true);
                const QString before = everything();
                const int linesBefore = int(errorLogLines().size());
                run(sub(QLatin1String(c.code), c.parameters), QStringLiteral("admin"), id);
                const QStringList lines = errorLogLines().mid(linesBefore);
                // The limit depends on the longest possible draw, not on the one made. An id one
                // character too long is refused in every run, even when a short draw would have
                // fitted.
                if (length > c.longestId) {
                    EXPECT_EQ(everything(), before);
                    ASSERT_EQ(lines.size(), 1);
                    EXPECT_TRUE(lines[0].contains(QStringLiteral("request ") + id + QLatin1Char(' ') + QLatin1String(c.code)))
                        << lines[0].toStdString();
                    continue;
                }
                EXPECT_THAT(lines, IsEmpty());
                // Summed over all units of the group, because the search queues at slots 3 and 9
                // while the other requests queue at the world's own unit.
                int entries = 0;
                for (int u = 0; u < kFanUnitsPerGroup; ++u)
                    entries += int(queued(u).size());
                EXPECT_EQ(entries, c.entries);
                const QList<QStringList> stored = markers();
                EXPECT_EQ(stored.size(), c.markers);
                for (const QStringList &row : stored)
                    EXPECT_TRUE(row[0].startsWith(id) && row[0].size() <= 25) << row[0].toStdString();
            }
        }
    }
}

// A marker id is drawn once: one that is already in use refuses the
// sub-request with one line, and nothing of it is queued or held pending
// (for the fans of a unit, neither the fans before the collision nor after).
TEST_F(RequestHandlersTest, AMarkerIdAlreadyInUseRefusesTheWholeSubRequestWithoutADrawAgain)
{
    struct Case {
        const char *code;
        QStringList parameters;
        // Counted from 0. For the all-fans requests it is also the fan slot: 3 puts the collision
        // in the middle, with fans before and after it, and 5 puts it at the last fan, when five
        // ids have already been drawn.
        int collidingDraw;  // the draw whose id is already in the table
        bool fanSlotDigit;
    };
    const Case cases[] = {
        {"FDT03", {"1", "3", "2"}, 0, false},
        {"FDT04", {"1", "3", "0"}, 3, true},
        {"FDT05", {"1", "3", "1"}, 5, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        SetUp();
        const QString id = QStringLiteral("M") + QLatin1String(c.code);
        // The generator is seeded twice with the same number, once to work out the ids beforehand
        // and once for the request. This relies on the request making one draw for each marker, in
        // fan order, with no other draw before them.
        platform::seedRandom(4711);
        QString taken;
        // Runs through the draws up to the colliding one and keeps the last id. The earlier draws
        // must be made too, since each moves the generator on.
        for (int draw = 0; draw <= c.collidingDraw; ++draw)
            taken = id + randomNumbersText(3) + (c.fanSlotDigit ? QString::number(draw) : QString());
        // The row gets status 07, which differs from the 01 of a new marker, so the test can see
        // that it was neither overwritten nor removed.
        pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES (?, '07')"), {taken});
        const QString before = everything();
        const int linesBefore = int(errorLogLines().size());
        platform::seedRandom(4711);
        run(sub(QLatin1String(c.code), c.parameters), QStringLiteral("admin"), id);
        // With the collision at fan slot 3, the fans in slots 0 to 2 had no conflict of their own,
        // yet nothing of theirs may remain: no marker, no entry and no pending value.
        EXPECT_EQ(everything(), before);
        EXPECT_EQ(markers(), (QList<QStringList>{{taken, "07"}}));
        const QStringList lines = errorLogLines().mid(linesBefore);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(QStringLiteral("request ") + id)) << lines[0].toStdString();
    }
}

// The search goes on past a marker it cannot store: every empty slot is
// searched, and the failure is logged once.
TEST_F(RequestHandlersTest, ASearchMarkerThatCannotBeStoredCostsTheMarkerOnly)
{
    leaveSlotsThreeAndNineEmpty();
    // Same method as in the collision test: the two draws are made in the order in which the
    // search visits the empty slots, slot 3 first, and the seed is then set again for the request.
    platform::seedRandom(4711);
    const QString slotThree = QStringLiteral("R1") + randomNumbersText(3);
    const QString slotNine = QStringLiteral("R1") + randomNumbersText(3);
    pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES (?, '07')"), {slotNine});
    platform::seedRandom(4711);
    run(sub(QStringLiteral("0x004"), {"1"}));
    // A search differs here from a setting request: both slots still get their status query and
    // clock set, although slot 9 has no marker of its own.
    EXPECT_EQ(queued(3).size(), 2);
    EXPECT_EQ(queued(9).size(), 2);
    EXPECT_EQ(entryOf(queued(9)[0]).command, QStringLiteral("0x25F09---"));
    EXPECT_TRUE(context.link(0).queues().state(9).Search);
    // Slot 3 has its new marker with 01, while the row that was in the way keeps its 07. The order
    // depends on the random digits, so it is left open.
    EXPECT_THAT(markers(), ::testing::UnorderedElementsAre(QStringList{slotThree, "01"}, QStringList{slotNine, "07"}));
    EXPECT_EQ(errorLogLines().size(), 1);
}

// ---- maintenance, monitoring, rising alert ---------------------------------------

TEST_F(RequestHandlersTest, MaintenanceIsSavedAndWrittenAsEventAlsoWhenRepeated)
{
    const QStringList onEvent{"Fan unit configuration", "[ admin ] : Set unit to maintenance - Fan unit level 03", "1", "-"};
    const QStringList offEvent{"Fan unit configuration", "[ admin ] : Remove unit from maintenance - Fan unit level 03", "1", "-"};
    run(sub(QStringLiteral("FDT08"), {"1", "3", "1"}));
    EXPECT_EQ(g_FanUnit(0, kUnit).MaintenanceStatus, QStringLiteral("1"));
    EXPECT_TRUE(context.link(0).queues().state(kUnit).Maintenance);
    // Status and stamp are read as one string, so a single comparison covers both columns. The
    // time is that of the test clock.
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"MaintenanceStatus\"||' '||\"LastDateModified\" FROM \"tb_FanUnit\"")),
              QStringLiteral("1 2015/01/30 09:05:07"));
    // Repeated later: nothing to save, so the row keeps its stamp.
    clock.advanceMs(60000);
    // The clock is one minute on, so a second save would have changed the stamp to 09:06:07. The
    // unchanged stamp shows that nothing was saved, while the event is written all the same.
    run(sub(QStringLiteral("FDT08"), {"1", "3", "1"}));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"MaintenanceStatus\"||' '||\"LastDateModified\" FROM \"tb_FanUnit\"")),
              QStringLiteral("1 2015/01/30 09:05:07"));
    EXPECT_EQ(events(), (QList<QStringList>{onEvent, onEvent}));
    // Taken out of it also while the unit is being searched.
    g_FanUnit(0, kUnit).SearchStatus = QStringLiteral("1");
    // The search blocks only the way into maintenance: value 1 is refused while the unit is
    // searched, value 0 is accepted.
    run(sub(QStringLiteral("FDT08"), {"1", "3", "0"}));
    EXPECT_FALSE(context.link(0).queues().state(kUnit).Maintenance);
    EXPECT_EQ(events().size(), 3);
    EXPECT_EQ(events().last(), offEvent);
    EXPECT_THAT(errorLogLines(), IsEmpty());
}

// The record in memory is changed as part of the request, so a failed save has to put it back.
// Otherwise memory would say maintenance while neither the database nor the link knew of it.
TEST_F(RequestHandlersTest, AFailedMaintenanceSaveRestoresTheRecordWithoutLinkCallOrEvent)
{
    pg.exec(QStringLiteral("DELETE FROM \"tb_Sensor\""));
    pg.exec(QStringLiteral("DELETE FROM \"tb_FanUnit\""));
    // The constraint turns down any row with maintenance 1. As the unit's row has been deleted as
    // well, the save can neither update a row nor insert a new one.
    pg.exec(QStringLiteral("ALTER TABLE \"tb_FanUnit\" ADD CONSTRAINT kwx_no_maintenance CHECK (\"MaintenanceStatus\" <> '1')"));
    run(sub(QStringLiteral("FDT08"), {"1", "3", "1"}));
    // Dropped before the checks, so that the table is back in its usual form whatever they find.
    pg.exec(QStringLiteral("ALTER TABLE \"tb_FanUnit\" DROP CONSTRAINT kwx_no_maintenance"));
    EXPECT_EQ(g_FanUnit(0, kUnit).MaintenanceStatus, QStringLiteral("0"));
    EXPECT_FALSE(context.link(0).queues().state(kUnit).Maintenance);
    EXPECT_THAT(events(), IsEmpty());
}

// The group's status is worked out anew from its units whenever one stops or starts to count. The
// world has a single unit, so leaving it out turns the group from 11 to 00.
TEST_F(RequestHandlersTest, GroupSummaryLeavesOutAUnitInMaintenanceOrNoLongerMonitored)
{
    // The unit's last status reply showed a failed fan and a temperature
    // alarm, and so did its group.
    const auto groupSummary = [&] {
        return pg.value(QStringLiteral("SELECT \"FanStatus\"||\"TStatus\" FROM \"tb_IPDGroup\" WHERE \"GroupID\"='01'"));
    };
    g_FanUnit(0, kUnit).FanStatus = QStringLiteral("1");
    g_FanUnit(0, kUnit).TStatus = QStringLiteral("1");
    // A reference, so the check after the request sees the group record as the handler left it; a
    // copy would still show the values set here.
    T_IPDGroup &group = g_IPDGroup(0);
    group.FanStatus = QStringLiteral("1");
    group.TStatus = QStringLiteral("1");
    pg.exec(QStringLiteral("UPDATE \"tb_IPDGroup\" SET \"FanStatus\"='1',\"TStatus\"='1' WHERE \"GroupID\"='01'"));

    run(sub(QStringLiteral("FDT08"), {"1", "3", "1"}));
    EXPECT_EQ(groupSummary(), QStringLiteral("00"));
    EXPECT_EQ(group.FanStatus + group.TStatus, QStringLiteral("00"));
    // Out of maintenance, the unit counts again with its last summary until
    // its next reply.
    run(sub(QStringLiteral("FDT08"), {"1", "3", "0"}));
    // The unit kept its own failed fan and temperature alarm during maintenance, so the group can
    // return to 11 at once without a new reply from the device.
    EXPECT_EQ(groupSummary(), QStringLiteral("11"));
    run(sub(QStringLiteral("FDT09"), {"1", "3"}));
    EXPECT_EQ(groupSummary(), QStringLiteral("00"));
    EXPECT_THAT(errorLogLines(), IsEmpty());
}

TEST_F(RequestHandlersTest, DisablingMonitoringWritesTheEventThenForgetsTheUnitAndItsQueuedCommands)
{
    // Leaves an entry, a marker and a pending CFM level behind, so that the later checks have
    // something that must disappear.
    run(sub(QStringLiteral("FDT03"), {"1", "3", "2"}));
    ASSERT_EQ(markers().size(), 1);
    // Adds an ordinary queue entry besides the request's own one, since both lists have to be
    // emptied. The ordinary list is looked up by the two-digit slot, "02".
    context.link(0).toSETCmdList(kUnit, QStringLiteral("poll"));
    run(sub(QStringLiteral("FDT09"), {"1", "3"}));
    EXPECT_EQ(events(), (QList<QStringList>{{"Fan unit configuration", "[ admin ] : Disable monitoring - Fan unit level 03", "1", "-"}}));
    EXPECT_THAT(queued(), IsEmpty());
    EXPECT_FALSE(context.link(0).queues().normal().contains(QStringLiteral("02")));
    EXPECT_THAT(markers(), IsEmpty()) << "the dropped entry's marker goes with it";
    // Back to "-", the mark for nothing pending. A value left here would hold back the first CFM
    // request for whatever unit is found in the slot next.
    EXPECT_EQ(g_FanUnitPending(0, kUnit).CFM, QStringLiteral("-"));
    EXPECT_EQ(g_FanUnit(0, kUnit).FanUnitID, QStringLiteral("-"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_FanUnit\"")), QStringLiteral("0"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_Sensor\"")), QStringLiteral("0"));
}

TEST_F(RequestHandlersTest, RisingAlertIsSavedAsFourDigitsWithItsEventAlsoWhenRepeated)
{
    const QStringList event{"Temp. sensor configuration", "[ admin ] : Change Temp. rising alert - Fan unit level 03", "1", "-"};
    run(sub(QStringLiteral("SDT06"), {"1", "3", "1", "300", "250"}));
    EXPECT_EQ(g_Sensor(0, kUnit, 0).TempAlert, QStringLiteral("0250"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"TempAlert\" FROM \"tb_Sensor\"")), QStringLiteral("0250"));
    // Read before the clock moves on, so that an equal stamp afterwards proves that the repeated
    // request saved nothing, although its event is written again.
    const QString stamp = pg.value(QStringLiteral("SELECT \"LastDateModified\" FROM \"tb_Sensor\""));
    clock.advanceMs(60000);
    run(sub(QStringLiteral("SDT06"), {"1", "3", "1", "300", "250"}));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"LastDateModified\" FROM \"tb_Sensor\"")), stamp);
    EXPECT_EQ(events(), (QList<QStringList>{event, event}));
    // The rising alert is kept by the program and not sent to the device, unlike the alarm of
    // SDT05, so it needs neither an entry nor a marker.
    EXPECT_THAT(queued(), IsEmpty());
    EXPECT_THAT(markers(), IsEmpty());
}

TEST_F(RequestHandlersTest, AFailedRisingAlertSaveRestoresTheSensorWithoutEvent)
{
    // Has to be a copy. A reference would follow the record through the change, and the comparison
    // after the request would then hold even without a restore.
    const T_Sensor before = g_Sensor(0, kUnit, 0);
    // Only the new value 0250 is turned down, so the existing row passes and the save fails just
    // when the request tries to write it.
    pg.exec(QStringLiteral("ALTER TABLE \"tb_Sensor\" ADD CONSTRAINT kwx_no_alert CHECK (\"TempAlert\" <> '0250')"));
    run(sub(QStringLiteral("SDT06"), {"1", "3", "1", "300", "250"}));
    pg.exec(QStringLiteral("ALTER TABLE \"tb_Sensor\" DROP CONSTRAINT kwx_no_alert"));
    EXPECT_EQ(g_Sensor(0, kUnit, 0).TempAlert, before.TempAlert);
    // The date is set together with the alert, so it has to be restored with it; otherwise memory
    // would show a change that the row does not have.
    EXPECT_EQ(g_Sensor(0, kUnit, 0).LastDateModified, before.LastDateModified);
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"TempAlert\" FROM \"tb_Sensor\"")), before.TempAlert);
    EXPECT_THAT(events(), IsEmpty());
}

// ---- group requests ------------------------------------------------------------

TEST_F(RequestHandlersTest, SearchQueuesAStatusQueryWithMarkerAndAClockSetForEveryEmptySlot)
{
    for (int u = 0; u < kFanUnitsPerGroup; ++u) {
        if (u != 3 && u != 9)
            g_FanUnit(0, u).FanUnitID = QStringLiteral("01") + levelText(u);
    }
    run(sub(QStringLiteral("0x004"), {"01"}));
    for (int u = 0; u < kFanUnitsPerGroup; ++u) {
        const QStringList entries = queued(u);
        if (u != 3 && u != 9) {
            EXPECT_THAT(entries, IsEmpty()) << u;
            continue;
        }
        ASSERT_EQ(entries.size(), 2) << u;
        const Entry search = entryOf(entries[0]);
        const Entry clockSet = entryOf(entries[1]);
        EXPECT_TRUE(search.id.startsWith(QStringLiteral("R1")));
        // The search query names no user, and its special field is "1" where the setting requests
        // have "-".
        EXPECT_EQ(search.user, QStringLiteral("-"));
        EXPECT_EQ(search.command, QStringLiteral("0x25F") + twoDigits(u) + QStringLiteral("---"));
        EXPECT_EQ(search.special, QStringLiteral("1"));
        EXPECT_EQ(search.event, QStringLiteral("eCx0001"));
        // The clock set is compared as a whole text: fixed id KWX, no user, no event, and the test
        // clock 2015/01/30 09:05:07 written as fourteen digits after the "--".
        EXPECT_EQ(entries[1], QStringList({"KWX", "-", QStringLiteral("0x01F") + twoDigits(u) + "--20150130090507", "-", "-"}).join(RS));
        EXPECT_EQ(clockSet.id, QStringLiteral("KWX"));
        EXPECT_TRUE(context.link(0).queues().state(u).Search);
        // The frame ends directly after the code byte: neither the "--" in the fan position nor
        // the "-" in place of data reaches the wire.
        EXPECT_EQ(wireOf(search.command).toHex(), (QByteArray::fromHex("064641") + twoDigits(u).toLatin1() + QByteArray::fromHex("25470D0A")).toHex());
    }
    EXPECT_EQ(markers().size(), 2);
    for (const QStringList &row : markers())
        EXPECT_EQ(row[1], QStringLiteral("01"));

    // "1" names the same group; a second search queues every slot's entries again.
    run(sub(QStringLiteral("0x004"), {"1"}));
    // A search already under way does not hold back another one, so slot 3 now has two queries and
    // two clock sets, and each query has its own marker.
    EXPECT_EQ(queued(3).size(), 4);
    EXPECT_EQ(markers().size(), 4);
}

TEST_F(RequestHandlersTest, SearchOfAFullGroupQueuesNothingAndResumeLetsAGivenUpLinkConnectAgain)
{
    for (int u = 0; u < kFanUnitsPerGroup; ++u)
        g_FanUnit(0, u).FanUnitID = QStringLiteral("01") + levelText(u);
    const QString before = everything();
    run(sub(QStringLiteral("0x004"), {"1"}));
    EXPECT_EQ(everything(), before);

    // Puts the link into the given-up state first; without it the resume request would have
    // nothing to change.
    context.link(0).toControlIPDongle(true);
    run(sub(QStringLiteral("0x003"), {"1"}));
    EXPECT_FALSE(context.link(0).isDisconnected());
    EXPECT_THAT(errorLogLines(), IsEmpty());
}

// ---- logins --------------------------------------------------------------------

class LoginRequestsTest : public RequestWorldTest {
protected:
    void SetUp() override
    {
        RequestWorldTest::SetUp();
        // Removes the logins of the shared world, so that tickets() returns only the rows a test
        // has added itself.
        pg.exec(QStringLiteral("DELETE FROM \"tb_SystemUserLoggedin\""));
        pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Enable\"='1',\"UserID\"='oper',\"Password\"=? WHERE \"SystemUserID\"='02'"),
                {digest});
        // Has the same password digest as the enabled account, so that a refusal of this user
        // cannot be put down to a wrong password.
        pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"UserID\"='gone',\"Password\"=? WHERE \"SystemUserID\"='03'"),
                {digest});
        // The accounts are read into memory again after the direct SQL changes. A login compares
        // memory with the row, so without this even a correct login would be refused.
        context.database().toGETSystemUser();
    }

    // Adds a ticket as it stands before its login is confirmed: status 0 and, by default, no
    // account. A confirmed login turns these into 1 and the account's id.
    void newTicket(const QString &passport, const QString &systemUserId = QStringLiteral("-"))
    {
        pg.exec(QStringLiteral("INSERT INTO \"tb_SystemUserLoggedin\" VALUES (?,?,'0','2015/01/30 09:00:00')"), {passport, systemUserId});
    }
    // Sorted by ticket, so that expected lists can be written in a fixed order.
    QList<QStringList> tickets()
    {
        return pg.rows(QStringLiteral("SELECT \"Passport\",\"SystemUserID\",\"Status\" FROM \"tb_SystemUserLoggedin\" ORDER BY 1"));
    }

    const QString digest = toEncryptStr(QStringLiteral("secret-1"));
};

// The ticket row is the only answer to a login: it is either completed with account and status 1
// or deleted, never left waiting. The digest may come in either letter case, the user name may
// not.
TEST_F(LoginRequestsTest, ALoginIsConfirmedOrItsRowDeleted)
{
    struct Case {
        const char *name;
        QString user;
        QString digest;
        bool accepted;
    } cases[] = {
        {"upper-case digest", "oper", digest, true},
        {"lower-case digest", "oper", digest.toLower(), true},
        {"wrong digest", "oper", toEncryptStr(QStringLiteral("secret-2")), false},
        {"name in other case", "OPER", digest, false},
        {"disabled account", "gone", digest, false},
        {"name with SQL", "o' OR '1'='1", digest, false},
        {"digest not hex", "oper", QString(32, QLatin1Char('Z')), false},
        {"digest with a character beyond Latin-1", "oper", digest.left(31) + QChar(0x4E2D), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        newTicket(QStringLiteral("T-new"));
        run(sub(QStringLiteral("0x001"), {c.user, c.digest, "T-new"}), QStringLiteral("-"));
        if (c.accepted)
            EXPECT_EQ(tickets(), (QList<QStringList>{{"T-new", "02", "1"}}));
        else
            EXPECT_THAT(tickets(), IsEmpty());
        // Holds for accepted and refused logins alike, and in either letter case, because one case
        // sends the digest in lower case.
        EXPECT_FALSE(allErrorLogText().contains(digest, Qt::CaseInsensitive));
    }
}

// Confirming a second login removes the same user's earlier ticket. The ticket of account 00
// stays, which shows that the removal goes by account and does not clear the table.
TEST_F(LoginRequestsTest, OneLoginPerUserAndLogoutEndsIt)
{
    newTicket(QStringLiteral("T-first"));
    run(sub(QStringLiteral("0x001"), {"oper", digest, "T-first"}));
    newTicket(QStringLiteral("T-second"));
    newTicket(QStringLiteral("T-admin"), QStringLiteral("00"));
    run(sub(QStringLiteral("0x001"), {"oper", digest, "T-second"}));
    EXPECT_EQ(tickets(), (QList<QStringList>{{"T-admin", "00", "0"}, {"T-second", "02", "1"}}));

    // Logging out an unknown ticket changes nothing and writes no line, so a repeated logout does
    // no harm.
    run(sub(QStringLiteral("0x002"), {"T-none"}));
    run(sub(QStringLiteral("0x002"), {"T-second"}));
    EXPECT_EQ(tickets(), (QList<QStringList>{{"T-admin", "00", "0"}}));
    EXPECT_THAT(errorLogLines(), IsEmpty());
}

TEST_F(LoginRequestsTest, AnAccountWhoseMemoryDiffersFromItsRowIsRefusedAndItsTicketDeleted)
{
    // Changes the name in memory only, while the row still says oper. The digest is right, so the
    // disagreement between the two is the one reason for the refusal.
    g_SystemUser(2).UserID = QStringLiteral("renamed");
    newTicket(QStringLiteral("T-new"));
    run(sub(QStringLiteral("0x001"), {"oper", digest, "T-new"}));
    EXPECT_THAT(tickets(), IsEmpty());
}

} // namespace
} // namespace kwx::test
