// The service at full scale, in two parts.
//
// 1. The kwx02 binary with 30 groups on simulated dongles (16 units each) on
//    the bench's own PostgreSQL cluster. Once every group is connected, the
//    bench logs the administrator in and makes one unit search per group, as
//    the web interface does, and waits until all 480 units are identified
//    (SearchStatus "0"). Then it measures N minutes of steady polling: the
//    service's CPU share of one core and its resident memory (from /proc),
//    the status queries the dongles answered per second, and the database
//    work per status reply: every statement of the service runs in a
//    transaction of its own (pg_stat_database), and pg_stat_statements on the
//    bench's cluster splits them by statement text.
//    --disconnected points every group at an address without a dongle
//    instead. --mail turns the alarm mail on (the world's SMTP server, two
//    recipients, the shipped interval of 600 s), so that every status report
//    of a disconnected group asks for its alarm mail.
// 2. The daily backup of a full-scale day: every unit and fan scope of all
//    30 groups filled with 2001 ten-minute rows (two weeks), then one backup
//    run in this process (4830 files), without and with an index on "Date"
//    of the per-group log and event tables; and the cost of a log write
//    with that index.
//
// Run: build/bench/service_full_scale_bench [--minutes N] [--disconnected]
//      [--mail] [--skip-run] [--skip-backup] [--backup-groups N]
#include "common/Records.h"
#include "common/TextHelpers.h"
#include "context/YieldDepth.h"
#include "database/Schema.h"
#include "database/U_Database.h"
#include "platform/QtMessages.h"
#include "service/DailyBackup.h"
#include "support/FakeClock.h"
#include "support/HistoryFill.h"
#include "support/PgFixture.h"
#include "support/TempProgramFolder.h"
#include "system/SystemWorld.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace kwx {
namespace {

using test::SystemWorld;

struct Options {
    double minutes = 10;
    bool disconnected = false;
    bool mail = false;
    bool run = true;
    bool backup = true;
    int backupGroups = kGroupCount;
};

// utime + stime of a process in seconds, and its resident set in kB.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which ends with the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

qint64 transactions(test::PgFixture &pg)
{
    return pg.value(QStringLiteral("SELECT xact_commit + xact_rollback FROM pg_stat_database WHERE datname = 'db_KWX-02'"))
        .toLongLong();
}

// One statement as the cluster's superuser on db_KWX-02 through psql on the
// cluster's socket (local connections are trusted); its rows, fields split
// by '|'.
QList<QStringList> superuserRows(test::PgFixture &pg, const QString &statement)
{
    QProcess psql;
    psql.start(QStringLiteral("/usr/lib/postgresql/15/bin/psql"),
               {QStringLiteral("-h"), pg.baseFolder() + QStringLiteral("/socket"), QStringLiteral("-p"),
                QString::number(pg.server().port), QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-d"),
                QStringLiteral("db_KWX-02"), QStringLiteral("-AtqX"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                QStringLiteral("-c"), statement});
    psql.waitForFinished(60000);
    if (psql.exitCode() != 0)
        std::printf("psql failed: %s\n", psql.readAllStandardError().constData());
    QList<QStringList> rows;
    for (const QByteArray &line : psql.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            rows << QString::fromUtf8(line).split(QLatin1Char('|'));
    return rows;
}

// Loads pg_stat_statements into the world's cluster (a restart, before the
// service starts).
bool enableStatementStatistics(test::PgFixture &pg)
{
    pg.execAsSuperuser(QStringLiteral("ALTER SYSTEM SET shared_preload_libraries = 'pg_stat_statements'"));
    pg.restartServer();
    superuserRows(pg, QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_stat_statements"));
    return !superuserRows(pg, QStringLiteral("SELECT 1 FROM pg_stat_statements LIMIT 1")).isEmpty();
}

// The service's statements on db_KWX-02 since the last reset, by kind.
struct StatementCounts {
    qint64 total = 0;
    QMap<QString, qint64> byKind;
    QList<QPair<qint64, QString>> top;  // calls, text
};

QString statementKind(const QString &text)
{
    const QString head = text.simplified();
    const QString verb = head.section(QLatin1Char(' '), 0, 0).toUpper();
    static const QRegularExpression table(QStringLiteral("(?:UPDATE|INTO|FROM)\\s+\"([^\"]+)\""),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = table.match(head);
    QString name = match.hasMatch() ? match.captured(1) : QStringLiteral("?");
    // The per-group tables by their kind, not their group.
    static const QRegularExpression group(QStringLiteral("Group\\d\\d$"));
    name.replace(group, QStringLiteral("GroupNN"));
    return verb + QLatin1Char(' ') + name;
}

StatementCounts statementCounts(test::PgFixture &pg)
{
    StatementCounts counts;
    const QList<QStringList> rows = superuserRows(
        pg, QStringLiteral("SELECT s.calls, replace(replace(s.query, E'\\n', ' '), '|', '/') FROM pg_stat_statements s "
                           "JOIN pg_roles r ON r.oid = s.userid WHERE r.rolname = 'kwx-02' ORDER BY s.calls DESC"));
    for (const QStringList &row : rows) {
        const qint64 calls = row.value(0).toLongLong();
        const QString text = row.mid(1).join(QLatin1Char('|'));
        counts.total += calls;
        counts.byKind[statementKind(text)] += calls;
        if (counts.top.size() < 12)
            counts.top.append({calls, text.left(110)});
    }
    return counts;
}

// Logs the administrator in and makes one unit search per group, as the web
// interface does; true once every unit of every group is identified.
bool identifyAllUnits(SystemWorld &world)
{
    const QByteArray webPassword = "bench-pass";
    test::PgFixture &db = world.database();
    db.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Password\"=? WHERE \"SystemUserID\"='00'"),
            {SystemWorld::passwordDigest(webPassword)});
    const QChar US(31), RS(30);
    const auto request = [&](const QString &id, const QString &input) {
        world.insertRow(QStringLiteral("tb_Request"),
                        {{QStringLiteral("RequestID"), id}, {QStringLiteral("Input"), input},
                         {QStringLiteral("Status"), QStringLiteral("1")}, {QStringLiteral("Timeout"), QStringLiteral("0")},
                         {QStringLiteral("UserID"), QStringLiteral("admin")},
                         {QStringLiteral("LastDateModified"),
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))}});
    };
    QElapsedTimer time;
    time.start();
    if (!world.waitFor([&] { return db.value(QStringLiteral("SELECT count(*) FROM \"tb_IPDGroup\" WHERE \"ConnStatus\"='1'")) == "30"; },
                       120000)) {
        std::printf("not every group connected\n");
        return false;
    }
    std::printf("30 groups connected %.1f s after the start\n", time.elapsed() / 1000.0);
    world.insertRow(QStringLiteral("tb_SystemUserLoggedin"),
                    {{QStringLiteral("Passport"), QStringLiteral("bench")}, {QStringLiteral("Status"), QStringLiteral("0")}});
    request(QStringLiteral("L"), QStringLiteral("00000x001") + US + "-" + US + "admin" + US +
                                     SystemWorld::passwordDigest(webPassword).toLower() + US + "bench" + RS);
    if (!world.waitFor([&] { return db.value(QStringLiteral("SELECT \"Status\" FROM \"tb_SystemUserLoggedin\"")) == "1"; }, 30000)) {
        std::printf("login not confirmed\n");
        return false;
    }
    for (int g = 0; g < kGroupCount; ++g)
        request(QStringLiteral("S%1").arg(g + 1), QStringLiteral("00000x004") + US + "-" + US + QString::number(g + 1) + RS);
    const auto identified = [&] {
        return db.value(QStringLiteral("SELECT count(*) FROM \"tb_FanUnit\" WHERE \"SearchStatus\"='0' AND \"FanUnitStatus\"='1'"));
    };
    const bool all = world.waitFor([&] { return identified() == QLatin1String("480"); }, 300000);
    std::printf("%s units identified %.1f s after the start\n", qPrintable(identified()), time.elapsed() / 1000.0);
    return all;
}

void runService(const Options &options)
{
    SystemWorld world;
    if (!world.setupError().isEmpty()) {
        std::printf("world not usable: %s\n", qPrintable(world.setupError()));
        return;
    }
    const bool statistics = enableStatementStatistics(world.database());
    if (!statistics)
        std::printf("pg_stat_statements not available; transactions only\n");
    qint64 repliesSent = 0;
    qint64 statusQueries = 0;
    for (int g = 0; g < kGroupCount; ++g) {
        if (options.disconnected) {
            // An address of the world's block without a dongle refuses
            // every connection.
            world.setGroup(g, world.loopbackAddress(200 + g), "secret");
            continue;
        }
        test::DongleSimulator &dongle = world.addDongle(g);
        dongle.identity().password = "secret";
        dongle.addUnits(kFanUnitsPerGroup);
        dongle.setRecording(false);
        dongle.setFrameObserver([&repliesSent, &statusQueries](const test::DongleSimulator::Frame &frame) {
            if (frame.channel != test::DongleSimulator::Channel::Tcp)
                return;
            if (frame.direction == test::DongleSimulator::Direction::Sent)
                ++repliesSent;
            else if (frame.bytes.size() > 5 && frame.bytes.at(5) == '\x25')
                ++statusQueries;
        });
        world.setGroup(g, world.groupAddress(g), "secret");
    }
    if (options.mail)
        world.enableAlarmMail({QStringLiteral("ops@example.test"), QStringLiteral("duty@example.test")});
    if (!world.startServiceAndWait(60000)) {
        std::printf("service did not start: %s\n", qPrintable(world.serviceOutput()));
        return;
    }
    const qint64 pid = world.servicePid();
    if (!options.disconnected && !identifyAllUnits(world)) {
        std::printf("%s\n", qPrintable(world.errorLogText().left(2000)));
        world.signalService(SIGTERM);
        world.waitForServiceExit(30000);
        return;
    }
    // Start-up (echo tests, first connections, identification, the full
    // reads after a search) is left out.
    world.waitFor([] { return false; }, 15000);

    const double cpuStart = cpuSeconds(pid);
    const qint64 repliesStart = repliesSent;
    const qint64 queriesStart = statusQueries;
    if (statistics)
        superuserRows(world.database(), QStringLiteral("SELECT pg_stat_statements_reset()"));
    const qint64 transactionsStart = transactions(world.database());
    qint64 peakKb = residentKb(pid);
    const qint64 firstKb = peakKb;
    QList<qint64> minuteKb;
    QElapsedTimer wall;
    wall.start();
    QTimer sampler;
    sampler.setInterval(1000);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const qint64 kb = residentKb(pid);
        peakKb = std::max(peakKb, kb);
        if (wall.elapsed() / 60000 >= minuteKb.size() + 1)
            minuteKb.append(kb);
    });
    sampler.start();
    const qint64 runMs = qint64(options.minutes * 60000);
    world.waitFor([&] { return wall.elapsed() >= runMs || !world.isServiceRunning(); }, int(runMs + 60000));
    sampler.stop();
    const double seconds = wall.elapsed() / 1000.0;
    const double cpu = cpuSeconds(pid) - cpuStart;
    const qint64 replies = repliesSent - repliesStart;
    const qint64 queries = statusQueries - queriesStart;
    const qint64 statements = transactions(world.database()) - transactionsStart - 1; // the first reading's own
    const qint64 finalKb = residentKb(pid);
    const StatementCounts counts = statistics ? statementCounts(world.database()) : StatementCounts{};

    std::printf("service run (%s%s), %.1f s measured:\n",
                options.disconnected ? "30 groups disconnected" : "30 groups x 16 units",
                options.mail ? ", alarm mail on" : "", seconds);
    std::printf("  CPU: %.2f %% of one core (%.2f s)\n", 100.0 * cpu / seconds, cpu);
    std::printf("  RSS: first %lld kB, peak %lld kB, final %lld kB; per minute:", (long long)firstKb,
                (long long)peakKb, (long long)finalKb);
    for (qint64 kb : minuteKb)
        std::printf(" %lld", (long long)kb);
    std::printf("\n  replies sent by the dongles: %lld (%.1f per second), of them status replies: %lld (%.1f per second)\n",
                (long long)replies, replies / seconds, (long long)queries, queries / seconds);
    std::printf("  database transactions: %lld (%.1f per second, %.3f per status reply)\n", (long long)statements,
                statements / seconds, queries > 0 ? double(statements) / double(queries) : 0.0);
    if (statistics) {
        std::printf("  statements of the service (pg_stat_statements): %lld\n", (long long)counts.total);
        for (auto it = counts.byKind.cbegin(); it != counts.byKind.cend(); ++it)
            std::printf("    %8lld  %.3f per status reply  %s\n", (long long)it.value(),
                        queries > 0 ? double(it.value()) / double(queries) : 0.0, qPrintable(it.key()));
        std::printf("  most frequent texts:\n");
        for (const auto &[calls, text] : counts.top)
            std::printf("    %8lld  %s\n", (long long)calls, qPrintable(text));
    }
    if (options.mail)
        std::printf("  alarm mails received by the SMTP server: %lld\n", (long long)world.smtp().mails().size());
    std::printf("  error log: %lld lines\n", (long long)world.errorLogText().count(QLatin1Char('\n')));
    std::fflush(stdout);
    world.signalService(SIGTERM);
    world.waitForServiceExit(30000);
}

// Times one backup run of 2015/01/29 into a fresh folder.
void timeBackup(U_Database &database, const char *label, int groups)
{
    QTemporaryDir folder;
    g_BackupSetting.DataControl = QStringLiteral("1");
    g_BackupSetting.Path = folder.path() + QLatin1Char('/');
    g_LastBackupDate = QStringLiteral("2015/01/29");
    test::FakeClock clock(QDateTime(QDate(2015, 1, 30), QTime(0, 0, 1)));
    YieldDepth yields;
    DailyBackup backup(database, yields);
    const double cpuStart = ownCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    backup.tmr_Backup_Timer();
    const double seconds = wall.elapsed() / 1000.0;
    const double cpu = ownCpuSeconds() - cpuStart;
    qint64 files = 0, nonEmpty = 0, bytes = 0;
    QDirIterator it(folder.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const qint64 size = QFileInfo(it.next()).size();
        ++files;
        nonEmpty += size > 0;
        bytes += size;
    }
    std::printf("  backup %s: %.2f s wall, %.2f s CPU in this process; %lld files (%lld with rows), %.1f MB "
                "(%d groups filled)\n",
                label, seconds, cpu, (long long)files, (long long)nonEmpty, bytes / 1e6, groups);
    std::fflush(stdout);
}

void runBackup(const Options &options)
{
    test::TempProgramFolder home;
    test::PgFixture &pg = test::PgFixture::instance();
    pg.recreateDatabase();
    QElapsedTimer fillTime;
    fillTime.start();
    test::HistoryFill fill;
    fill.first = QDateTime(QDate(2015, 1, 16), QTime(0, 0, 0));
    fill.stepSeconds = 600;
    fill.rows = 2001; // 2015/01/16 00:00 to 2015/01/29 23:59 and one more
    for (int g = 0; g < options.backupGroups; ++g) {
        for (int u = 0; u < kFanUnitsPerGroup; ++u) {
            fill.table = schema::fanUnitLogTableName(g);
            fill.fixed = {{QStringLiteral("FanUnitLevel"), levelText(u)}};
            fill.keyTag = levelText(u);
            test::fillHistory(pg, fill);
            for (int f = 0; f < kFansPerUnit; ++f) {
                fill.table = schema::fanLogTableName(g);
                fill.fixed = {{QStringLiteral("FanUnitLevel"), levelText(u)}, {QStringLiteral("FanLevel"), levelText(f)}};
                fill.keyTag = levelText(u) + levelText(f);
                test::fillHistory(pg, fill);
            }
        }
        fill.table = schema::eventTableName(g);
        fill.fixed = {};
        fill.keyTag = QStringLiteral("0");
        test::fillHistory(pg, fill);
    }
    pg.exec(QStringLiteral("VACUUM ANALYZE"));
    std::printf("daily backup of a full-scale day (%d groups filled in %.0f s):\n", options.backupGroups,
                fillTime.elapsed() / 1000.0);
    U_Database database(pg.server());
    pg.open(database);
    timeBackup(database, "with the key index only", options.backupGroups);

    // The cost of an index on "Date" for the writers, then the backup with it.
    g_IPDGroup(0).GroupID = g_IPDGroup(0).GroupLevel = QStringLiteral("01");
    auto timeWrites = [&](const char *label) {
        toResetFanUnit(0, 0);
        toResetFans(0, 0);
        g_FanUnit(0, 0).FanUnitLevel = QStringLiteral("01");
        g_Fan(0, 0, 0).FanLevel = QStringLiteral("01");
        database.toCreateFanLog(0, 0, 0); // counts the table
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; i < 500; ++i)
            database.toCreateFanLog(0, 0, 0);
        std::printf("  fan log write on a full table %s: %.2f ms\n", label, wall.elapsed() / 500.0);
    };
    timeWrites("without a Date index");
    QElapsedTimer indexTime;
    indexTime.start();
    for (int g = 0; g < kGroupCount; ++g)
        for (const QString &table : {schema::fanUnitLogTableName(g), schema::fanLogTableName(g), schema::eventTableName(g)})
            pg.exec(QStringLiteral("CREATE INDEX ON \"%1\" (\"Date\")").arg(table));
    pg.exec(QStringLiteral("ANALYZE"));
    std::printf("  index on \"Date\" of 90 tables made in %.1f s\n", indexTime.elapsed() / 1000.0);
    timeWrites("with a Date index");
    timeBackup(database, "with an index on \"Date\"", options.backupGroups);
    database.toCloseConn();
}

} // namespace
} // namespace kwx

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kwx::platform::installQtMessageFilter();
    kwx::Options options;
    const QStringList arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--minutes") && i + 1 < arguments.size())
            options.minutes = arguments[++i].toDouble();
        else if (argument == QLatin1String("--disconnected"))
            options.disconnected = true;
        else if (argument == QLatin1String("--mail"))
            options.mail = true;
        else if (argument == QLatin1String("--skip-run"))
            options.run = false;
        else if (argument == QLatin1String("--skip-backup"))
            options.backup = false;
        else if (argument == QLatin1String("--backup-groups") && i + 1 < arguments.size())
            options.backupGroups = std::clamp(arguments[++i].toInt(), 1, kwx::kGroupCount);
        else {
            std::printf("usage: %s [--minutes N] [--disconnected] [--mail] [--skip-run] [--skip-backup] [--backup-groups N]\n",
                        argv[0]);
            return 2;
        }
    }
    if (options.run)
        kwx::runService(options);
    if (options.backup)
        kwx::runBackup(options);
    return 0;
}
