// dongle_sim: serves simulated IP dongles on loopback addresses until it is
// ended by a signal. Each dongle answers the identity search on UDP and the
// command frames of its fan units on TCP at its own 127.0.0.N.
//
//   dongle_sim [--count N] [--first 127.0.0.A] [--units U] [--password TEXT]
//              [--udp-port P] [--tcp-port P] [--journal]
//
// Without --first, every dongle takes a free address drawn at random.
// Prints one line "dongle <i> <address> udp <port> tcp <port>" per dongle,
// then "ready"; with --journal, one line per frame:
// "<ms> <address> <udp|tcp> <in|out> <hex bytes>".
#include "support/DongleSimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <vector>

using kwx::test::DongleSimulator;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated IP dongles with fan units on loopback addresses."));
    parser.addHelpOption();
    const QCommandLineOption count(QStringLiteral("count"), QStringLiteral("Number of dongles (1..253)."),
                                   QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption first(QStringLiteral("first"),
                                   QStringLiteral("Address of the first dongle; the others follow it."),
                                   QStringLiteral("address"));
    const QCommandLineOption units(QStringLiteral("units"), QStringLiteral("Fan units per dongle (0..16)."),
                                   QStringLiteral("U"), QStringLiteral("16"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Password every dongle reports."),
                                      QStringLiteral("text"), QStringLiteral("1234"));
    const QCommandLineOption udpPort(QStringLiteral("udp-port"), QStringLiteral("UDP port of the identity search."),
                                     QStringLiteral("port"), QString::number(DongleSimulator::kUdpPort));
    const QCommandLineOption tcpPort(QStringLiteral("tcp-port"), QStringLiteral("TCP port of the commands."),
                                     QStringLiteral("port"), QString::number(DongleSimulator::kTcpPort));
    const QCommandLineOption journal(QStringLiteral("journal"), QStringLiteral("Print every frame."));
    parser.addOptions({count, first, units, password, udpPort, tcpPort, journal});
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    bool countOk = false, unitsOk = false, udpOk = false, tcpOk = false;
    const int dongleCount = parser.value(count).toInt(&countOk);
    const int unitCount = parser.value(units).toInt(&unitsOk);
    const quint16 udp = parser.value(udpPort).toUShort(&udpOk);
    const quint16 tcp = parser.value(tcpPort).toUShort(&tcpOk);
    if (!countOk || dongleCount < 1 || dongleCount > 253 || !unitsOk || unitCount < 0 || unitCount > 16 || !udpOk
        || !tcpOk) {
        err << "dongle_sim: bad --count, --units or port\n";
        return 2;
    }
    quint32 firstAddress = 0;
    if (parser.isSet(first)) {
        const QHostAddress given(parser.value(first));
        bool isIpv4 = false;
        firstAddress = given.toIPv4Address(&isIpv4);
        // Loopback only: the simulator never listens where a network can reach it.
        if (!isIpv4 || (firstAddress >> 24) != 127 || (firstAddress & 0xFF) + quint32(dongleCount) > 255) {
            err << "dongle_sim: --first must be a 127.x.y.z address with room for every dongle\n";
            return 2;
        }
    }

    std::vector<std::unique_ptr<DongleSimulator>> dongles;
    for (int i = 0; i < dongleCount; ++i) {
        auto dongle = std::make_unique<DongleSimulator>();
        const bool started = firstAddress ? dongle->start(QHostAddress(firstAddress + quint32(i)), udp, tcp)
                                          : dongle->startOnFreeLoopback(udp, tcp);
        if (!started) {
            err << "dongle_sim: " << dongle->errorString() << "\n";
            return 1;
        }
        auto &identity = dongle->identity();
        const quint32 host = dongle->address().toIPv4Address();
        identity.identifier[4] = char(host >> 8);
        identity.identifier[5] = char(host);
        identity.macAddress = identity.identifier;
        identity.name = QByteArrayLiteral("IPDONGLE-") + QByteArray::number(i + 1).rightJustified(2, '0');
        identity.password = parser.value(password).toLatin1();
        dongle->addUnits(unitCount);
        if (parser.isSet(journal)) {
            const QString address = dongle->addressText();
            dongle->setRecording(false);
            dongle->setFrameObserver([&out, address](const DongleSimulator::Frame &frame) {
                out << frame.monotonicMs << ' ' << address << ' '
                    << (frame.channel == DongleSimulator::Channel::Udp ? "udp " : "tcp ")
                    << (frame.direction == DongleSimulator::Direction::Received ? "in " : "out ")
                    << frame.bytes.toHex(' ') << '\n';
                out.flush();
            });
        } else {
            dongle->setRecording(false);
        }
        out << "dongle " << (i + 1) << ' ' << dongle->addressText() << " udp " << dongle->udpPort() << " tcp "
            << dongle->tcpPort() << '\n';
        dongles.push_back(std::move(dongle));
    }
    out << "ready\n";
    out.flush();
    return app.exec();
}
