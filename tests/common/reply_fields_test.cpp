/*
 * Checks the functions that cut readable values out of a device's reply. The bytes first become a
 * string of hex digits, two per byte, and the converters then pick their pieces from it by
 * position. Fields that are too short or out of range do not raise: the converters give a
 * substitute text, and some of them write to the error log, which the tests capture to check what
 * was written and that good input leaves it empty.
 */
#include "common/HexNotation.h"
#include "common/ReplyFields.h"
#include "support/CapturedErrorLog.h"

#include <gtest/gtest.h>

namespace kwx {
namespace {

// Builds a field the way a reply delivers it. fromHex() skips characters that are not hex digits,
// so the argument may hold spaces between the bytes.
QString field(const char *hex)
{
    return toConvertByte2CmdStr(QByteArray::fromHex(hex));
}

// The order matters: cutting " A#B " to one character before trimming would leave a blank, while
// the expected result is "A". Length 0 gives an empty text, a negative length gives "-".
TEST(ReplyFields, TextIsFilteredTrimmedThenCut)
{
    test::CapturedErrorLog log;
    const QString spaced = field("2041234220"); // " A#B "
    EXPECT_EQ(toConvertCmdStr2Text(spaced, 16), "AB");
    EXPECT_EQ(toConvertCmdStr2Text(spaced, 1), "A");
    EXPECT_EQ(toConvertCmdStr2Text(spaced, 0), "");
    EXPECT_EQ(toConvertCmdStr2Text(spaced, -1), "-");
    // A 16-byte dongle name padded with spaces and NULs, with a Latin-1 byte.
    EXPECT_EQ(toConvertCmdStr2Text(field("52 61 63 6B E9 20 31 20 20 20 00 00 00 00 00 00"), 16), "Rack 1");
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(ReplyFields, AddressesAndNumbers)
{
    test::CapturedErrorLog log;
    EXPECT_EQ(toConvertCmdStr2IP(field("C0A8010A")), "192.168.1.10");
    EXPECT_EQ(toConvertCmdStr2IP(field("C0A8010AFF")), "192.168.1.10"); // characters after the 16th ignored
    EXPECT_EQ(toConvertCmdStr2MAC(field("001A2B3C4D5E")), "00:1A:2B:3C:4D:5E");
    // 0x0FA0 is 15 * 256 + 160 = 4000.
    EXPECT_EQ(toConvertCmdStr2Dec(field("0FA0")), "4000");
    EXPECT_EQ(toConvertCmdStr2Dec(field("000FA0")), "4000");
    EXPECT_EQ(toConvertCmdStr2Dec(field("000000000FA0")), "4000"); // leading zero bytes carry no value
    EXPECT_EQ(toConvertCmdStr2Dec(field("FFFF")), "65535");
    EXPECT_TRUE(log.takeLines().isEmpty());

    // 0x010000 is 65536, one above the maximum. The limit applies to the value and not to the
    // number of bytes, as the six-byte field above passes.
    EXPECT_EQ(toConvertCmdStr2Dec(field("010000")), "0");
    EXPECT_EQ(log.takeLines(), QStringList({"toConvertHex2Dec, 0, Out Of Range ( Min. : 0, Max. : 65535 ) : 010000"}));
}

// The separators are written even where a piece is absent, so the shape of an address or a date
// survives a short field.
TEST(ReplyFields, ShortFieldsGiveEmptyPiecesAndLogThem)
{
    test::CapturedErrorLog log;
    // One line for each missing piece: the same line, written once and then
    // counted.
    const QString missing = QStringLiteral("toConvertCmdStr2ANY, 9, Subscript out of range");
    EXPECT_EQ(toConvertCmdStr2IP(""), "...");
    // An empty address lacks four pieces: one line is written and three repeats are counted. With
    // one byte present it is one line and two repeats.
    EXPECT_EQ(log.flushAndTakeLines(), QStringList({missing, log.repeatLine(3, missing)}));
    EXPECT_EQ(toConvertCmdStr2IP(field("C0")), "192...");
    EXPECT_EQ(log.flushAndTakeLines(), QStringList({missing, log.repeatLine(2, missing)}));
    EXPECT_EQ(toConvertCmdStr2MAC(field("001A")), "00:1A::::");
    EXPECT_EQ(toConvertCmdStr2Dec(""), "0");
    EXPECT_EQ(toConvertCmdStr2DateTime(field("32303135")), "2015// ::");
}

TEST(ReplyFields, ClockText)
{
    test::CapturedErrorLog log;
    EXPECT_EQ(toConvertCmdStr2DateTime(toConvertByte2CmdStr("20150130090507")), "2015/01/30 09:05:07");
    // Not checked for digits: a letter stays where it is.
    EXPECT_EQ(toConvertCmdStr2DateTime(toConvertByte2CmdStr("2015013009050X")), "2015/01/30 09:05:0X");
    // Filtered characters shift the rest, as the text is cut by position.
    EXPECT_EQ(toConvertCmdStr2DateTime(toConvertByte2CmdStr("2015#0130090507")), "2015/01/30 09:05:07");
    EXPECT_TRUE(log.lines().isEmpty());
}

// Positions start at 1 with the highest bit. A range that runs past the end is cut: bits 6 to 10
// of 10010010 give "010". A start or length below 1 gives an empty text.
TEST(ReplyFields, BitsOfOneAndTwoByteFields)
{
    test::CapturedErrorLog log;
    const QString flags = field("92"); // 10010010
    const struct {
        int start, length;
        QString expected;
    } cases[] = {
        {1, 1, "1"}, {2, 1, "0"}, {4, 1, "1"}, {7, 1, "1"}, {8, 1, "0"}, {1, 8, "10010010"},
        {6, 5, "010"}, {9, 1, ""}, {1, 0, ""}, {0, 1, ""}, {1, -1, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toGETCmdStrBits(flags, c.start, c.length), c.expected) << c.start << "," << c.length;
    EXPECT_EQ(toGETCmdStrBits(field("8001"), 1, 16), "1000000000000001");
    EXPECT_TRUE(log.takeLines().isEmpty());
    // More than two bytes are more than toConvertHex2Bin takes.
    EXPECT_EQ(toGETCmdStrBits(field("010203"), 1, 1), "0");
    EXPECT_EQ(toGETCmdStrBits(field("010203"), 2, 1), "");
    const QStringList lines = log.flushAndTakeLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], log.repeatLine(1, lines[0])) << "one line each, the second counted";
}

// Bits count from 0 at the low end here. 0x0C is 1100, so bits 3 and 2 are 11 and the level is
// "3". When both are clear the result is "00" and not "0".
TEST(ReplyFields, CfmLevelFromBitsThreeAndTwo)
{
    const struct {
        const char *hex;
        QString level;
    } cases[] = {{"08", "2"}, {"0C", "3"}, {"04", "1"}, {"00", "00"}, {"F3", "00"}, {"FF", "3"}};
    for (const auto &c : cases)
        EXPECT_EQ(toGETCmdStrLevel(field(c.hex)), c.level) << c.hex;
}

// 0x800005 has bits 0, 2 and 23 set. Past the last bit, at 24, the result is empty, while a
// negative position gives "0".
TEST(ReplyFields, SingleBitCountedFromTheLastByte)
{
    test::CapturedErrorLog log;
    const QString connections = field("800005");
    const struct {
        int k;
        QString bit;
    } cases[] = {{0, "1"}, {1, "0"}, {2, "1"}, {8, "0"}, {23, "1"}, {24, ""}, {-1, "0"}};
    for (const auto &c : cases)
        EXPECT_EQ(toGETCmdStrBit(connections, c.k), c.bit) << c.k;
    EXPECT_TRUE(log.lines().isEmpty());
}

// Each fan owns four bits, counted from the end of the field. A selector other than 0 gives the
// lower two as a number, and selector 0 gives "1" if either of the upper two is set. Fan 0 with
// 1110 therefore gives "2" and "1", and fan 1 with 1001 gives "1" and "1". Ten bytes hold fans 0
// to 19, so fan 20 reads "0".
TEST(ReplyFields, FanBitsOfTheTenByteStatusField)
{
    test::CapturedErrorLog log;
    // Last byte 9E: fan 0 = 1110, fan 1 = 1001. Byte 6 = 4B: fan 8 = 1011, fan 9 = 0100.
    const QString status = field("0000000000" "4B" "000000" "9E");
    const struct {
        int k, selector;
        QString expected;
    } cases[] = {
        {0, 1, "2"}, {0, 0, "1"}, {1, 1, "1"}, {1, 0, "1"}, {2, 1, "0"}, {2, 0, "0"},
        {8, 1, "3"}, {8, 0, "1"}, {9, 1, "0"}, {9, 0, "1"}, {0, 7, "2"}, {20, 1, "0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toGETFanBits(status, c.k, c.selector), c.expected) << c.k << "/" << c.selector;

    const QString last03 = field("000000000000000000" "03");
    EXPECT_EQ(toGETFanBits(last03, 0, 1), "3");
    EXPECT_EQ(toGETFanBits(last03, 0, 0), "0");
    EXPECT_TRUE(log.lines().isEmpty());

    // A field cut short: positions still count as if it had 80 digits.
    const QString nineBytes = field("000000000000000080"); // 72 digits
    // Fan 0 sits in digits 77 to 80 and fan 1 in 73 to 76. Both lie beyond the 72 digits present,
    // so the result is empty and not shifted to another fan.
    EXPECT_EQ(toGETFanBits(nineBytes, 0, 1), "");
    EXPECT_EQ(toGETFanBits(nineBytes, 1, 0), "");
    EXPECT_EQ(toGETFanBits(nineBytes, 2, 0), "0"); // digits 69-72: 0000
    EXPECT_EQ(toGETFanBits(nineBytes, 3, 0), "1"); // digits 65-68: 1000
}

// Only the exact text "0" is off. An empty text and "00" both count as on.
TEST(ReplyFields, FlagOfAnyText)
{
    for (const char *text : {"", "3", "x", "1", "00"})
        EXPECT_EQ(toConvert2Flag(text), "1") << text;
    EXPECT_EQ(toConvert2Flag("0"), "0");
}

} // namespace
} // namespace kwx
