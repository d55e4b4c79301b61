/*
 * Sets up what a request handler needs and lets a test send it one request as text, so the
 * handlers run against a real database instead of mocks. The context owns the components and
 * passes the handlers' calls on to them. The fixture puts the process-wide records and the tables
 * into a known state before each test. A test then builds a request string with sub(), passes it
 * to run(), and reads the effect from the tables, the queues or a text snapshot. The database is
 * created once per suite and the tests of that suite share it, so SetUp has to clear whatever an
 * earlier test may have left.
 */
#pragma once

#include "common/Records.h"
#include "common/TextHelpers.h"
#include "context/ServiceContext.h"
#include "database/U_Database.h"
#include "device/U_IPD.h"
#include "notify/U_Mail.h"
#include "requests/RequestContext.h"
#include "requests/RequestDispatch.h"
#include "service/GroupSummary.h"
#include "service/GroupSupervision.h"
#include "support/ErrorLogLines.h"
#include "support/FakeClock.h"
#include "support/PgFixture.h"
#include "support/TempProgramFolder.h"

#include <gtest/gtest.h>

namespace kwx::test {

// The context the request handlers run in, made of the real parts: the
// database component on the test cluster, an unopened mail component, the
// 30 group links (idle: nothing connects) and the group supervision as their
// host, which keeps the process markers and clears slots as in the service.
class RequestWorldContext : public ServiceContext {
public:
    // The links are made in the body because each one takes supervision_ as its host, and
    // supervision_ is built last of the members. supervision_ is itself given links_ while its
    // entries are still null, so nothing may use a link before this loop has finished.
    explicit RequestWorldContext(const ServerAddress &server) : database_(server), mail_(server)
    {
        for (int g = 0; g < kGroupCount; ++g)
            links_[g] = std::make_unique<U_IPD>(g, supervision_);
    }
    // supervision_ is declared last and would therefore be destroyed first, leaving the links with
    // a dead host. Releasing them here, while all members still exist, keeps that from happening.
    ~RequestWorldContext() override
    {
        for (auto &link : links_)
            link.reset();
    }

    U_Database &database() override { return database_; }
    U_Mail &mail() override { return mail_; }
    U_IPD &link(int g) override { return *links_.at(g); }
    void toConnectIPDGroup(int g) override { supervision_.toConnectIPDGroup(g); }
    void toClearFanUnitSlot(int g, int u) override { supervision_.toClearFanUnitSlot(g, u); }
    void toDELFanUnitRecords(int g, int u) override { supervision_.toDELFanUnitRecords(g, u); }
    void toSETProcess(const QString &id, int g) override { supervision_.toSETProcess(id, g); }
    void refreshGroupSummary(int g) override { storeGroupSummary(database_, g); }
    YieldDepth &yieldDepth() override { return yields_; }

    GroupSupervision &supervision() { return supervision_; }

private:
    // The declaration order matters: the initialiser of supervision_ uses the four members above
    // it, so they must be constructed first and outlive it.
    YieldDepth yields_;
    U_Database database_;
    U_Mail mail_;
    GroupSupervision::Links links_;
    GroupSupervision supervision_{database_, mail_, links_, yields_, [](const QString &) { return false; }};
};

// A world per test: fresh records, group 01 configured with a known unit in
// slot 2 (level 03, answering, six fans at device positions 0 1 2 4 5 6, a
// sensor switched on), the built-in administrator logged in, an empty
// request and marker table and a private error log.
class RequestWorldTest : public ::testing::Test {
protected:
    // A slot counts from 0 while a level counts from 01, so slot 2 holds the unit of level 03. The
    // unit's ID is the group's "01" followed by that level, which gives "0103".
    static constexpr int kUnit = 2;
    static inline const QString kUnitId = QStringLiteral("0103");

    // Runs once per suite, and again for each suite derived from this fixture. SetUp only deletes
    // rows, so the tables themselves stay from test to test.
    static void SetUpTestSuite() { PgFixture::instance().recreateDatabase(); }

    void SetUp() override
    {
        for (const char *table : {"tb_Sensor", "tb_Fan", "tb_FanUnit", "tb_Request", "tb_Process", "tb_SystemUserLoggedin",
                                  "tb_EventIPDGroup01"})
            pg.exec(QStringLiteral("DELETE FROM \"%1\"").arg(QLatin1String(table)));
        // Account 00 is left as it is because the login below uses it. The other accounts are
        // disabled and blanked, which undoes what an earlier test may have stored in them.
        pg.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Enable\"='0',\"UserID\"='',\"Password\"='' WHERE \"SystemUserID\"<>'00'"));
        // The context is new for each test, but the records behind the g_ functions live as long
        // as the process. All groups and slots are reset, not just the ones filled below, so no
        // test sees another's values.
        for (int g = 0; g < kGroupCount; ++g) {
            context.link(g).toDELallList();
            context.link(g).toDELallVariable();
            context.link(g).toControlIPDongle(false);
            toResetIPDGroup(g);
            for (int u = 0; u < kFanUnitsPerGroup; ++u) {
                toResetSensors(g, u);
                toResetFans(g, u);
                toResetFanUnit(g, u);
            }
        }
        pg.open(context.database());
        // A fatal failure in SetUp makes the test framework skip the test body, so no request runs
        // without a database.
        ASSERT_TRUE(context.database().isOpen());
        context.database().toGETSystemUser();
        login(QStringLiteral("00"));

        T_IPDGroup &group = g_IPDGroup(0);
        group.GroupID = QStringLiteral("01");
        group.GroupLevel = QStringLiteral("01");

        T_FanUnit &unit = g_FanUnit(0, kUnit);
        unit.FanUnitID = kUnitId;
        unit.GroupID = QStringLiteral("01");
        unit.FanUnitLevel = QStringLiteral("03");
        unit.Name = QStringLiteral("RACK A");
        unit.Location = QStringLiteral("ROW 1");
        unit.CFM = QStringLiteral("1");
        unit.TotalNumberOfFan = QStringLiteral("6");
        unit.FanUnitStatus = QStringLiteral("1");
        unit.SearchStatus = QStringLiteral("0");
        unit.MaintenanceStatus = QStringLiteral("0");
        // Position 3 is left out, so fan slot and device position differ from the fourth fan on:
        // slot 3 has FanIndex "4" and slot 5 has "6". Code that mixes up the two numbers is caught
        // by this.
        const char *positions[] = {"0", "1", "2", "4", "5", "6"};
        for (int f = 0; f < 6; ++f) {
            T_Fan &fan = g_Fan(0, kUnit, f);
            fan.FanLevel = levelText(f);
            fan.FanID = kUnitId + fan.FanLevel;
            fan.FanUnitID = kUnitId;
            fan.FanONOFF = QStringLiteral("1");
            fan.FanIndex = QLatin1String(positions[f]);
        }
        T_Sensor &sensor = g_Sensor(0, kUnit, 0);
        sensor.SensorID = kUnitId + QStringLiteral("01");
        sensor.FanUnitID = kUnitId;
        sensor.SensorLevel = QStringLiteral("01");
        sensor.SensorControl = QStringLiteral("1");
        sensor.CFMControl = QStringLiteral("0");
        sensor.Location = QStringLiteral("INLET");
        sensor.TempAlarm = QStringLiteral("0400");
        sensor.TempAlert = QStringLiteral("0300");
        // Rows as the service would have them: the saves update them.
        ChangeList unitColumns;
        unitColumns.append(QStringLiteral("Name"));
        ASSERT_TRUE(context.database().toSETFanUnit(0, kUnit, unitColumns));
        ChangeList sensorColumns;
        sensorColumns.append(QStringLiteral("Location"));
        ASSERT_TRUE(context.database().toSETSensor(0, kUnit, 0, sensorColumns));
    }

    // A confirmed login row of account `systemUserId`.
    void login(const QString &systemUserId)
    {
        // The values have no column list and so depend on the column order of the table. Account
        // "00" gets the ticket "ticket-00".
        pg.exec(QStringLiteral("INSERT INTO \"tb_SystemUserLoggedin\" VALUES (?,?,'1','2015/01/30 09:00:00')"),
                {QStringLiteral("ticket-") + systemUserId, systemUserId});
    }

    // "0000" code US "-" US P1 US P2 ...
    static QString sub(const QString &code, const QStringList &parameters)
    {
        // An empty parameter still adds its separator, so the parameters after it keep their
        // places. For example, REP03 with "01" and "" becomes "0000REP03", "-", "01" and an empty
        // field.
        QString text = QStringLiteral("0000") + code + kUnitSeparator + QStringLiteral("-");
        for (const QString &parameter : parameters)
            text += kUnitSeparator + parameter;
        return text;
    }

    // The default request ID is R1. A test that wants to read an answer from tb_Request must first
    // insert a row with that ID.
    void run(const QString &subRequest, const QString &user = QStringLiteral("admin"),
             const QString &requestId = QStringLiteral("R1"))
    {
        RequestContext request{context, platform::clock(), requestId, user};
        dispatchSubRequest(request, subRequest);
    }

    QList<QStringList> markers()
    {
        return pg.rows(QStringLiteral("SELECT \"Idx\",\"Value\" FROM \"tb_Process\" ORDER BY \"Idx\""));
    }
    QStringList queued(int u = kUnit) { return context.link(0).queues().profile(u); }
    QList<QStringList> events() { return pg.rows(QStringLiteral("SELECT \"Event\",\"Description\",\"Result\",\"Remark\" FROM \"tb_EventIPDGroup01\"")); }

    // Everything a request may change, as text, for "changed nothing" checks.
    QString everything()
    {
        // The snapshot is compared as one string before and after a request. It covers the queues
        // of all units of group 0, but the fan, sensor and unit records of kUnit alone. The tables
        // are sorted by their first column because SQL promises no row order without it.
        QStringList parts;
        for (const QStringList &row : markers())
            parts << row.join(QLatin1Char('='));
        for (int u = 0; u < kFanUnitsPerGroup; ++u) {
            parts << context.link(0).queues().profile(u).join(QLatin1Char('|'));
            const T_DeviceState &state = context.link(0).queues().state(u);
            parts << QStringLiteral("%1%2%3").arg(state.Maintenance).arg(state.Search).arg(state.Control);
        }
        parts << context.link(0).queues().critical().join(QLatin1Char(','));
        const T_FanUnitPending &unitPending = g_FanUnitPending(0, kUnit);
        parts << unitPending.Name << unitPending.Location << unitPending.CFM;
        for (int f = 0; f < kFansPerUnit; ++f)
            parts << g_FanPending(0, kUnit, f).FanONOFF << g_Fan(0, kUnit, f).FanID;
        const T_SensorPending &sensorPending = g_SensorPending(0, kUnit, 0);
        parts << sensorPending.SensorControl << sensorPending.CFMControl << sensorPending.Location << sensorPending.TempAlarm;
        const T_FanUnit &unit = g_FanUnit(0, kUnit);
        parts << unit.FanUnitID << unit.MaintenanceStatus << unit.LastDateModified << g_Sensor(0, kUnit, 0).TempAlert;
        for (const char *table : {"tb_FanUnit", "tb_Sensor", "tb_EventIPDGroup01", "tb_SystemUserLoggedin"})
            for (const QStringList &row : pg.rows(QStringLiteral("SELECT * FROM \"%1\" ORDER BY 1").arg(QLatin1String(table))))
                parts << row.join(QLatin1Char(','));
        return parts.join(QLatin1Char('\n'));
    }

    // Members are destroyed in reverse order, so the context goes before the clock and the folder
    // that its components may still need.
    PgFixture &pg = PgFixture::instance();
    TempProgramFolder folder;
    FakeClock clock;
    RequestWorldContext context{pg.server()};
};

} // namespace kwx::test
