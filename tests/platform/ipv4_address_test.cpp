/*
 * Checks that the parser takes exactly four plain decimal parts, the first in the highest byte,
 * and gives no value for other text.
 */
#include "platform/Ipv4Address.h"

#include <gtest/gtest.h>

namespace kwx::platform {
namespace {

TEST(Ipv4Address, ReadsFourDottedDecimalParts)
{
    EXPECT_EQ(parseDottedIPv4("127.0.0.1"), 0x7F000001u);
    EXPECT_EQ(parseDottedIPv4("192.168.10.254"), 0xC0A80AFEu);
    // Zero is a valid address here, distinct from the empty optional of a refusal.
    EXPECT_EQ(parseDottedIPv4("0.0.0.0"), 0u);
    EXPECT_EQ(parseDottedIPv4("255.255.255.255"), 0xFFFFFFFFu);
}

TEST(Ipv4Address, RefusesEveryOtherForm)
{
    // Includes forms inet_aton accepts, such as the short "127.1" and octal "010".
    for (const char *text : {"", "127.0.0", "127.0.0.1.", "127.0.0.1.5", "127.1", "256.0.0.1", "1.2.3.1000",
                             "localhost", "dongle.example", "0x7f.0.0.1", "010.0.0.1", "127.0.0.01", " 127.0.0.1",
                             "127.0.0.1 ", "127.0.0.+1", "127.0.0.-1", "127..0.1", "127.0.0.1/8", "1e2.0.0.1"})
        EXPECT_FALSE(parseDottedIPv4(QString::fromLatin1(text)).has_value()) << text;
    EXPECT_FALSE(parseDottedIPv4(QStringLiteral("127.0.0.\u0661")).has_value());  // Arabic-Indic digit one
}

} // namespace
} // namespace kwx::platform
