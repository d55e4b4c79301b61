// Fan units behind simulated dongles as the running kwx02 binary sees them:
// what a unit search stores, the faults of fans and sensors with their
// device events and alarm mails, a unit that falls silent, a replaced unit
// and a refused status query.
#include "system/SystemWorld.h"
#include "system/WebRequests.h"

#include "support/QtPrinters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kwx::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

const QByteArray kDevicePassword = "1234";
const QStringList kRecipients{QStringLiteral("ops@example.test")};

class ServiceRepliesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(world.setupError(), QString());
        dongle = &world.addDongle(0);
        dongle->identity().password = kDevicePassword;
        world.setGroup(0, world.groupAddress(0), kDevicePassword);
        world.enableAlarmMail(kRecipients);
    }

    // The simulated unit at 0-based `level`, known from an earlier run: its
    // unit row with `code` as its manufacturing code (the unit's own when
    // empty) and LogInterval "900", and, when `alert` is given, its sensor
    // row with that rising-alert temperature. The service polls only the
    // units it knows.
    SimulatedFanUnit &knownUnit(int level, const QString &alert = QString(), const QString &code = QString())
    {
        SimulatedFanUnit &unit = dongle->addUnit(level);
        const QString unitLevel = QStringLiteral("%1").arg(level + 1, 2, 10, QLatin1Char('0'));
        world.insertRow(QStringLiteral("tb_FanUnit"),
                        {{"FanUnitID", "01" + unitLevel}, {"GroupID", "01"}, {"FanUnitLevel", unitLevel},
                         {"ManufacturingCode", code.isEmpty() ? QString::fromLatin1(unit.manufacturingCode) : code},
                         {"FanUnitStatus", "1"}, {"SearchStatus", "0"}, {"MaintenanceStatus", "0"},
                         {"LogInterval", "900"}});
        if (!alert.isEmpty())
            world.insertRow(QStringLiteral("tb_Sensor"),
                            {{"SensorID", "01" + unitLevel + "01"}, {"FanUnitID", "01" + unitLevel},
                             {"SensorLevel", "01"}, {"TempAlert", alert}, {"SensorStatus", "1"},
                             {"TempReadingStatus", "0"}});
        return unit;
    }

    QList<QStringList> rows(const QString &statement) { return world.database().rows(statement); }
    QString value(const QString &statement) { return world.database().value(statement); }

    QString unitValue(const QString &unitId, const QString &column)
    {
        return value(QStringLiteral("SELECT \"%1\" FROM \"tb_FanUnit\" WHERE \"FanUnitID\" = '%2'").arg(column, unitId));
    }
    bool searched(const QString &unitId)
    {
        return unitValue(unitId, QStringLiteral("FanUnitStatus")) == "1"
            && unitValue(unitId, QStringLiteral("SearchStatus")) == "0";
    }

    QStringList eventDescriptions()
    {
        QStringList texts;
        for (const QStringList &event : world.deviceEvents(0))
            texts << event.value(1);
        return texts;
    }
    bool hasEvent(const QString &description) { return eventDescriptions().contains(description); }

    QStringList subjects()
    {
        QStringList texts;
        for (const ReceivedMail &mail : world.smtp().mails())
            texts << mail.header("Subject");
        return texts;
    }
    bool hasMail(const QString &subject) { return subjects().contains(subject); }

    // Waits for the event and the mail of one change.
    void expectEventAndMail(const QString &event, const QString &mail, int timeoutMs = 30000)
    {
        EXPECT_TRUE(world.waitFor([&] { return hasEvent(event); }, timeoutMs)) << event.toStdString();
        EXPECT_TRUE(world.waitFor([&] { return hasMail(mail); }, timeoutMs)) << mail.toStdString();
    }

    SystemWorld world;
    DongleSimulator *dongle = nullptr;
};

TEST_F(ServiceRepliesTest, SearchStoresUnitsWithTheirFansAtTheirPositionsAndTrimmedTexts)
{
    // Slots known without a manufacturing code: what a unit search leaves.
    SimulatedFanUnit &first = knownUnit(0, QString(), QStringLiteral("-"));
    first.fanMask = 0b000100101;  // positions 0, 2 and 5
    first.fanConnected = first.fanMask;
    first.fanSpeed[5] = 0;
    first.name = "  Aisle 3 ";
    first.location = "Row C";
    first.sensorLocation = " Inlet top";
    first.model = "KWX-02 compact";
    first.layout = "3FAN";
    first.cfmLevel = 2;
    first.temperature = "0245";
    SimulatedFanUnit &second = knownUnit(2, QString(), QStringLiteral("-"));

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(world.waitFor([&] { return searched("0101") && searched("0103"); }, 30000));

    // A unit's row shows the search complete before its fans and its sensor
    // are written: each wait is for the rows it checks.
    const QString unitRows = QStringLiteral(
        "SELECT \"FanUnitID\", \"GroupID\", \"FanUnitLevel\", \"Name\", \"Location\", \"ManufacturingCode\", \"Model\", "
        "\"CFM\", \"FanUnitLayout\", \"TotalNumberOfFan\", \"FanStatus\", \"TStatus\" FROM \"tb_FanUnit\" ORDER BY 1");
    const QList<QStringList> units{{"0101", "01", "01", "Aisle 3", "Row C", QString::fromLatin1(first.manufacturingCode),
                                    "KWX-02 compact", "2", "3FAN", "3", "0", "0"},
                                   {"0103", "01", "03", "FAN UNIT", "RACK ROW A", QString::fromLatin1(second.manufacturingCode),
                                    "KWX-02 RACK FAN UNIT", "1", "9FANS", "9", "0", "0"}};
    EXPECT_EQ(world.waitForRows(unitRows, units), units);
    const QString firstFans = QStringLiteral("SELECT \"FanID\", \"FanLevel\", \"FanConnection\", \"FanStatus\", \"FanONOFF\", "
                                             "\"FanSpeed\" FROM \"tb_Fan\" WHERE \"FanUnitID\" = '0101' ORDER BY 1");
    const QList<QStringList> fans{{"010101", "01", "1", "0", "1", "3"},
                                  {"010102", "02", "1", "0", "1", "3"},
                                  {"010103", "03", "1", "0", "0", "0"}};
    EXPECT_EQ(world.waitForRows(firstFans, fans), fans);
    EXPECT_EQ(world.waitForValue(QStringLiteral("SELECT count(*) FROM \"tb_Fan\" WHERE \"FanUnitID\" = '0103'"), "9"), "9");
    const QString sensorRows = QStringLiteral("SELECT \"SensorID\", \"Location\", \"SensorControl\", \"TempReading\", "
                                              "\"TempAlarm\", \"TempAlert\", \"SensorStatus\", \"TempReadingStatus\" "
                                              "FROM \"tb_Sensor\" ORDER BY 1");
    const QList<QStringList> sensors{{"010101", "Inlet top", "1", "0245", "0400", "0000", "1", "0"},
                                     {"010301", "INLET", "1", "0253", "0400", "0000", "1", "0"}};
    EXPECT_EQ(world.waitForRows(sensorRows, sensors), sensors);
    EXPECT_THAT(world.groupValues(0, {QStringLiteral("FanStatus"), QStringLiteral("TStatus")}), ElementsAre("0", "0"));
    EXPECT_THAT(world.deviceEvents(0), IsEmpty());
    EXPECT_EQ(world.errorLogText(), QString());
}

TEST_F(ServiceRepliesTest, FanAndSensorFaultsAndTheirRecoveriesWithEventsMailsAndSummaries)
{
    SimulatedFanUnit &unit = knownUnit(0, QStringLiteral("0300"));
    knownUnit(1, QStringLiteral("0300"));
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(world.waitFor([&] { return searched("0101") && searched("0102"); }, 30000));
    const auto fanValues = [&](const char *fanId) {
        return rows(QStringLiteral("SELECT \"FanConnection\", \"FanStatus\" FROM \"tb_Fan\" WHERE \"FanID\" = '%1'")
                        .arg(QLatin1String(fanId)))
            .value(0);
    };
    const auto groupFans = [&] { return world.groupValues(0, {QStringLiteral("FanStatus")}).value(0); };

    // Fan failure of position 2 (level 03) of the first unit; the second
    // unit's later replies keep the group's summary.
    unit.fanFailed = 0b100;
    expectEventAndMail("[ - ] : Fan failure - Fan unit level 01 - Fan 03",
                       "Fan failure  - Master IP group 01 - Fan unit level 01 - Fan 03");
    EXPECT_TRUE(world.waitFor([&] { return fanValues("010103") == QStringList{"1", "1"}; }));
    // The unit's summary is written after its fans.
    EXPECT_TRUE(world.waitFor([&] { return unitValue("0101", "FanStatus") == "1"; }));
    EXPECT_EQ(unitValue("0102", "FanStatus"), "0");
    // After a reply of the healthy unit the group still shows the fault. The
    // clock is stored first in a reply and the group's summary last: the
    // clock's second change comes with a later reply, after the summary of
    // the one that changed it first.
    for (int reply = 0; reply < 2; ++reply) {
        const QString secondClock = unitValue("0102", "RealTimeClock");
        EXPECT_TRUE(world.waitFor([&] { return unitValue("0102", "RealTimeClock") != secondClock; }));
    }
    EXPECT_EQ(groupFans(), "1");

    unit.fanFailed = 0;
    expectEventAndMail("[ - ] : Fan normal - Fan unit level 01 - Fan 03",
                       "Fan normal  - Master IP group 01 - Fan unit level 01 - Fan 03");
    EXPECT_TRUE(world.waitFor([&] { return groupFans() == "0" && unitValue("0101", "FanStatus") == "0"; }));

    // Disconnection of position 8 (level 09).
    unit.fanConnected = 0x00FF;
    EXPECT_TRUE(world.waitFor([&] { return fanValues("010109") == QStringList{"0", "0"}; }, 20000));
    expectEventAndMail("[ - ] : Fan failure - Fan unit level 01 - Fan 09",
                       "Fan failure  - Master IP group 01 - Fan unit level 01 - Fan 09");
    EXPECT_TRUE(world.waitFor([&] { return groupFans() == "1"; }));
    unit.fanConnected = 0x01FF;
    expectEventAndMail("[ - ] : Fan normal - Fan unit level 01 - Fan 09",
                       "Fan normal  - Master IP group 01 - Fan unit level 01 - Fan 09");

    // The sensor loses its reading, then reads again.
    unit.temperature = "----";
    expectEventAndMail("[ - ] : Temp. sensor disconnection - Fan unit level 01",
                       "Temp. sensor disconnection - Master IP group 01 - Fan unit level 01 - Temp. sensor 01");
    // The event is written before the sensor's row.
    const QList<QStringList> lostReading{{"0", "----", "-"}};
    EXPECT_EQ(world.waitForRows(QStringLiteral("SELECT \"SensorStatus\", \"TempReading\", \"TempAlarm\" FROM \"tb_Sensor\" "
                                               "WHERE \"SensorID\" = '010101'"),
                                lostReading),
              lostReading);
    unit.temperature = "0253";
    expectEventAndMail("[ - ] : Temp. sensor reconnection - Fan unit level 01",
                       "Temp. sensor reconnection - Master IP group 01 - Fan unit level 01 - Temp. sensor 01");

    // Rising alert at the stored alert temperature, alarm, normal again.
    unit.temperature = "0300";
    expectEventAndMail("[ - ] : Temp. rising alert - Fan unit level 01",
                       "Temp. rising alert  - Master IP group 01 - Fan unit level 01 - Temp. sensor 01");
    EXPECT_TRUE(world.waitFor([&] { return world.groupValues(0, {QStringLiteral("TStatus")}).value(0) == "1"; }));
    unit.temperatureAlarm = true;
    expectEventAndMail("[ - ] : Temp. alarm - Fan unit level 01",
                       "Temp. alarm  - Master IP group 01 - Fan unit level 01 - Temp. sensor 01");
    EXPECT_TRUE(world.waitFor([&] { return unitValue("0101", "TStatus") == "1"; }));
    unit.temperatureAlarm = false;
    unit.temperature = "0253";
    expectEventAndMail("[ - ] : Temp. normal - Fan unit level 01",
                       "Temp. normal  - Master IP group 01 - Fan unit level 01 - Temp. sensor 01");
    EXPECT_TRUE(world.waitFor([&] {
        return world.groupValues(0, {QStringLiteral("FanStatus"), QStringLiteral("TStatus")}) == QStringList{"0", "0"};
    }));

    // Each change was told once.
    EXPECT_THAT(eventDescriptions(),
                UnorderedElementsAre("[ - ] : Fan failure - Fan unit level 01 - Fan 03",
                                     "[ - ] : Fan normal - Fan unit level 01 - Fan 03",
                                     "[ - ] : Fan failure - Fan unit level 01 - Fan 09",
                                     "[ - ] : Fan normal - Fan unit level 01 - Fan 09",
                                     "[ - ] : Temp. sensor disconnection - Fan unit level 01",
                                     "[ - ] : Temp. sensor reconnection - Fan unit level 01",
                                     "[ - ] : Temp. rising alert - Fan unit level 01",
                                     "[ - ] : Temp. alarm - Fan unit level 01",
                                     "[ - ] : Temp. normal - Fan unit level 01"));
    EXPECT_EQ(world.errorLogText(), QString());
}

TEST_F(ServiceRepliesTest, SilentUnitIsLostAndFoundAgain)
{
    SimulatedFanUnit &unit = knownUnit(0, QStringLiteral("0300"));
    unit.silent = true;
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();

    // Not heard since the start: lost at its first failed command (three
    // transmissions, ten seconds each).
    expectEventAndMail("[ - ] : Fan unit disconnection - Fan unit level 01",
                       "Fan unit disconnection - Master IP group 01 - Fan unit level 01", 60000);
    EXPECT_TRUE(world.waitFor([&] { return unitValue("0101", "FanUnitStatus") == "0"; }));
    // The sensor's row is written after the unit's.
    EXPECT_EQ(world.waitForValue(QStringLiteral("SELECT \"SensorStatus\" FROM \"tb_Sensor\" WHERE \"SensorID\" = '010101'"),
                                 "#"),
              "#");

    unit.silent = false;
    expectEventAndMail("[ - ] : Fan unit reconnection - Fan unit level 01",
                       "Fan unit reconnection - Master IP group 01 - Fan unit level  01", 60000);
    EXPECT_TRUE(world.waitFor([&] { return searched("0101"); }));
    // The fans are written after the unit's row.
    EXPECT_EQ(world.waitForValue(QStringLiteral("SELECT count(*) FROM \"tb_Fan\" WHERE \"FanUnitID\" = '0101'"), "9"), "9");
    EXPECT_EQ(eventDescriptions().size(), 2);
    EXPECT_EQ(world.errorLogText(), QString());
}

TEST_F(ServiceRepliesTest, ReplacedUnitStartsAgainAsANewUnit)
{
    knownUnit(0, QStringLiteral("0300")).name = "OLD UNIT";
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(world.waitFor([&] { return searched("0101"); }, 30000));
    ASSERT_EQ(value("SELECT \"TempAlert\" FROM \"tb_Sensor\" WHERE \"SensorID\" = '010101'"), "0300");

    SimulatedFanUnit &replacement = dongle->replaceUnit(0);
    replacement.name = "NEW UNIT";
    replacement.fanMask = 0b11;
    replacement.fanConnected = 0b11;
    const QString code = QString::fromLatin1(replacement.manufacturingCode);
    ASSERT_NE(code, unitValue("0101", "ManufacturingCode"));
    ASSERT_TRUE(world.waitFor([&] {
        return unitValue("0101", "ManufacturingCode") == code && searched("0101")
            && unitValue("0101", "Name") == "NEW UNIT";
    }, 30000));
    // The old unit's fans and its alert temperature went with it (the new
    // fans and sensor are written after the unit's row).
    EXPECT_EQ(world.waitForValue(QStringLiteral("SELECT count(*) FROM \"tb_Fan\" WHERE \"FanUnitID\" = '0101'"), "2"), "2");
    EXPECT_EQ(unitValue("0101", "TotalNumberOfFan"), "2");
    EXPECT_EQ(world.waitForValue(QStringLiteral("SELECT \"TempAlert\" FROM \"tb_Sensor\" WHERE \"SensorID\" = '010101'"),
                                 "0000"),
              "0000");
    // A new unit completes its search silently.
    EXPECT_THAT(world.deviceEvents(0), IsEmpty());
    EXPECT_EQ(world.errorLogText(), QString());
}

TEST_F(ServiceRepliesTest, RefusedStatusQueryIsAskedAgainAndNeverDeletesTheUnit)
{
    SimulatedFanUnit &unit = knownUnit(0, QStringLiteral("0300"));
    unit.refusalsToGive = 3;
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(world.waitFor([&] { return searched("0101"); }, 40000));
    EXPECT_EQ(unit.refusalsToGive, 0);
    // A refusal counts as a failed command: the unit, not heard since the
    // start, was lost, and came back with its answer.
    EXPECT_THAT(eventDescriptions(), ElementsAre("[ - ] : Fan unit disconnection - Fan unit level 01",
                                                 "[ - ] : Fan unit reconnection - Fan unit level 01"));
    // Never deleted: the row is the one stored before the start.
    EXPECT_EQ(unitValue("0101", "LogInterval"), "900");
    EXPECT_EQ(world.errorLogText(), QString());
}

TEST_F(ServiceRepliesTest, UnitInMaintenanceLeavesTheGroupsFanSummary)
{
    const QByteArray adminPassword = "web-pass-1";
    setAdministratorPassword(world, adminPassword);
    SimulatedFanUnit &faulty = knownUnit(0, QStringLiteral("0300"));
    knownUnit(1, QStringLiteral("0300"));
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(loginAdministrator(world, QStringLiteral("L1"), QStringLiteral("ticket-A"),
                                   SystemWorld::passwordDigest(adminPassword)));
    ASSERT_TRUE(world.waitFor([&] { return searched("0101") && searched("0102"); }, 30000));
    const auto groupFans = [&] { return world.groupValues(0, {QStringLiteral("FanStatus")}).value(0); };
    int requests = 0;
    const auto maintenance = [&](const QString &unitId, const QString &value) {
        insertWebRequest(world, QStringLiteral("M%1").arg(++requests),
                         webSubRequest(QStringLiteral("FDT08"), {QStringLiteral("1"), unitId.right(1), value}));
        return world.waitFor([&] { return unitValue(unitId, "MaintenanceStatus") == value; });
    };
    // Two further replies of unit 0102: the group summary of the first one
    // was written before the second one's clock.
    const auto twoRepliesOfTheHealthyUnit = [&] {
        for (int reply = 0; reply < 2; ++reply) {
            const QString clock = unitValue("0102", "RealTimeClock");
            if (!world.waitFor([&] { return unitValue("0102", "RealTimeClock") != clock; }))
                return false;
        }
        return true;
    };

    faulty.fanFailed = 0b100;
    ASSERT_TRUE(world.waitFor([&] { return groupFans() == "1"; }));

    // With the healthy unit in maintenance the fault stays; with the faulty
    // one too, no unit of the group is polled and none shows a fault.
    ASSERT_TRUE(maintenance(QStringLiteral("0102"), QStringLiteral("1")));
    EXPECT_EQ(groupFans(), "1");
    ASSERT_TRUE(maintenance(QStringLiteral("0101"), QStringLiteral("1")));
    EXPECT_TRUE(world.waitFor([&] { return groupFans() == "0"; }));

    // The healthy unit back: its replies leave the faulty unit out.
    ASSERT_TRUE(maintenance(QStringLiteral("0102"), QStringLiteral("0")));
    EXPECT_TRUE(twoRepliesOfTheHealthyUnit());
    EXPECT_EQ(groupFans(), "0");

    // The faulty unit back with its fan still failing: the fault shows
    // again; once the fan runs, it goes.
    ASSERT_TRUE(maintenance(QStringLiteral("0101"), QStringLiteral("0")));
    EXPECT_TRUE(world.waitFor([&] { return groupFans() == "1"; }));
    faulty.fanFailed = 0;
    EXPECT_TRUE(world.waitFor([&] { return groupFans() == "0" && unitValue("0101", "FanStatus") == "0"; }));
    EXPECT_EQ(world.errorLogText(), QString());
}

} // namespace
} // namespace kwx::test
