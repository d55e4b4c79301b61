#pragma once

#include "common/Records.h"
#include "common/TextHelpers.h"
#include "database/U_Database.h"
#include "support/PgFixture.h"
#include "support/TempProgramFolder.h"
#include "support/ErrorLogLines.h"

#include <gtest/gtest.h>

namespace kwx::test {

// A fresh database for the suite, emptied device tables and reset records
// for every test, an open component and a private error log.
class DeviceTablesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { PgFixture::instance().recreateDatabase(); }

    void SetUp() override
    {
        for (const char *table : {"tb_Sensor", "tb_Fan", "tb_FanUnit", "tb_IPDongle"})
            pg.exec(QStringLiteral("DELETE FROM \"%1\"").arg(QLatin1String(table)));
        pg.exec(QStringLiteral("DELETE FROM \"tb_IPDGroup\" WHERE \"GroupID\" < '01' OR \"GroupID\" > '30'"));
        for (int g = 0; g < kGroupCount; ++g) {
            toResetIPDGroup(g);
            toResetIPDongle(g);
            for (int u = 0; u < kFanUnitsPerGroup; ++u) {
                toResetSensors(g, u);
                toResetFans(g, u);
                toResetFanUnit(g, u);
            }
        }
        pg.open(database);
        ASSERT_TRUE(database.isOpen());
    }

    // A unit row of group "01"-style level texts with every other column "-".
    void insertUnit(const QString &groupId, const QString &unitLevel, const QString &name = QStringLiteral("-"))
    {
        QStringList row;
        for (int i = 0; i < 22; ++i)
            row.append(QStringLiteral("-"));
        row[0] = groupId + unitLevel;
        row[1] = groupId;
        row[2] = unitLevel;
        row[3] = name;
        pg.exec(QStringLiteral("INSERT INTO \"tb_FanUnit\" VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"), row);
    }

    void insertFan(const QString &unitId, const QString &fanLevel, const QString &speed = QStringLiteral("1"))
    {
        pg.exec(QStringLiteral("INSERT INTO \"tb_Fan\" VALUES (?,?,?,'1','0','1',?,'600','2015/01/30 09:00:00')"),
                {unitId + fanLevel, unitId, fanLevel, speed});
    }

    void insertSensor(const QString &unitId, const QString &sensorLevel, const QString &reading)
    {
        pg.exec(QStringLiteral("INSERT INTO \"tb_Sensor\" VALUES (?,?,?,'1','0','Loc',?,'0350','0300','0100','1','0',"
                               "'2015/01/30 09:00:00')"),
                {unitId + sensorLevel, unitId, sensorLevel, reading});
    }

    QStringList errorLines() { return errorLogLines(); }

    // A slow machine, for the statements on `table` whose text holds
    // `fragment`: the server takes `seconds` more for each of them (a
    // policy pauses them), while every other statement on the table runs
    // as fast as ever. Lasts until releaseStatements() or the end of the
    // test. `fragment` holds no quote.
    void slowDownStatements(const QString &table, const QString &fragment, int seconds)
    {
        pg.exec(QStringLiteral("CREATE OR REPLACE FUNCTION kwx_test_pause(fragment text, seconds integer) "
                               "RETURNS boolean LANGUAGE plpgsql AS 'BEGIN IF strpos(current_query(), fragment) > 0 "
                               "THEN PERFORM pg_sleep(seconds); END IF; RETURN true; END'"));
        pg.exec(QStringLiteral("ALTER TABLE \"%1\" ENABLE ROW LEVEL SECURITY").arg(table));
        pg.exec(QStringLiteral("ALTER TABLE \"%1\" FORCE ROW LEVEL SECURITY").arg(table));
        // One pause per statement: the subquery runs once, not per row.
        pg.exec(QStringLiteral("CREATE POLICY kwx_test_slow ON \"%1\" USING ((SELECT kwx_test_pause('%2', %3))) "
                               "WITH CHECK (true)")
                    .arg(table, fragment)
                    .arg(seconds));
        slowTables_.append(table);
    }

    void releaseStatements()
    {
        for (const QString &table : std::as_const(slowTables_)) {
            pg.exec(QStringLiteral("DROP POLICY kwx_test_slow ON \"%1\"").arg(table));
            pg.exec(QStringLiteral("ALTER TABLE \"%1\" NO FORCE ROW LEVEL SECURITY").arg(table));
            pg.exec(QStringLiteral("ALTER TABLE \"%1\" DISABLE ROW LEVEL SECURITY").arg(table));
        }
        slowTables_.clear();
    }

    void TearDown() override { releaseStatements(); }

    PgFixture &pg = PgFixture::instance();
    TempProgramFolder folder;
    U_Database database{pg.server()};

private:
    QStringList slowTables_;
};

} // namespace kwx::test
