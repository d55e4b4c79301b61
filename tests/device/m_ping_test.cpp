// The echo test of a dongle address (toPingIP) and the C_Net object behind it.
#include "device/C_Net.h"
#include "device/M_Ping.h"
#include "platform/IcmpEcho.h"
#include "support/NetworkIsolation.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace kwx {
namespace {

using test::dropRawSockets;
using test::enterPrivateLoopback;
using test::enterSilentLoopback;
using test::onIsolatedThread;

// Joins the files in the folder's Error directory into one text. A missing directory or an
// unreadable file adds nothing, so the caller's check on the text fails instead of the helper.
QString errorLogText(const test::TempProgramFolder &folder)
{
    QString text;
    for (const QFileInfo &file : QDir(folder.file("Error")).entryInfoList(QDir::Files)) {
        QFile log(file.filePath());
        if (log.open(QIODevice::ReadOnly))
            text += QString::fromLatin1(log.readAll());
    }
    return text;
}

TEST(ToPingIP, ReachableLoopbackAnswersZero)
{
    // Without a socket toPingIP answers "0" as well, so the checks below would pass with nothing
    // sent.
    if (!platform::IcmpEcho().isOpen())
        GTEST_SKIP() << "no ICMP socket here";
    for (const char *address : {"127.0.0.1", "127.0.0.5", "127.255.255.254"})
        EXPECT_EQ(toPingIP(1, QString::fromLatin1(address), 500, QString()), "0") << address;
    EXPECT_EQ(toPingIP(1, "127.0.0.1", 500, "a caller's own payload"), "0");
}

TEST(ToPingIP, AnswersMinusOneWithoutSendingForWhatIsNotAnAddress)
{
    QElapsedTimer timer;
    timer.start();
    // The short, hexadecimal and leading-zero forms are ones inet_aton would take; here just four
    // plain decimal parts count, and names are not looked up. The broadcast address is well formed
    // and is refused all the same.
    for (const char *address : {"", "256.1.1.1", "localhost", "dongle.example", "127.1", "0x7f.0.0.1", "010.0.0.1",
                                "1.2.3", "255.255.255.255"})
        EXPECT_EQ(toPingIP(1, QString::fromLatin1(address), 500, QString()), "-1") << address;
    // Nine addresses share this limit, which is below the 500 ms time-out of a single one, so not
    // one of them can have waited that long for a reply.
    EXPECT_LT(timer.elapsed(), 400);
}

TEST(ToPingIP, TheAnyAddressIsNotReachable)
{
    EXPECT_EQ(toPingIP(1, "0.0.0.0", 500, QString()), "11018");
}

TEST(ToPingIP, OtherModes)
{
    // The first argument picks the mode: 1 sends an echo, 0 looks up a hardware address, and the
    // other values tried here give an empty answer.
    EXPECT_EQ(toPingIP(2, "127.0.0.1", 500, QString()), "");
    EXPECT_EQ(toPingIP(-1, "127.0.0.1", 500, QString()), "");
    // Loopback has no neighbour entry, and 0.0.0.0 is never looked up.
    EXPECT_EQ(toPingIP(0, "127.0.0.1", 500, QString()), "00-00-00-00-00-00");
    EXPECT_EQ(toPingIP(0, "0.0.0.0", 500, QString()), "00-00-00-00-00-00");
    EXPECT_EQ(toPingIP(0, "not an address", 500, QString()), "00-00-00-00-00-00");
}

TEST(ToPingIP, NoReplyEndsAtTheTimeOut)
{
    struct Case {
        qint32 timeout;
        qint64 expectedWaitMs;
    };
    // A time-out of zero or below is replaced by 500 ms, so -5 has to wait as long as 0 does.
    for (const Case &tested : {Case{300, 300}, Case{0, 500}, Case{-5, 500}}) {
        QString answer;
        qint64 waited = 0;
        const QString problem = onIsolatedThread(enterSilentLoopback, [&] {
            QElapsedTimer timer;
            timer.start();
            answer = toPingIP(1, "127.0.0.1", tested.timeout, QString());
            waited = timer.elapsed();
        });
        if (!problem.isEmpty())
            GTEST_SKIP() << problem.toStdString();
        EXPECT_EQ(answer, "11010") << tested.timeout;
        EXPECT_GE(waited, tested.expectedWaitMs - 5) << tested.timeout;
        EXPECT_LT(waited, tested.expectedWaitMs + 1500) << tested.timeout;
    }
}

// Sends ICMP messages to 127.0.0.1 from a raw socket of its own until
// stopped: echo replies to other requests (other identifiers and sequence
// numbers, the payload toPingIP sends) and echo requests.
class ForeignEchoTraffic {
public:
    // The socket is opened here, on the caller's thread, because a socket belongs to the network
    // namespace of the thread that creates it.
    ForeignEchoTraffic()
        : descriptor_(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)), thread_([this] { run(); })
    {
    }
    // The thread has to end before the descriptor is closed; otherwise it could go on sending on a
    // number the system has given to something else.
    ~ForeignEchoTraffic()
    {
        stop_ = true;
        thread_.join();
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    int sent() const { return sent_; }

private:
    void run()
    {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (quint32 count = 0; !stop_ && descriptor_ >= 0; ++count) {
            const quint32 random = QRandomGenerator::global()->generate();
            QByteArray message = QByteArray(8, '\0') + "ICMP Ping Test";
            // ICMP type 0 is an echo reply and 8 a request, so counts 0, 1 and 2 send replies and
            // count 3 a request.
            message[0] = char(count % 4 == 3 ? 8 : 0);  // mostly replies, some requests
            for (int i = 0; i < 4; ++i)
                message[4 + i] = char(random >> (8 * i));
            // Internet checksum over big-endian 16-bit words. The checksum bytes are still zero
            // here, and the 22-byte message has an even length, so no odd byte is left over.
            quint32 sum = 0;
            for (qsizetype i = 0; i + 1 < message.size(); i += 2)
                sum += quint32(quint8(message[i])) << 8 | quint8(message[i + 1]);
            // Adds the carries back in: 0x23456 becomes 0x3456 + 2 = 0x3458.
            while (sum >> 16)
                sum = (sum & 0xFFFF) + (sum >> 16);
            message[2] = char(~sum >> 8);
            message[3] = char(~sum);
            if (::sendto(descriptor_, message.constData(), size_t(message.size()), 0,
                         reinterpret_cast<const sockaddr *>(&destination), sizeof destination) > 0)
                ++sent_;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    // Members are initialised in this order, so thread_ must stay last: run() reads the descriptor
    // and the stop flag as soon as it starts.
    int descriptor_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

TEST(ToPingIP, OtherEchoTrafficIsNotTakenForTheReply)
{
    // Where echo is silenced the only replies on the wire are those to other
    // requests; none of them, nor our own request, may count as ours, and
    // the steady traffic must not stretch the wait past its time-out.
    QString answer;
    qint64 waited = 0;
    int foreignMessages = 0;
    const QString problem = onIsolatedThread(enterSilentLoopback, [&] {
        ForeignEchoTraffic traffic;  // started from this thread: it shares the namespace
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QElapsedTimer timer;
        timer.start();
        answer = toPingIP(1, "127.0.0.1", 300, QString());
        waited = timer.elapsed();
        foreignMessages = traffic.sent();
    });
    if (!problem.isEmpty())
        GTEST_SKIP() << problem.toStdString();
    if (foreignMessages == 0)
        GTEST_SKIP() << "no raw socket to send foreign traffic from";
    EXPECT_EQ(answer, "11010");
    // An answer taken from foreign traffic would end the wait early; a wait restarted by each
    // message would not end while the traffic runs.
    EXPECT_GE(waited, 295);
    EXPECT_LT(waited, 1800);
}

int openDescriptors()
{
    // Reading the directory opens a descriptor that may be counted too, but equally in both
    // counts, so the comparison holds.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

TEST(ToPingIP, EveryOutcomeClosesItsSocket)
{
    test::TempProgramFolder folder;  // where no ICMP socket opens, the reason is logged
    const int before = openDescriptors();
    // The answers are ignored; the calls differ in how far they get, from a refused address or
    // payload to a missing reply and a missing route. Descriptors are counted for the whole
    // process, so one left open on an isolated thread would show up as well.
    for (const char *address : {"127.0.0.1", "127.1", "0.0.0.0", "255.255.255.255"})
        toPingIP(1, QString::fromLatin1(address), 300, QString());
    toPingIP(1, "127.0.0.1", 300, QString(243, QLatin1Char('x')));
    onIsolatedThread(enterSilentLoopback, [] { toPingIP(1, "127.0.0.1", 50, QString()); });
    onIsolatedThread([] { return ::unshare(CLONE_NEWNET) == 0 ? QString() : QStringLiteral("no namespace"); },
                     [] { toPingIP(1, "127.0.0.1", 50, QString()); });
    EXPECT_EQ(openDescriptors(), before);
}

TEST(ToPingIP, NoRouteIsNotReachable)
{
    // A fresh namespace has its loopback down and no route at all.
    QString answer;
    const QString problem = onIsolatedThread(
        [] { return ::unshare(CLONE_NEWNET) == 0 ? QString() : QStringLiteral("no network namespace (needs root)"); },
        [&] { answer = toPingIP(1, "127.0.0.1", 500, QString()); });
    if (!problem.isEmpty())
        GTEST_SKIP() << problem.toStdString();
    EXPECT_EQ(answer, "11002");
}

TEST(ToPingIP, WithoutAnyIcmpSocketAnswersZeroAndLogsWhy)
{
    test::TempProgramFolder folder;
    QString answer;
    const QString problem = onIsolatedThread(dropRawSockets, [&] { answer = toPingIP(1, "127.0.0.1", 500, QString()); });
    if (!problem.isEmpty())
        GTEST_SKIP() << problem.toStdString();
    // A reachable address gives the same answer, so the log entry is what tells the two apart.
    EXPECT_EQ(answer, "0");
    const QString log = errorLogText(folder);
    EXPECT_TRUE(log.startsWith("NetPing, 0, no ICMP socket: ping socket: ")) << log.toStdString();
    EXPECT_TRUE(log.contains("raw socket: Operation not permitted")) << log.toStdString();
}

TEST(C_Net, PayloadAndTimeOut)
{
    C_Net net;
    EXPECT_EQ(net.GetPING_TIMEOUT(), 0);
    EXPECT_EQ(net.GetPING_TEXT(), "");
    // echoPayload falls back to a default while the text is empty.
    EXPECT_EQ(net.echoPayload(), "Kestrelvalley Ping Test");
    net.SetPING_TEXT(QStringLiteral("caf\u00E9"));
    // The text goes out as Latin-1: U+00E9 is the single byte E9, where UTF-8 would give two.
    EXPECT_EQ(net.echoPayload(), QByteArray("caf\xE9"));
    net.SetPING_TIMEOUT(250);
    EXPECT_EQ(net.GetPING_TIMEOUT(), 250);

    // The reply has room for 250 bytes: the echoed payload and 8 more.
    net.SetPING_TEXT(QString(243, QLatin1Char('x')));
    // 243 + 8 = 251 is over the limit and has its own status, expected even where no ICMP socket
    // opens; 242 + 8 = 250 just fits.
    EXPECT_EQ(net.NetPing("127.0.0.1"), 11001);
    net.SetPING_TEXT(QString(242, QLatin1Char('x')));
    if (platform::IcmpEcho().isOpen()) {
        EXPECT_EQ(net.NetPing("127.0.0.1"), 0);
    }
}

TEST(C_Net, MacAddressesComeFromTheNeighbourTable)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("ip"), {"/usr/sbin", "/sbin", "/usr/bin"});
    if (tool.isEmpty())
        GTEST_SKIP() << "no ip tool to set up neighbour entries";
    // Permanent entries on a veth pair of a private namespace: nothing is sent.
    auto prepare = [&tool] {
        if (::unshare(CLONE_NEWNET) != 0)
            return QStringLiteral("no network namespace (needs root)");
        // The && chain stops at the first failure, so either the entries are there in full or the
        // test is skipped.
        const QString commands = QStringLiteral(
            "%1 link add v0 type veth peer name v1"
            " && %1 neigh add 127.0.0.9 lladdr 00:1a:2b:3c:4d:5e dev v0 nud permanent"
            " && %1 neigh add 127.0.0.10 lladdr 00:00:00:00:ab:cd dev v0 nud permanent"
            " && %1 neigh add 127.0.0.11 lladdr 00:00:00:01:00:00 dev v0 nud permanent").arg(tool);
        // The child of system() starts in this thread's namespace.
        if (std::system((commands + QStringLiteral(" >/dev/null 2>&1")).toLocal8Bit().constData()) != 0)
            return QStringLiteral("cannot add neighbour entries");
        return QString();
    };
    QStringList answers;
    const QString problem = onIsolatedThread(prepare, [&answers] {
        for (const char *address : {"127.0.0.9", "127.0.0.10", "127.0.0.11", "127.0.0.1", "127.0.0.90"})
            answers.append(toPingIP(0, QString::fromLatin1(address), 500, QString()));
    });
    if (!problem.isEmpty())
        GTEST_SKIP() << problem.toStdString();
    // An entry counts only if one of its first four bytes is non-zero: 00:00:00:00:ab:cd is
    // dropped in spite of its last two bytes, while 00:00:00:01:00:00 passes by its fourth. The
    // last two addresses have no entry.
    EXPECT_EQ(answers, QStringList({"00-1A-2B-3C-4D-5E",
                                    "00-00-00-00-00-00",  // first four bytes zero: no station
                                    "00-00-00-01-00-00", "00-00-00-00-00-00", "00-00-00-00-00-00"}));
}

TEST(C_Net, StatusTexts)
{
    EXPECT_EQ(C_Net::GetStatusCode(0), "0 [ ip success ]");
    EXPECT_EQ(C_Net::GetStatusCode(11010), "11010 [ ip req timed out ]");
    EXPECT_EQ(C_Net::GetStatusCode(11255), "11255 [ ip pending ]");
    // Lying between known codes does not make a code known: 11024 falls between 11010 and 11255.
    EXPECT_EQ(C_Net::GetStatusCode(11024), "11024 [ unknown msg returned ]");
    EXPECT_EQ(C_Net::GetStatusCode(-1), "-1 [ unknown msg returned ]");
}

} // namespace
} // namespace kwx
