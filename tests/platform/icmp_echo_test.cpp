// The ICMP echo of the platform layer on loopback addresses.
#include "platform/IcmpEcho.h"
#include "support/NetworkIsolation.h"

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::enterPrivateLoopback;
using test::onIsolatedThread;

TEST(IcmpEcho, LoopbackAddressesAnswer)
{
    platform::IcmpEcho echo;
    // Opening an ICMP socket can be refused by the system, so that skips the test rather than
    // failing it.
    if (!echo.isOpen())
        GTEST_SKIP() << echo.openError().toStdString();
    for (quint32 address : {0x7F000001u, 0x7F000005u, 0x7FFEFDFCu}) {
        // The literal's size is fixed at compile time, so the bytes behind the embedded zero are
        // sent and compared too.
        const QByteArray payload = QByteArrayLiteral("payload \x00\xE9\xFF end");
        const platform::IcmpEchoReply reply = echo.send(address, payload, 1000);
        EXPECT_EQ(reply.status, platform::kIcmpSuccess) << std::hex << address;
        EXPECT_EQ(reply.data, payload);
    }
}

TEST(IcmpEcho, DatagramSocketWhereTheSystemAllowsIt)
{
    // Starts as true, so the check below passes only if the echo itself reported a socket that is
    // not raw.
    bool raw = true;
    platform::IcmpEchoReply reply;
    const QString problem = onIsolatedThread([] { return enterPrivateLoopback(false, true); }, [&] {
        platform::IcmpEcho echo;
        raw = echo.isRaw();
        if (echo.isOpen())
            reply = echo.send(0x7F000001u, QByteArrayLiteral("ICMP Ping Test"), 1000);
    });
    if (!problem.isEmpty())
        GTEST_SKIP() << problem.toStdString();
    EXPECT_FALSE(raw);
    EXPECT_EQ(reply.status, platform::kIcmpSuccess);
    EXPECT_EQ(reply.data, "ICMP Ping Test");
}

} // namespace
} // namespace kwx
