// The log and event store and the day extracts at full scale: one group's
// fan log table holds 16 x 9 x 2001 rows, its unit log 16 x 2001 rows and its
// event table 2001 rows, as they do after two weeks of ten-minute logging.
//
// Run: build-*/bench/db_store_bench   (starts its own PostgreSQL cluster)
#include "common/Records.h"
#include "common/TextHelpers.h"
#include "database/U_Database.h"
#include "platform/Clock.h"
#include "platform/QtMessages.h"
#include "support/HistoryFill.h"
#include "support/PgFixture.h"
#include "support/TempProgramFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace kwx {
namespace {

using test::HistoryFill;
using test::PgFixture;

constexpr int kRowsPerScope = 2001;
constexpr int kStepSeconds = 600;

struct FullScale {
    std::unique_ptr<test::TempProgramFolder> folder;
    std::unique_ptr<U_Database> database;
    QString extractDay;
};

FullScale &fullScale()
{
    static FullScale state;
    return state;
}

// The group "01" records: 16 units of 9 fans, each with its sensor.
void prepareRecords()
{
    g_IPDGroup(0).GroupID = QStringLiteral("01");
    g_IPDGroup(0).GroupLevel = QStringLiteral("01");
    for (int u = 0; u < kFanUnitsPerGroup; ++u) {
        toResetFanUnit(0, u);
        toResetSensors(0, u);
        toResetFans(0, u);
        T_FanUnit &unit = g_FanUnit(0, u);
        unit.FanUnitLevel = levelText(u);
        unit.FanUnitID = QStringLiteral("01") + unit.FanUnitLevel;
        unit.Name = QStringLiteral("Rack %1").arg(u + 1);
        unit.FanUnitStatus = QStringLiteral("1");
        g_Sensor(0, u, 0).SensorControl = QStringLiteral("1");
        g_Sensor(0, u, 0).TempReading = QStringLiteral("0253");
        for (int f = 0; f < kFansPerUnit; ++f) {
            g_Fan(0, u, f).FanLevel = levelText(f);
            g_Fan(0, u, f).FanConnection = QStringLiteral("1");
        }
    }
}

// Fills the three tables of group "01" so that every scope holds 2001 rows
// ending just before now.
void fillGroup(PgFixture &pg, const QDateTime &first)
{
    QElapsedTimer timer;
    timer.start();
    HistoryFill fill;
    fill.rows = kRowsPerScope;
    fill.first = first;
    fill.stepSeconds = kStepSeconds;
    for (int u = 0; u < kFanUnitsPerGroup; ++u) {
        fill.table = QStringLiteral("tb_FanUnitLogGroup01");
        fill.fixed = {{QStringLiteral("FanUnitLevel"), levelText(u)}};
        fill.keyTag = levelText(u);
        test::fillHistory(pg, fill);
        fill.table = QStringLiteral("tb_FanLogGroup01");
        for (int f = 0; f < kFansPerUnit; ++f) {
            fill.fixed = {{QStringLiteral("FanUnitLevel"), levelText(u)}, {QStringLiteral("FanLevel"), levelText(f)}};
            fill.keyTag = levelText(u) + levelText(f);
            test::fillHistory(pg, fill);
        }
    }
    fill.table = QStringLiteral("tb_EventIPDGroup01");
    fill.fixed.clear();
    fill.keyTag = QStringLiteral("0");
    test::fillHistory(pg, fill);
    // The service writes rows in time order, so a day's rows lie together
    // in the table; the fill went scope by scope. Reorder by key (= time).
    for (const char *table : {"tb_FanLogGroup01", "tb_FanUnitLogGroup01", "tb_EventIPDGroup01"}) {
        const QString index = pg.value(QStringLiteral("SELECT CAST(indexname AS VARCHAR(64)) FROM pg_indexes WHERE tablename=?"),
                                       {QLatin1String(table)});
        pg.exec(QStringLiteral("CLUSTER \"%1\" USING \"%2\"").arg(QLatin1String(table), index));
        pg.exec(QStringLiteral("VACUUM ANALYZE \"%1\"").arg(QLatin1String(table)));
    }
    std::fprintf(stderr, "filled group 01: %s fan log rows, %s unit log rows, %s events in %lld ms\n",
                 qPrintable(pg.value(QStringLiteral("SELECT COUNT(*) FROM \"tb_FanLogGroup01\""))),
                 qPrintable(pg.value(QStringLiteral("SELECT COUNT(*) FROM \"tb_FanUnitLogGroup01\""))),
                 qPrintable(pg.value(QStringLiteral("SELECT COUNT(*) FROM \"tb_EventIPDGroup01\""))),
                 static_cast<long long>(timer.elapsed()));
}

void setUpFullScale()
{
    FullScale &state = fullScale();
    state.folder = std::make_unique<test::TempProgramFolder>();
    PgFixture &pg = PgFixture::instance();
    pg.recreateDatabase();
    const QDateTime now = platform::clock().now();
    const QDateTime first = now.addSecs(-qint64(kRowsPerScope) * kStepSeconds);
    fillGroup(pg, first);
    // A whole day in the middle of the history: 144 rows per scope.
    state.extractDay = first.addDays(7).toString(QStringLiteral("yyyy/MM/dd"));
    prepareRecords();
    state.database = std::make_unique<U_Database>(pg.server());
    pg.open(*state.database);
}

void BM_WriteFanLogRow(benchmark::State &state)
{
    U_Database &database = *fullScale().database;
    int next = 0;
    for (auto _ : state) {
        // Round the 144 fans, as the periodic log does: every scope is full,
        // so each write also removes that fan's oldest row.
        const int u = (next / kFansPerUnit) % kFanUnitsPerGroup;
        const int f = next % kFansPerUnit;
        database.toCreateFanLog(0, u, f);
        ++next;
    }
}
BENCHMARK(BM_WriteFanLogRow)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_WriteUnitLogRow(benchmark::State &state)
{
    U_Database &database = *fullScale().database;
    int next = 0;
    for (auto _ : state) {
        database.toCreateFanUnitLog(0, next % kFanUnitsPerGroup);
        ++next;
    }
}
BENCHMARK(BM_WriteUnitLogRow)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_WriteDeviceEvent(benchmark::State &state)
{
    U_Database &database = *fullScale().database;
    const QString event = QStringLiteral("Fan unit connection") + kRecordSeparator + QStringLiteral("Unit 01 lost") +
                          kRecordSeparator + QStringLiteral("1") + kRecordSeparator + QStringLiteral("-");
    for (auto _ : state)
        database.toCreateDeviceEvent(0, event);
}
BENCHMARK(BM_WriteDeviceEvent)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The first fan log write of a fresh component counts every scope of the
// table in one pass; later writes use the counts.
void BM_FirstFanLogWriteAfterStart(benchmark::State &state)
{
    PgFixture &pg = PgFixture::instance();
    for (auto _ : state) {
        state.PauseTiming();
        U_Database database(pg.server());
        pg.open(database);
        state.ResumeTiming();
        database.toCreateFanLog(0, 3, 4);
    }
}
BENCHMARK(BM_FirstFanLogWriteAfterStart)->Unit(benchmark::kMillisecond)->Iterations(20);

// For comparison: what one fan log write would cost if it counted its scope
// and chose the oldest rows by Date and Time with every write.
void BM_ReferenceCountAndTrimByDateTime(benchmark::State &state)
{
    PgFixture &pg = PgFixture::instance();
    for (auto _ : state) {
        pg.value(QStringLiteral("SELECT COUNT(\"Idx\") AS \"TotalLog\" FROM \"tb_FanLogGroup01\" "
                                "WHERE \"FanUnitLevel\"=? AND \"FanLevel\"=?"),
                 {QStringLiteral("05"), QStringLiteral("03")});
        // The row the trim would delete, found but left in place.
        pg.value(QStringLiteral("SELECT \"Idx\" FROM \"tb_FanLogGroup01\" WHERE \"FanUnitLevel\"=? AND "
                                "\"FanLevel\"=? ORDER BY \"Date\",\"Time\" LIMIT 1"),
                 {QStringLiteral("05"), QStringLiteral("03")});
    }
}
BENCHMARK(BM_ReferenceCountAndTrimByDateTime)->Unit(benchmark::kMillisecond)->Iterations(20);

// One group's share of the daily backup: 16 unit files, 144 fan files and
// the event file of one day.
void extractOneGroupDay(benchmark::State &state, U_Database &database)
{
    const QString day = fullScale().extractDay;
    qint64 lines = 0;
    for (auto _ : state) {
        lines = 0;
        QStringList list;
        for (int u = 0; u < kFanUnitsPerGroup; ++u) {
            database.toGETFanUnitLog_Date(day, 0, u, list);
            lines += list.size() - 1;
            for (int f = 0; f < kFansPerUnit; ++f) {
                database.toGETFanLog_Date(day, 0, u, f, list);
                lines += list.size() - 1;
            }
        }
        database.toGETDeviceEvent_Date(day, 0, list);
        lines += list.size() - 1;
    }
    state.counters["lines"] = double(lines);
}

// Each extract reads its table for the rows of the day (the tables have no
// index but their key).
void BM_ExtractOneGroupDay(benchmark::State &state)
{
    extractOneGroupDay(state, *fullScale().database);
}
BENCHMARK(BM_ExtractOneGroupDay)->Unit(benchmark::kMillisecond)->Iterations(3);

void reportBound()
{
    PgFixture &pg = PgFixture::instance();
    std::fprintf(stderr, "largest fan scope after the run: %s rows; largest unit scope: %s rows; events: %s rows\n",
                 qPrintable(pg.value(QStringLiteral("SELECT MAX(n) FROM (SELECT COUNT(*) AS n FROM "
                                                    "\"tb_FanLogGroup01\" GROUP BY \"FanUnitLevel\",\"FanLevel\") s"))),
                 qPrintable(pg.value(QStringLiteral("SELECT MAX(n) FROM (SELECT COUNT(*) AS n FROM "
                                                    "\"tb_FanUnitLogGroup01\" GROUP BY \"FanUnitLevel\") s"))),
                 qPrintable(pg.value(QStringLiteral("SELECT COUNT(*) FROM \"tb_EventIPDGroup01\""))));
}

} // namespace
} // namespace kwx

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kwx::platform::installQtMessageFilter();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kwx::setUpFullScale();
    benchmark::RunSpecifiedBenchmarks();
    kwx::reportBound();
    // Before static destruction: the program folder it restores is a static.
    kwx::fullScale().database.reset();
    kwx::fullScale().folder.reset();
    benchmark::Shutdown();
    return 0;
}
