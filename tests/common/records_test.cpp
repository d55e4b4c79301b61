/*
 * Exercises the global record arrays, the functions that reset them, the column tables, and the
 * ChangeList and RecordChange pair that saves an edited record or puts it back. The arrays are
 * process-wide, so a value written by one test is still there for the next one in the same run;
 * the tests therefore prepare the elements they check. Tests that compare time stamps install a
 * clock first, because resets and saves take their times from it. In a save, set() writes into the
 * live record and notes the column, save() stamps the record and hands the list to a callback, and
 * the callback's result decides whether the new values stay.
 */
#include "common/DateTimeText.h"
#include "common/KwxError.h"
#include "common/Records.h"
#include "support/FakeClock.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace kwx {
namespace {

// Month, hour, minute and second have one digit each, so the expected text "2015/01/30 09:05:07"
// also proves the zero padding.
const QDateTime kNow(QDate(2015, 1, 30), QTime(9, 5, 7));

// Gives 0 when the access raises nothing, so a bounds check that has gone lost shows up as a wrong
// number in the comparison. Exceptions of other types pass through and fail the test by
// themselves.
long subscriptErrorOf(const std::function<void()> &access)
{
    try {
        access();
    } catch (const KwxError &error) {
        return error.number();
    }
    return 0;
}

// Each row puts exactly one index out of bounds, either -1 or the size of that dimension, and
// keeps the others valid, so a failure names the one check that is at fault. The sizes that follow
// are 30 groups, 16 units, 9 fans, 1 sensor, 5 users and 5 recipients.
TEST(RecordArrays, AnIndexOutsideTheBoundsRaisesTheSubscriptError)
{
    const struct {
        const char *name;
        // The returned reference is thrown away: the call alone has to raise, before anything is
        // read or written through it.
        std::function<void()> access;
    } outside[] = {
        {"group 30", [] { g_IPDGroup(30); }},
        {"group -1", [] { g_IPDGroup(-1); }},
        {"dongle 30", [] { g_IPDongle(30); }},
        {"unit 16", [] { g_FanUnit(0, 16); }},
        {"unit group 30", [] { g_FanUnitPending(30, 0); }},
        {"fan 9", [] { g_Fan(29, 15, 9); }},
        {"fan pending -1", [] { g_FanPending(0, -1, 0); }},
        {"sensor 1", [] { g_Sensor(0, 0, 1); }},
        {"sensor pending 1", [] { g_SensorPending(0, 0, 1); }},
        {"user 5", [] { g_SystemUser(5); }},
        {"recipient 5", [] { g_SMTPRecipient(5); }},
        {"reset group", [] { toResetIPDGroup(30); }},
        {"reset dongle", [] { toResetIPDongle(-1); }},
        {"reset unit", [] { toResetFanUnit(0, 16); }},
        {"reset unit pending", [] { toResetFanUnitPending(30, 0); }},
        {"reset fans", [] { toResetFans(0, 16); }},
        {"reset fan", [] { toResetFan(0, 0, 9); }},
        {"reset fan pending", [] { toResetFanPending(30, 0); }},
        {"reset sensor", [] { toResetSensor(0, 0, 1); }},
        {"reset sensors", [] { toResetSensors(30, 0); }},
        {"reset sensor pending", [] { toResetSensorPending(0, 16); }},
    };
    for (const auto &entry : outside)
        EXPECT_EQ(subscriptErrorOf(entry.access), kErrorSubscriptOutOfRange) << entry.name;

    // The last element of every dimension is inside.
    g_IPDGroup(29).Enable = "1";
    g_Fan(29, 15, 8).FanID = "301609";
    g_Sensor(29, 15, 0).SensorID = "301601";
    g_SystemUser(4).UserID = "op4";
    g_SMTPRecipient(4).EmailAddress = "a@b.cd";
    EXPECT_EQ(g_Fan(29, 15, 8).FanID, "301609");
    // all() presents the three dimensions as one flat sequence. Its last element is the fan with
    // the highest index in each dimension, so the ID written through (29, 15, 8) has to appear at
    // the back.
    EXPECT_EQ(g_Fan.all().back().FanID, "301609");
}

// The bounds have to be checked before the first write. If a bad index were clamped instead of
// refused, (0, 16) would become (0, 15) and wipe both names set here.
TEST(RecordArrays, AResetOutsideTheBoundsChangesNothing)
{
    toResetFanUnit(0, 15);
    // The names are written after the reset, so a stray second reset would turn them into "-".
    g_FanUnit(0, 15).Name = "rack";
    g_FanUnitPending(0, 15).Name = "pending";
    EXPECT_THROW(toResetFanUnit(0, 16), KwxError);
    EXPECT_THROW(toResetFanUnit(30, 15), KwxError);
    EXPECT_EQ(g_FanUnit(0, 15).Name, "rack");
    EXPECT_EQ(g_FanUnitPending(0, 15).Name, "pending");
}

// Resetting a unit covers three things: the columns, the run-time fields that have no column, and
// the pending record at the same index.
TEST(Resets, FanUnitTakesItsResetValuesAndClearsItsPendingRecord)
{
    test::FakeClock clock(kNow);
    // A reference into the global array: the reset has to change this very element in place for
    // the checks below to see it.
    T_FanUnit &unit = g_FanUnit(2, 3);
    // Each table entry pairs a column name with a pointer to member. Filling the fields through
    // the table means that a column added later is dirtied and checked without a change here.
    for (const auto &column : fanUnitColumns())
        unit.*column.field = "x";
    // These fields are not in the column table, so the loop above does not reach them and they
    // have to be dirtied by hand.
    unit.NoResponse = true;
    unit.FirstMissTime = unit.FanMask = "x";
    unit.DataReceived.fill(1);
    g_FanUnitPending(2, 3) = {"n", "l", "c", "s"};

    toResetFanUnit(2, 3);

    for (const auto &column : fanUnitColumns()) {
        // Two columns do not reset to "-": LogInterval becomes "600" and MaintenanceStatus becomes
        // "0". A new column with a reset value of its own needs another branch here.
        const QString expected = QString(column.name) == "LogInterval" ? "600"
                               : QString(column.name) == "MaintenanceStatus" ? "0"
                                                                              : "-";
        EXPECT_EQ(unit.*column.field, expected) << column.name;
    }
    EXPECT_EQ(unit.LastLogTime, "2015/01/30 09:05:07");
    // The mail time is set one day back from the clock, the log time to the clock itself: the 30th
    // becomes the 29th at the same time of day.
    EXPECT_EQ(unit.LastMailTime, "2015/01/29 09:05:07");
    EXPECT_EQ(unit.FanMask, "-");
    EXPECT_EQ(unit.FirstMissTime, "-");
    EXPECT_FALSE(unit.NoResponse);
    EXPECT_EQ(unit.DataReceived, (std::array<qint32, 6>{0, 0, 0, 0, 0, 0}));
    const T_FanUnitPending &pending = g_FanUnitPending(2, 3);
    EXPECT_EQ(QStringList({pending.Name, pending.Location, pending.CFM, pending.Spare}), QStringList({"-", "-", "-", "-"}));
}

// A group reset must not cascade to the units below it; the pending name of unit 0 in group 4 is
// the witness.
TEST(Resets, GroupAndDongleTouchOnlyTheirOwnRecord)
{
    test::FakeClock clock(kNow);
    g_FanUnitPending(4, 0).Name = "kept";
    for (const auto &column : ipdGroupColumns())
        g_IPDGroup(4).*column.field = "x";
    for (const auto &column : ipDongleColumns())
        g_IPDongle(4).*column.field = "x";

    toResetIPDGroup(4);
    toResetIPDongle(4);

    for (const auto &column : ipdGroupColumns())
        EXPECT_EQ(g_IPDGroup(4).*column.field, "-") << column.name;
    for (const auto &column : ipDongleColumns())
        EXPECT_EQ(g_IPDongle(4).*column.field, "-") << column.name;
    // LastMailTime has no column, so the loop over the table says nothing about it.
    EXPECT_EQ(g_IPDGroup(4).LastMailTime, "2015/01/29 09:05:07");
    EXPECT_EQ(g_FanUnitPending(4, 0).Name, "kept");
}

// toResetFans() takes a group and a unit and has to reach all nine fans of that unit, along with
// their pending records, without touching the next unit.
TEST(Resets, FansResetNineFansOfOneUnitAndTheirPendingValues)
{
    test::FakeClock clock(kNow);
    for (int f = 0; f < kFansPerUnit; ++f) {
        // Drops whatever an earlier test left in this fan before FanIndex, which has no column, is
        // dirtied.
        g_Fan(1, 1, f) = T_Fan{};
        g_Fan(1, 1, f).FanIndex = "x";
        g_FanPending(1, 1, f).FanONOFF = "1";
    }
    // Unit 2 of the same group is the witness that the reset stays within unit 1.
    g_Fan(1, 2, 0).FanID = "neighbour";
    g_FanPending(1, 2, 0).FanONOFF = "1";

    toResetFans(1, 1);

    for (int f = 0; f < kFansPerUnit; ++f) {
        const T_Fan &fan = g_Fan(1, 1, f);
        EXPECT_EQ(fan.FanID, "-") << f;
        EXPECT_EQ(fan.FanConnection, "-") << f;
        EXPECT_EQ(fan.LastDateModified, "-") << f;
        EXPECT_EQ(fan.LogInterval, "600") << f;
        EXPECT_EQ(fan.FanIndex, "-") << f;
        EXPECT_EQ(fan.LastLogTime, "2015/01/30 09:05:07") << f;
        EXPECT_EQ(fan.LastMailTime, "2015/01/29 09:05:07") << f;
        EXPECT_EQ(g_FanPending(1, 1, f).FanONOFF, "-") << f;
    }
    EXPECT_EQ(g_Fan(1, 2, 0).FanID, "neighbour");
    EXPECT_EQ(g_FanPending(1, 2, 0).FanONOFF, "1");
}

// toResetSensors() names no sensor index. With one sensor per unit, index 0 is all it has to
// cover.
TEST(Resets, SensorsResetTheOneSensorAndItsPendingRecord)
{
    test::FakeClock clock(kNow);
    for (const auto &column : sensorColumns())
        g_Sensor(3, 5, 0).*column.field = "x";
    // The values go in by position and all have the same type, so reordering the members of
    // T_SensorPending would move them without a compile error.
    g_SensorPending(3, 5, 0) = {"1", "1", "here", "0250", "0200", "s"};

    toResetSensors(3, 5);

    for (const auto &column : sensorColumns())
        EXPECT_EQ(g_Sensor(3, 5, 0).*column.field, "-") << column.name;
    // A sensor keeps two mail times, one for the connection and one for the temperature. Neither
    // is a column and both go back one day.
    EXPECT_EQ(g_Sensor(3, 5, 0).LastConnMailTime, "2015/01/29 09:05:07");
    EXPECT_EQ(g_Sensor(3, 5, 0).LastTempMailTime, "2015/01/29 09:05:07");
    const T_SensorPending &pending = g_SensorPending(3, 5, 0);
    EXPECT_EQ(QStringList({pending.SensorControl, pending.CFMControl, pending.Location, pending.TempAlarm,
                           pending.TempAlert, pending.Spare}),
              QStringList(6, "-"));
}

// Device record and pending record hold different values for the same setting, such as "0250" and
// "0300", so a reset that reached the wrong one would show.
TEST(Resets, PendingResetsLeaveTheDeviceRecordsAlone)
{
    g_FanUnit(7, 7).Name = "unit";
    // Fan 8 is the last of the nine, so the fan loop of toResetFanPending() has to run to its end
    // to clear it.
    g_Fan(7, 7, 8).FanONOFF = "1";
    g_Sensor(7, 7, 0).TempAlarm = "0250";
    g_FanUnitPending(7, 7).CFM = "2";
    g_FanPending(7, 7, 8).FanONOFF = "0";
    g_SensorPending(7, 7, 0).TempAlarm = "0300";

    toResetFanUnitPending(7, 7);
    toResetFanPending(7, 7);
    toResetSensorPending(7, 7);

    EXPECT_EQ(g_FanUnitPending(7, 7).CFM, "-");
    EXPECT_EQ(g_FanPending(7, 7, 8).FanONOFF, "-");
    EXPECT_EQ(g_SensorPending(7, 7, 0).TempAlarm, "-");
    EXPECT_EQ(g_FanUnit(7, 7).Name, "unit");
    EXPECT_EQ(g_Fan(7, 7, 8).FanONOFF, "1");
    EXPECT_EQ(g_Sensor(7, 7, 0).TempAlarm, "0250");
}

// 2016 is a leap year, so 24 hours before 1 March 00:00:30 is 29 February 00:00:30. Lowering the
// month number alone would give 1 February.
TEST(Resets, TheDayAgoIsExactly24HoursAcrossAMonthEnd)
{
    test::FakeClock clock(QDateTime(QDate(2016, 3, 1), QTime(0, 0, 30)));
    toResetIPDGroup(0);
    EXPECT_EQ(g_IPDGroup(0).LastMailTime, "2016/02/29 00:00:30");
    // Both texts come from the same standing clock, so the distance is exact: 24 * 60 * 60 = 86400
    // seconds. The earlier time goes first to get a positive result.
    EXPECT_EQ(secondsBetween(g_IPDGroup(0).LastMailTime, nowDateTimeText()), 24 * 60 * 60);
}

TEST(ColumnTables, FollowTheTablesColumnOrder)
{
    // Generic because each table has an entry type of its own. Joining the names lets one
    // comparison catch a column that is lost, added or out of order.
    auto names = [](auto columns) {
        QStringList list;
        for (const auto &column : columns)
            list << column.name;
        return list.join(',');
    };
    EXPECT_EQ(names(ipdGroupColumns()), "GroupID,GroupLevel,CmdPwControl,CmdPw,Enable,IPAddress,DevicePw,ConnStatus,"
                                        "SearchStatus,PwStatus,FanStatus,TStatus,MaintenanceStatus,LastDateModified");
    EXPECT_EQ(names(ipDongleColumns()), "GroupID,GroupLevel,Name,Pw,Location,DHCP,IPAddress,Subnet,Gateway,Port,"
                                        "SerialNumber,MACAddress,Firmware,LastDateModified");
    // Run-time fields such as LastLogTime, FanMask and NoResponse are absent here. RecordChange
    // works from this table and therefore refuses to set them.
    EXPECT_EQ(names(fanUnitColumns()),
              "FanUnitID,GroupID,FanUnitLevel,Name,Location,ManufacturingCode,Model,RealTimeClock,CFM,FanUnitLayout,"
              "TempUnit,TotalNumberOfFan,EventPointer,LogInterval,FanUnitStatus,SearchStatus,RTCStatus,FanStatus,"
              "TStatus,MaintenanceStatus,ChangedStatus,LastDateModified");
    EXPECT_EQ(names(fanColumns()), "FanID,FanUnitID,FanLevel,FanConnection,FanStatus,FanONOFF,FanSpeed,LogInterval,"
                                   "LastDateModified");
    EXPECT_EQ(names(sensorColumns()), "SensorID,FanUnitID,SensorLevel,SensorControl,CFMControl,Location,TempReading,"
                                      "TempAlarm,TempAlert,TempLow,SensorStatus,TempReadingStatus,LastDateModified");
    EXPECT_EQ(names(systemUserColumns()), "SystemUserID,Enable,UserID,Password,SystemCreated,LastDateModified");
    EXPECT_EQ(names(smtpServerColumns()), "Idx,Enable,SMTPServer,SMTPPort,POP3Server,POP3Port,UserEmail,UserName,"
                                          "UserPw,Interval,LastDateModified");
    EXPECT_EQ(names(smtpRecipientColumns()), "RecipientID,EmailAddress,LastDateModified");
    EXPECT_EQ(names(backupSettingColumns()), "Idx,DataControl,SystemControl,Path,LastDateModified");
}

// The capacity is 51, filled by C0 to C50. A refused append must leave the count as it was, so the
// list stays usable after the error.
TEST(ChangeList, HoldsFiftyOneNamesAndRefusesTheFiftySecond)
{
    ChangeList changes;
    for (int index = 0; index < ChangeList::kCapacity; ++index)
        changes.append(QString("C%1").arg(index));
    EXPECT_EQ(changes.count(), 51);
    EXPECT_EQ(subscriptErrorOf([&] { changes.append("C51"); }), kErrorSubscriptOutOfRange);
    EXPECT_EQ(changes.count(), 51);
    EXPECT_EQ(changes.at(50), "C50");
    // at() is bounded by the names held and not by the capacity: after clear() even index 0
    // raises.
    EXPECT_THROW(changes.at(51), KwxError);
    changes.clear();
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_THROW(changes.at(0), KwxError);
}

// Validity means that each listed name occurs in the given columns, exactly as spelled, and no
// more than once. An empty list passes, and neither the order nor the number of columns left out
// matters.
TEST(ChangeList, IsValidOnlyForTakenNamesListedOnce)
{
    // LastDateModified stands in this list, so its refusal below comes from a rule of isValidFor()
    // and not from an unknown name.
    const QStringList columns = {"Name", "Location", "CFM", "LastDateModified"};
    const struct {
        QStringList names;
        bool valid;
    } cases[] = {
        {{}, true},
        {{"Name"}, true},
        {{"CFM", "Name", "Location"}, true},
        {{"name"}, false},               // case counts
        {{"Name "}, false},              // so do blanks
        {{"Name", "Name"}, false},       // listed twice
        {{"LastDateModified"}, false},   // the save writes it itself
        {{"Name", "Model"}, false},      // not a column of this save
    };
    for (const auto &entry : cases) {
        ChangeList changes;
        for (const QString &name : entry.names)
            changes.append(name);
        EXPECT_EQ(changes.isValidFor(columns), entry.valid) << entry.names.join(',').toStdString();
    }
}

// Gives each test the same unit (5, 6) with known values and a copy of it taken before the change.
// Comparing the live record with that copy shows whether a rollback was complete.
class RecordChangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock member already exists when SetUp() runs, so the reset takes its times from
        // kNow.
        toResetFanUnit(5, 6);
        unit().Name = "old name";
        unit().CFM = "1";
        unit().LastDateModified = "2014/12/31 23:59:59";
        unit().FanMask = "111111111";
        // A copy by value, taken last so that it holds all the values set above. A reference would
        // follow the changes and prove nothing.
        before_ = unit();
    }

    static T_FanUnit &unit() { return g_FanUnit(5, 6); }

    static void expectUnchanged(const T_FanUnit &expected)
    {
        // The table covers the columns. FanMask and LastLogTime have none and are compared
        // separately, as a rollback has to leave them unchanged too.
        for (const auto &column : fanUnitColumns())
            EXPECT_EQ(unit().*column.field, expected.*column.field) << column.name;
        EXPECT_EQ(unit().FanMask, expected.FanMask);
        EXPECT_EQ(unit().LastLogTime, expected.LastLogTime);
    }

    test::FakeClock clock_{kNow};
    T_FanUnit before_;
};

TEST_F(RecordChangeTest, ListsOnlyChangedColumnsAndStampsTheSavedRecord)
{
    QStringList handed;
    {
        // The inner scope ends the change before the checks below, which proves that its
        // destructor does not roll back a record that was saved.
        RecordChange change(unit(), g_FanUnitRollback, fanUnitColumns());
        change.set(&T_FanUnit::Name, "new name");
        change.set(&T_FanUnit::CFM, "1"); // unchanged: not listed
        change.set(&T_FanUnit::Location, "row 4");
        EXPECT_TRUE(change.save([&](const ChangeList &changes) {
            handed = changes.names();
            EXPECT_EQ(unit().LastDateModified, "2015/01/30 09:05:07"); // stamped before the save runs
            // LastDateModified is left out of these columns, so the result also proves that the
            // stamp is not in the list handed over.
            return changes.isValidFor(QStringList{"Name", "Location", "CFM"});
        }));
    }
    EXPECT_EQ(handed, QStringList({"Name", "Location"}));
    EXPECT_EQ(unit().Name, "new name");
    EXPECT_EQ(unit().Location, "row 4");
    EXPECT_EQ(unit().LastDateModified, "2015/01/30 09:05:07");
    // The rollback record still holds the values from before the first set(), even after a
    // successful save.
    EXPECT_EQ(g_FanUnitRollback.Name, "old name");
}

// After the reset SearchStatus is "-", so both calls are real changes: "-" to "1", then "1" to
// "0". The column keeps its first place in the list and the record keeps the last value.
TEST_F(RecordChangeTest, AColumnSetTwiceIsListedOnceAndSaved)
{
    QStringList handed;
    {
        RecordChange change(unit(), g_FanUnitRollback, fanUnitColumns());
        change.set(&T_FanUnit::SearchStatus, "1");
        change.set(&T_FanUnit::Name, "first");
        change.set(&T_FanUnit::SearchStatus, "0");
        EXPECT_TRUE(change.save([&](const ChangeList &changes) {
            handed = changes.names();
            return changes.isValidFor(QStringList{"Name", "SearchStatus"});
        }));
    }
    EXPECT_EQ(handed, QStringList({"SearchStatus", "Name"}));
    EXPECT_EQ(unit().SearchStatus, "0");
    EXPECT_EQ(unit().Name, "first");
}

// Setting the value a field already has lists nothing. The callback still runs once, and the
// record keeps its old stamp of 2014/12/31.
TEST_F(RecordChangeTest, ANoChangeCallsTheSaveWithAnEmptyListAndKeepsTheStamp)
{
    int calls = 0;
    RecordChange change(unit(), g_FanUnitRollback, fanUnitColumns());
    change.set(&T_FanUnit::Name, "old name");
    EXPECT_TRUE(change.save([&](const ChangeList &changes) {
        ++calls;
        return changes.isEmpty();
    }));
    EXPECT_EQ(calls, 1);
    expectUnchanged(before_);
}

// Reads of the wall clock, to see when a change takes its stamp.
class CountingClock final : public platform::Clock {
public:
    QDateTime now() const override
    {
        ++reads;
        return moment;
    }
    qint64 monotonicMs() const override { return 0; }

    QDateTime moment = kNow;
    // Mutable because now() is const in the Clock interface but still has to count.
    mutable int reads = 0;
};

TEST_F(RecordChangeTest, TheStampIsTheMomentOfTheSaveAndAChangeWithoutColumnsReadsNoClock)
{
    CountingClock counting;
    // The clock is installed by address and lives on this test's stack, so it has to be replaced
    // before the function returns.
    platform::setClock(&counting);
    {
        RecordChange change(unit(), g_FanUnitRollback, fanUnitColumns());
        change.set(&T_FanUnit::Name, "old name");
        EXPECT_TRUE(change.save([](const ChangeList &changes) { return changes.isEmpty(); }));
    }
    EXPECT_EQ(counting.reads, 0);
    {
        RecordChange change(unit(), g_FanUnitRollback, fanUnitColumns());
        change.set(&T_FanUnit::Name, "new name");
        // Time moves on between set() and save(). A stamp ending in :08 therefore belongs to the
        // save, and one ending in :07 would mean it was taken earlier.
        counting.moment = kNow.addSecs(1);
        EXPECT_TRUE(change.save([](const ChangeList &) { return true; }));
    }
    EXPECT_EQ(unit().LastDateModified, "2015/01/30 09:05:08");
    // One read for the whole change: neither the constructor nor set() asks for the time.
    EXPECT_EQ(counting.reads, 1);
    // Hands the time back to the fixture's clock, which outlives the local one.
    platform::setClock(&clock_);
}

// A callback that returns false and one that throws both count as a failed save. The first makes
// save() return false; the second lets the exception travel on to the caller.
TEST_F(RecordChangeTest, AFailedOrThrowingSaveRestoresEveryField)
{
    {
        RecordChange change(unit(), g_FanUnitRollback, fanUnitColumns());
        change.set(&T_FanUnit::Name, "refused");
        EXPECT_FALSE(change.save([](const ChangeList &) { return false; }));
    }
    expectUnchanged(before_);

    {
        RecordChange change(unit(), g_FanUnitRollback, fanUnitColumns());
        change.set(&T_FanUnit::CFM, "3");
        // The return type is spelled out because a body that only throws would be deduced as void,
        // while save() expects a bool.
        EXPECT_THROW(change.save([](const ChangeList &) -> bool { throw KwxError(kErrorDatabase, "connection lost"); }),
                     KwxError);
        // Checked while the change is still alive, so the restoring was done by save() and not by
        // the destructor.
        EXPECT_EQ(unit().CFM, "1"); // restored before the error reaches the caller's trap
    }
    expectUnchanged(before_);
}

// Leaving the scope without a save undoes the change. Here the exception from set() unwinds the
// scope, so the name already written before it has to go back as well.
TEST_F(RecordChangeTest, AChangeThatIsNeverSavedIsUndone)
{
    try {
        RecordChange change(unit(), g_FanUnitRollback, fanUnitColumns());
        change.set(&T_FanUnit::Name, "half done");
        change.set(&T_FanUnit::LastLogTime, "2015/01/30 10:00:00"); // run time: no column
        FAIL() << "a field without a column was accepted";
    } catch (const KwxError &error) {
        EXPECT_EQ(error.number(), kErrorInvalidCall);
    }
    expectUnchanged(before_);

    EXPECT_THROW(
        {
            RecordChange change(unit(), g_FanUnitRollback, fanUnitColumns());
            change.set(&T_FanUnit::LastDateModified, "2015/01/30 10:00:00");
        },
        KwxError);
    expectUnchanged(before_);
}

// The same class serves a record of another type that is a single global and no array element; the
// template arguments follow from the record, its rollback copy and its table.
TEST(RecordChange, WorksForTheSingleSettingsRecords)
{
    test::FakeClock clock(kNow);
    g_BackupSetting = T_BackupSetting{"SystemIndex", "1", "0", "/srv/backup/", "2015/01/01 00:00:00"};
    RecordChange change(g_BackupSetting, g_BackupSettingRollback, backupSettingColumns());
    change.set(&T_BackupSetting::Path, "/mnt/backup/");
    QStringList handed;
    EXPECT_TRUE(change.save([&](const ChangeList &changes) {
        handed = changes.names();
        return true;
    }));
    EXPECT_EQ(handed, QStringList{"Path"});
    EXPECT_EQ(g_BackupSetting.Path, "/mnt/backup/");
    EXPECT_EQ(g_BackupSetting.LastDateModified, "2015/01/30 09:05:07");
}

// Nothing is set up here, so the test holds only as long as no test that runs earlier in the same
// process writes these globals.
TEST(ProgramValues, StartEmptyZeroAndFalse)
{
    EXPECT_EQ(g_QueueCount, 0);
    EXPECT_FALSE(g_DBConnFailed);
    EXPECT_FALSE(g_isClosing);
    EXPECT_TRUE(g_LastBackupDate.isEmpty());
    EXPECT_TRUE(g_SMTPServer.UserPw.isEmpty());
    EXPECT_TRUE(g_SystemConfig.Setup.isEmpty());
}

} // namespace
} // namespace kwx
