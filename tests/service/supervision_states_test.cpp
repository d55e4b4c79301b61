// What the links report and what the supervision stores of it: connection
// states with their device events and alarm mails, the markers and unit
// slots of a disconnected group, search and password states, the dongle
// identity, and the first commands of a login.
#include "service/SupervisionFixture.h"

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::SupervisionTest;

const QString kDisconnection = QStringLiteral("Master IP disconnection");
const QString kReconnection = QStringLiteral("Master IP reconnection");

class StatesTest : public SupervisionTest {
protected:
    QString storedGroup(const char *column, int g = 2)
    {
        return pg.value(QStringLiteral("SELECT \"%1\" FROM \"tb_IPDGroup\" WHERE \"GroupID\"=?")
                            .arg(QLatin1String(column)),
                        {QStringLiteral("%1").arg(g + 1, 2, 10, QLatin1Char('0'))});
    }
    int markers() { return pg.value(QStringLiteral("SELECT count(*) FROM \"tb_Process\"")).toInt(); }
};

TEST_F(StatesTest, ConnectionStatusChangesGiveTheirEventsAndMailsByTheValueBefore)
{
    struct Case {
        const char *before;
        const char *reported;
        int disconnections;
        int reconnections;
        int mails;
    } const cases[] = {
        {"1", "0", 1, 0, 1},  // disconnection: event and "mCx0101"
        {"#", "0", 1, 0, 1},  // the first report after the start
        {"0", "1", 0, 1, 1},  // reconnection: event and "mCx0102"
        {"#", "1", 0, 0, 0},  // connected at start: neither
        {"-", "1", 0, 0, 0},
        {"1", "1", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.reported);
        pg.exec(QStringLiteral("DELETE FROM \"tb_EventIPDGroup03\""));
        pg.exec(QStringLiteral("DELETE FROM \"tb_SMTPList\""));
        g_IPDGroup(2).LastMailTime = QStringLiteral("2026/03/08 10:00:00");
        g_IPDGroup(2).ConnStatus = QLatin1String(c.before);

        supervision.EventToReturnIPDGroupConnStatus(2, QLatin1String(c.reported));

        EXPECT_EQ(deviceEvents(2, kDisconnection), c.disconnections);
        EXPECT_EQ(deviceEvents(2, kReconnection), c.reconnections);
        EXPECT_EQ(queuedMails(), c.mails);
        EXPECT_EQ(g_IPDGroup(2).ConnStatus, QLatin1String(c.reported));
        EXPECT_EQ(storedGroup("ConnStatus"), QLatin1String(c.reported));
    }
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join(u'\n').toStdString();
}

TEST_F(StatesTest, AGroupThatStaysDisconnectedIsClearedAtEveryReportWithoutWritingTheDatabase)
{
    insertUnit(QStringLiteral("03"), QStringLiteral("02"));
    database.toGETFanUnit(2);
    g_IPDGroup(2).ConnStatus = QStringLiteral("1");
    supervision.toSETProcess(QStringLiteral("R1-1"), 2);
    supervision.toSETProcess(QStringLiteral("R2-1"), 5);

    supervision.EventToReturnIPDGroupConnStatus(2, QStringLiteral("0"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"Idx\" FROM \"tb_Process\"")), u"R2-1")
        << "the markers of the group went, the other group's stayed";
    EXPECT_EQ(g_FanUnit(2, 1).FanUnitID, u"-");
    EXPECT_EQ(deviceEvents(2, kDisconnection), 1);
    const QString modified = storedGroup("LastDateModified");

    // A marker the service did not write (the database was emptied of the
    // group's markers and nothing was queued since) is not looked for.
    pg.exec(QStringLiteral("INSERT INTO \"tb_Process\" VALUES ('foreign', '03')"));
    database.toGETFanUnit(2);
    clock.advanceMs(5000);
    supervision.EventToReturnIPDGroupConnStatus(2, QStringLiteral("0"));
    EXPECT_EQ(markers(), 2);
    EXPECT_EQ(g_FanUnit(2, 1).FanUnitID, u"-") << "the slots are cleared again";
    EXPECT_EQ(deviceEvents(2, kDisconnection), 1) << "no second event";
    EXPECT_EQ(storedGroup("LastDateModified"), modified) << "no save without a changed column";

    // Once the service queued a command for the group, its markers go again.
    supervision.toSETProcess(QStringLiteral("R3-1"), 2);
    supervision.EventToReturnIPDGroupConnStatus(2, QStringLiteral("0"));
    EXPECT_EQ(markers(), 1);
}

TEST_F(StatesTest, EveryReportOfADisconnectedGroupGivesAllItsSlotsThatReportsTimes)
{
    // The log timer counts a unit found after the reconnection from the
    // last clear of its slot, and the alarm mails from the mail times: both
    // must be those of the latest report, in every record of every slot,
    // also for slots that were already clear.
    const auto expectSlotTimes = [](int g, const QString &now, const QString &dayAgo) {
        for (int u = 0; u < kFanUnitsPerGroup; ++u) {
            SCOPED_TRACE("slot " + std::to_string(u));
            const T_FanUnit &unit = g_FanUnit(g, u);
            EXPECT_EQ(unit.FanUnitID, u"-");
            EXPECT_EQ(unit.LogInterval, u"600");
            EXPECT_EQ(unit.LastLogTime, now);
            EXPECT_EQ(unit.LastMailTime, dayAgo);
            for (int f = 0; f < kFansPerUnit; ++f) {
                EXPECT_EQ(g_Fan(g, u, f).LogInterval, u"600");
                EXPECT_EQ(g_Fan(g, u, f).LastLogTime, now);
                EXPECT_EQ(g_Fan(g, u, f).LastMailTime, dayAgo);
            }
            EXPECT_EQ(g_Sensor(g, u, 0).LastConnMailTime, dayAgo);
            EXPECT_EQ(g_Sensor(g, u, 0).LastTempMailTime, dayAgo);
        }
    };
    insertUnit(QStringLiteral("03"), QStringLiteral("05"));
    database.toGETFanUnit(2);
    g_IPDGroup(2).ConnStatus = QStringLiteral("1");

    clock.setNow(QDateTime(QDate(2026, 3, 9), QTime(10, 0, 0, 900)));
    supervision.EventToReturnIPDGroupConnStatus(2, QStringLiteral("0"));
    expectSlotTimes(2, QStringLiteral("2026/03/09 10:00:00"), QStringLiteral("2026/03/08 10:00:00"));

    // One tick later (a new second) and an hour later, nothing else changed.
    clock.advanceMs(200);
    supervision.EventToReturnIPDGroupConnStatus(2, QStringLiteral("0"));
    expectSlotTimes(2, QStringLiteral("2026/03/09 10:00:01"), QStringLiteral("2026/03/08 10:00:01"));
    clock.advanceMs(3600 * 1000);
    supervision.EventToReturnIPDGroupConnStatus(2, QStringLiteral("0"));
    expectSlotTimes(2, QStringLiteral("2026/03/09 11:00:01"), QStringLiteral("2026/03/08 11:00:01"));

    // A slot that something filled in between is cleared as well.
    g_FanUnit(2, 7).FanUnitID = QStringLiteral("U7");
    g_Fan(2, 7, 3).FanSpeed = QStringLiteral("1200");
    g_Sensor(2, 7, 0).TempReading = QStringLiteral("25");
    clock.advanceMs(1000);
    supervision.EventToReturnIPDGroupConnStatus(2, QStringLiteral("0"));
    expectSlotTimes(2, QStringLiteral("2026/03/09 11:00:02"), QStringLiteral("2026/03/08 11:00:02"));
    EXPECT_EQ(g_Fan(2, 7, 3).FanSpeed, u"-");
    EXPECT_EQ(g_Sensor(2, 7, 0).TempReading, u"-");
}

TEST_F(StatesTest, TheDisconnectionMailRepeatsOnlyAsTheMailIntervalAllows)
{
    g_IPDGroup(2).ConnStatus = QStringLiteral("1");
    g_IPDGroup(2).LastMailTime = QStringLiteral("2026/03/08 10:00:00");
    supervision.EventToReturnIPDGroupConnStatus(2, QStringLiteral("0"));
    clock.advanceMs(200);
    supervision.EventToReturnIPDGroupConnStatus(2, QStringLiteral("0"));
    EXPECT_EQ(queuedMails(), 1);
    clock.advanceMs(601 * 1000);
    supervision.EventToReturnIPDGroupConnStatus(2, QStringLiteral("0"));
    EXPECT_EQ(queuedMails(), 2);
}

TEST_F(StatesTest, AFailedSaveRestoresTheGroupSoTheNextReportRepeatsTheChange)
{
    g_IPDGroup(2).ConnStatus = QStringLiteral("1");
    g_IPDGroup(2).GroupID = QStringLiteral("03x");  // no such row, and too long to insert
    supervision.EventToReturnIPDGroupConnStatus(2, QStringLiteral("0"));
    EXPECT_EQ(g_IPDGroup(2).ConnStatus, u"1");
    EXPECT_FALSE(errorLines().isEmpty());
}

TEST_F(StatesTest, SearchAndPasswordStatesAreStoredWhenTheyChange)
{
    supervision.EventToReturnIPDGroupSearchStatus(2, QStringLiteral("1"));
    supervision.EventToReturnIPDGroupPwStatus(2, QStringLiteral("1"));
    EXPECT_EQ(storedGroup("SearchStatus"), u"1");
    EXPECT_EQ(storedGroup("PwStatus"), u"1");
    EXPECT_EQ(g_IPDGroup(2).SearchStatus, u"1");
    const QString modified = storedGroup("LastDateModified");
    clock.advanceMs(3000);
    supervision.EventToReturnIPDGroupSearchStatus(2, QStringLiteral("1"));
    EXPECT_EQ(storedGroup("LastDateModified"), modified);
}

TEST_F(StatesTest, EachLinkEventOfALoginIsHandledWithoutError)
{
    // Pending values of a unit whose priority entries are dropped go back to "-".
    g_FanUnitPending(2, 4).CFM = QStringLiteral("2");
    g_FanPending(2, 4, 8).FanONOFF = QStringLiteral("1");
    g_SensorPending(2, 4, 0).TempAlarm = QStringLiteral("0300");
    supervision.EventToDELEvent(2, 4);
    EXPECT_EQ(g_FanUnitPending(2, 4).CFM, u"-");
    EXPECT_EQ(g_FanPending(2, 4, 8).FanONOFF, u"-");
    EXPECT_EQ(g_SensorPending(2, 4, 0).TempAlarm, u"-");

    // A dropped entry from a request ends its marker; "-" touches nothing.
    supervision.toSETProcess(QStringLiteral("R7-55"), 2);
    supervision.toSETProcess(QStringLiteral("-"), 2);
    supervision.EventToDELProcess(2, QStringLiteral("R7-55"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_Process\" WHERE \"Idx\"='R7-55'")), u"0");
    supervision.EventToDELProcess(2, QStringLiteral("-"));
    EXPECT_EQ(markers(), 1);

    // A unit index out of range is logged under the handler's name.
    supervision.EventToDELEvent(2, 16);
    EXPECT_TRUE(errorLines().last().startsWith(QStringLiteral("U_IPD_EventToDELEvent, 9, ")));
}

TEST_F(StatesTest, ALoginMarksTheStoredUnitsSearchingAndQueuesOneStatusReadEach)
{
    for (const char *level : {"01", "06", "16"})
        insertUnit(QStringLiteral("03"), QLatin1String(level));
    pg.exec(QStringLiteral("UPDATE \"tb_FanUnit\" SET \"MaintenanceStatus\"='1' WHERE \"FanUnitID\"='0306'"));
    insertFan(QStringLiteral("0301"), QStringLiteral("01"));

    supervision.EventToCaptureDevice(2);

    const QList<QStringList> stored = pg.rows(
        QStringLiteral("SELECT \"FanUnitID\", \"SearchStatus\" FROM \"tb_FanUnit\" ORDER BY \"FanUnitID\""));
    EXPECT_EQ(stored, (QList<QStringList>{{QStringLiteral("0301"), QStringLiteral("1")},
                                          {QStringLiteral("0306"), QStringLiteral("1")},
                                          {QStringLiteral("0316"), QStringLiteral("1")}}));
    EXPECT_EQ(g_Fan(2, 0, 0).FanID, u"030101");
    const DeviceQueues &queues = links[2]->queues();
    for (int u = 0; u < kFanUnitsPerGroup; ++u) {
        SCOPED_TRACE(u);
        const bool known = u == 0 || u == 5 || u == 15;
        EXPECT_EQ(queues.state(u).Search, known);
        EXPECT_EQ(queues.state(u).Maintenance, u == 5);
        EXPECT_EQ(queues.profile(u), known ? QStringList{GroupSupervision::statusReadEntry(u)} : QStringList{});
    }
    EXPECT_EQ(GroupSupervision::statusReadEntry(5), QStringLiteral("-\x1E-\x1E" "0x25F05---\x1E" "1\x1E-"));
}

} // namespace
} // namespace kwx
