/*
 * Feeds hand-built answer parts to the identity parser and compares the texts it gives out. After
 * one complete answer, the tests vary the password length, the characters and lengths of the
 * texts, and then the head byte, part number, identifier and size of single parts. The parser
 * keeps the identifier of part 0 between calls and matches parts 1 and 2 against it, so the order
 * of calls within a test matters.
 */
#include "IdentityParts.h"

#include "common/Encryption.h"
#include "device/DongleIdentity.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::DongleAnswer;

TEST(SearchDatagram, VendorTextAndNul)
{
    // The length is given because the constructor would otherwise stop at the NUL: 22 characters
    // and the NUL make 23.
    EXPECT_EQ(searchDatagram(), QByteArray("Larkspur Devices Corp.\0", 23));
}

TEST(DongleIdentityAnswer, CompleteAnswerGivesTheIdentity)
{
    DongleAnswer answer;
    DongleIdentity identity;
    ASSERT_TRUE(identity.toParseSearchReply(0, answer.part0()));
    ASSERT_TRUE(identity.toParseSearchReply(1, answer.part1()));
    ASSERT_TRUE(identity.toParseSearchReply(2, answer.part2()));
    const IdentityTexts texts = identity.toGETIPDData();
    EXPECT_EQ(texts.name, QStringLiteral("KWX-Dongle"));
    EXPECT_EQ(texts.pw, toEncryptStr(QStringLiteral("secret")));
    EXPECT_EQ(texts.location, QStringLiteral("Rack room 2"));
    EXPECT_EQ(texts.dhcp, QStringLiteral("1"));
    EXPECT_EQ(texts.ipAddress, QStringLiteral("192.168.1.10"));
    EXPECT_EQ(texts.subnet, QStringLiteral("255.255.255.0"));
    EXPECT_EQ(texts.gateway, QStringLiteral("192.168.1.1"));
    EXPECT_EQ(texts.port, QStringLiteral("4000"));
    EXPECT_EQ(texts.serialNumber, QStringLiteral("SN-0042"));
    EXPECT_EQ(texts.macAddress, QStringLiteral("00:1A:2B:3C:4D:5E"));
    EXPECT_EQ(texts.firmware, QStringLiteral("V1.2-B03"));
    EXPECT_EQ(identity.searchId(), QStringLiteral("<00><11><22><33><44><AA>"));
}

TEST(DongleIdentityAnswer, PasswordIsKeptOnlyAsItsDigest)
{
    DongleAnswer answer;
    answer.password = "ABCDEFGHIJKLMNOPQRST";  // 20 characters: 16 are digested
    DongleIdentity identity;
    ASSERT_TRUE(identity.toParseSearchReply(0, answer.part0()));
    EXPECT_EQ(identity.toGETIPDData().pw, toEncryptStr(QStringLiteral("ABCDEFGHIJKLMNOP")));
    EXPECT_EQ(identity.searchField(DongleIdentity::kPasswordField), QString());
    // The tokens <41><42><43> are the letters ABC, the start of the password, so no field may hold
    // it in hex notation either.
    for (int field = 0; field < DongleIdentity::kFieldCount; ++field)
        EXPECT_FALSE(identity.searchField(field).contains(QStringLiteral("<41><42><43>"))) << field;
}

TEST(DongleIdentityAnswer, TextsAreFilteredAndCut)
{
    DongleAnswer answer;
    // The outer spaces go, as do #, the semicolon, the quote, the control byte 0x01 and the
    // non-ASCII byte 0xE9, which leaves Rack1A.
    answer.name = "  Rack#1;\x01\"A\xE9  ";
    answer.location = "A location text longer than sixteen characters";
    answer.firmwareHigh = "V10.20.3";
    answer.firmwareLow = "BUILD-2015-01-30";
    DongleIdentity identity;
    ASSERT_TRUE(identity.toParseSearchReply(0, answer.part0()));
    ASSERT_TRUE(identity.toParseSearchReply(2, answer.part2()));
    const IdentityTexts texts = identity.toGETIPDData();
    EXPECT_EQ(texts.name, QStringLiteral("Rack1A"));
    // The cut comes at 16 characters. The sixteenth is a space and stays, so the cut text is not
    // trimmed.
    EXPECT_EQ(texts.location, QStringLiteral("A location text "));
    // The limit of 16 applies to the joined text: 8 characters, the hyphen and 7 of the 16
    // characters of the low part.
    EXPECT_EQ(texts.firmware, QStringLiteral("V10.20.3-BUILD-2"));
}

TEST(DongleIdentityAnswer, PartChecks)
{
    DongleAnswer answer;
    DongleIdentity identity;
    // Parts 1 and 2 before any part 0: no identifier to match.
    EXPECT_FALSE(identity.toParseSearchReply(2, answer.part2()));
    EXPECT_FALSE(identity.toParseSearchReply(1, answer.part1()));

    // Part 0 with a wrong part number: bad, but its identifier is kept.
    QByteArray wrongNumber = answer.part0();
    wrongNumber[7] = 1;
    EXPECT_FALSE(identity.toParseSearchReply(0, wrongNumber));
    EXPECT_EQ(identity.searchId(), QStringLiteral("<00><11><22><33><44><AA>"));
    // ... so a later part 2 of the same dongle matches in any order.
    EXPECT_TRUE(identity.toParseSearchReply(2, answer.part2()));

    QByteArray wrongHead = answer.part1();
    wrongHead[0] = 0x51;
    EXPECT_FALSE(identity.toParseSearchReply(1, wrongHead));

    DongleAnswer other;
    // Differs from the first identifier in its last byte alone, AB against AA, so a comparison of
    // fewer than six bytes would let it through.
    other.identifier = QByteArray::fromHex("0011223344AB");
    EXPECT_FALSE(identity.toParseSearchReply(1, other.part1()));
    EXPECT_FALSE(identity.toParseSearchReply(2, answer.part1()));  // part number 1 where 2 is due
    // The first 100 of 1008 bytes still have a correct head, identifier and part number; the size
    // alone refuses them.
    EXPECT_FALSE(identity.toParseSearchReply(0, answer.part0().left(100)));
}

} // namespace
} // namespace kwx
