// Cost of the simulated dongles at full scale: 30 dongles of 16 fan units,
// as the end-to-end runs of the service use them.
#include "support/DongleSimulator.h"
#include "support/EventLoopWait.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using kwx::test::DongleSimulator;
constexpr int kDongles = 30;
constexpr int kUnits = 16;

// Returns either all 30 dongles or an empty vector: at the first failed start it marks the run as
// skipped with the dongle's error text and drops those already started. Callers can therefore test
// for empty().
std::vector<std::unique_ptr<DongleSimulator>> startDongles(benchmark::State &state)
{
    std::vector<std::unique_ptr<DongleSimulator>> dongles;
    for (int i = 0; i < kDongles; ++i) {
        auto dongle = std::make_unique<DongleSimulator>();
        if (!dongle->startOnFreeLoopback()) {
            state.SkipWithError(dongle->errorString().toStdString().c_str());
            return {};
        }
        dongle->setRecording(false);
        dongle->addUnits(kUnits);
        dongles.push_back(std::move(dongle));
    }
    return dongles;
}

// The vector is local to the loop body, so each timed iteration covers the destruction of the 30
// dongles as well as their start.
void BM_StartThirtyDongles(benchmark::State &state)
{
    for (auto _ : state) {
        auto dongles = startDongles(state);
        benchmark::DoNotOptimize(dongles.data());
    }
}
BENCHMARK(BM_StartThirtyDongles)->Unit(benchmark::kMillisecond);

// One status poll of every unit of every dongle, one connection per dongle,
// all dongles polled at once as the lock-stepped links do.
void BM_StatusRoundOfAllUnits(benchmark::State &state)
{
    auto dongles = startDongles(state);
    if (dongles.empty())
        return;
    // Declared after the dongles, so the sockets are destroyed before the dongles they connect to.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (auto &dongle : dongles) {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(dongle->address(), dongle->tcpPort());
        clients.push_back(std::move(client));
    }
    kwx::test::waitUntil([&] {
        for (auto &client : clients)
            if (client->state() != QAbstractSocket::ConnectedState)
                return false;
        return true;
    });
    for (auto _ : state) {
        for (int unit = 0; unit < kUnits; ++unit) {
            // The literal is split after \x06 because F and A are hex digits and would extend the
            // escape. Unit 5 gives 06 46 41 30 35 25 47 0D 0A.
            const QByteArray poll = QByteArray("\x06" "FA", 3) + QByteArray::number(unit).rightJustified(2, '0')
                + "\x25G\r\n";
            for (auto &client : clients)
                client->write(poll);
            qint64 received = 0;
            kwx::test::waitUntil([&] {
                // Recounted on each check, since bytesAvailable() reports all unread bytes and not
                // just new ones. The round is complete at 69 * 30 = 2070 bytes over all clients.
                received = 0;
                for (auto &client : clients)
                    received += client->bytesAvailable();
                return received >= 69 * kDongles;
            });
            // Empties the sockets so that this unit's replies don't count towards the next unit's
            // total.
            for (auto &client : clients)
                client->readAll();
            if (received < 69 * kDongles)
                state.SkipWithError("replies missing");
        }
    }
    // One iteration polls 30 * 16 = 480 units, so the reported rate is in unit polls per second.
    state.SetItemsProcessed(state.iterations() * kDongles * kUnits);
}
BENCHMARK(BM_StatusRoundOfAllUnits)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
