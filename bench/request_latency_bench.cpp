// Request latency: from the insert of a tb_Request row to the first frame of
// the command it queues on the wire, against the kwx02 binary with 30
// connected groups of 16 simulated units each. One search ("0x004") per
// group; the time to its first status query. Prints the median and the 95th
// percentile. Not a test: run it by hand (bench/request_latency_bench).
#include "system/SystemWorld.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kwx;
using namespace kwx::test;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SystemWorld world;
    if (!world.setupError().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(world.setupError()));
        return 1;
    }
    // Given to both the dongle and its group's record, so the two sides agree.
    const QByteArray devicePassword = "1234";
    const QByteArray webPassword = "bench-pass";
    for (int g = 0; g < 30; ++g) {
        DongleSimulator &dongle = world.addDongle(g);
        dongle.identity().password = devicePassword;
        dongle.addUnits(16);
        world.setGroup(g, world.groupAddress(g), devicePassword);
    }
    PgFixture &db = world.database();
    // The digest stored here is the one the login request sends below, so both must come from the
    // same webPassword.
    db.exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Password\"=? WHERE \"SystemUserID\"='00'"), {SystemWorld::passwordDigest(webPassword)});
    if (!world.startServiceAndWait()) {
        std::fprintf(stderr, "service did not start\n");
        return 1;
    }
    // Waits for all 30 groups to show as connected, so that connection set-up stays out of the
    // measured times.
    world.waitFor([&] { return db.value(QStringLiteral("SELECT count(*) FROM \"tb_IPDGroup\" WHERE \"ConnStatus\"='1'")) == "30"; }, 60000);
    // The ASCII unit and record separators: US stands between the fields of a request's Input and
    // RS ends it.
    const QChar US(31), RS(30);
    const auto insertRequest = [&](const QString &id, const QString &input) {
        world.insertRow(QStringLiteral("tb_Request"),
                        {{QStringLiteral("RequestID"), id}, {QStringLiteral("Input"), input}, {QStringLiteral("Status"), QStringLiteral("1")},
                         {QStringLiteral("Timeout"), QStringLiteral("0")}, {QStringLiteral("UserID"), QStringLiteral("admin")},
                         {QStringLiteral("LastDateModified"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))}});
    };
    // The session row goes in with Status "0" before the login request that names the same
    // passport, "bench". The wait below ends when Status turns "1", and only then do the searches
    // start.
    world.insertRow(QStringLiteral("tb_SystemUserLoggedin"), {{QStringLiteral("Passport"), QStringLiteral("bench")}, {QStringLiteral("Status"), QStringLiteral("0")}});
    insertRequest(QStringLiteral("L"), QStringLiteral("00000x001") + US + "-" + US + "admin" + US + SystemWorld::passwordDigest(webPassword) + US + "bench" + RS);
    world.waitFor([&] { return db.value(QStringLiteral("SELECT \"Status\" FROM \"tb_SystemUserLoggedin\"")) == "1"; });

    // The bytes 06 46 41 30 30 25 47 0D 0A, the status query for unit 00. Frames are compared
    // whole, so queries to other units don't match.
    const QByteArray firstQuery = QByteArray::fromHex("064641") + "00" + QByteArray::fromHex("25470D0A");
    std::vector<qint64> latencies;
    // Groups are measured one after another: the next request is inserted only once this group's
    // query has been seen or 20 s have passed.
    for (int g = 0; g < 30; ++g) {
        DongleSimulator &dongle = *world.dongle(g);
        // Taken before the insert, so the latency includes the database write. It also excludes
        // equal frames the dongle received earlier.
        const qint64 start = platform::clock().monotonicMs();
        // The group number in the request counts from 1, so g = 0 searches group "1" under
        // RequestID "B0".
        insertRequest(QStringLiteral("B%1").arg(g), QStringLiteral("00000x004") + US + "-" + US + QString::number(g + 1) + RS);
        qint64 seen = -1;
        world.waitFor([&] {
            for (const auto &frame : dongle.frames())
                if (frame.monotonicMs >= start && frame.direction == DongleSimulator::Direction::Received && frame.bytes == firstQuery) {
                    seen = frame.monotonicMs;
                    return true;
                }
            return false;
        }, 20000);
        // A group whose query never showed up keeps seen at -1 and adds no sample, so the printed
        // sample count can be below 30.
        if (seen >= 0)
            latencies.push_back(seen - start);
    }
    // Signal 15 is SIGTERM.
    world.signalService(15);
    world.waitForServiceExit();
    // The index arithmetic and back() below need at least one sample.
    if (latencies.empty()) {
        std::fprintf(stderr, "no frame seen\n");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    // With an even count this is the upper of the two middle values: for 30 samples, index 15, the
    // 16th smallest.
    const qint64 median = latencies[latencies.size() / 2];
    // For 30 samples 30 * 95 / 100 = 28 in integer division, so the 29th smallest; a single sample
    // gives index 0.
    const qint64 p95 = latencies[std::min(latencies.size() - 1, (latencies.size() * 95) / 100)];
    std::printf("samples %zu, median %lld ms, 95th percentile %lld ms, max %lld ms\n", latencies.size(), (long long)median,
                (long long)p95, (long long)latencies.back());
    return 0;
}
