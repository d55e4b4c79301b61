/*
 * Checks the conversions between raw bytes, tokens of the form <41>, and characters, decimal,
 * binary or hex text. The conversions under test share one error log, so a test usually captures
 * it first, calls them, and then compares both the result and the log lines. An empty or zero
 * result can be valid or a failure, and the log is what separates the two. Taking the lines also
 * empties the capture, so the order of calls and takes within a test matters. Tables of cases hold
 * the edge values, while loops over all 256 bytes cover the rest.
 */
#include "common/HexNotation.h"
#include "common/KwxError.h"
#include "support/CapturedErrorLog.h"

#include <gtest/gtest.h>

namespace kwx {
namespace {

// A rejected token is appended to this prefix, so an empty token leaves the prefix alone as the
// whole line.
const QString kTokenLine = QStringLiteral("toConvertCmdChr2ANY, 0, Out Of Range : ");
const QString kRangeText = QStringLiteral("Out Of Range ( Min. : 0, Max. : 65535 ) : ");

// Index and value are equal in the result, so the position of a byte in any converted text can be
// worked out from its value.
QByteArray allByteValues()
{
    QByteArray bytes;
    // The counter is an int because a char cannot reach 256, and the loop would then not end.
    for (int value = 0; value < 256; ++value)
        bytes.append(static_cast<char>(value));
    return bytes;
}

TEST(HexNotation, BytesBecomeUpperCaseTokens)
{
    EXPECT_EQ(toConvertByte2CmdStr(QByteArray::fromHex("064641")), "<06><46><41>");
    EXPECT_EQ(toConvertByte2CmdStr(QByteArray::fromHex("00ff0ae9")), "<00><FF><0A><E9>");
    const QString all = toConvertByte2CmdStr(allByteValues());
    // Each byte takes four characters, so the token of byte n starts at 4 * n. Byte 171 is 0xAB
    // and its token starts at 684.
    ASSERT_EQ(all.size(), 256 * 4);
    EXPECT_EQ(all.mid(4 * 171, 4), "<AB>");
    // An empty array throws here, whereas the conversions that start from notation return an empty
    // text and write a log line.
    EXPECT_THROW(toConvertByte2CmdStr(QByteArray()), KwxError);
}

TEST(HexNotation, EveryByteSurvivesNotationAndFrameConversion)
{
    test::CapturedErrorLog log;
    const QByteArray bytes = allByteValues();
    EXPECT_EQ(toFrameBytes(toConvertByte2CmdStr(bytes)), bytes);
    // Type 3 gives the hex digits of every byte back.
    EXPECT_EQ(toConvertCmdStr2ANY(kCmdToHex, toConvertByte2CmdStr(bytes), 0).toLatin1(), bytes.toHex().toUpper());
    // A bad token would be reported in the log, so an empty log shows that every generated token
    // was accepted.
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(HexNotation, ByteE9PassesUnchangedBothWays)
{
    // Text -> frame bytes: a Latin-1 character reaches the wire as its byte.
    const QString frame = QStringLiteral("<06>Caf") + QChar(0xE9) + QStringLiteral("<0D>");
    // The literal is split after \x06 because a hex escape takes every hex digit that follows, and
    // C, a and f are hex digits.
    EXPECT_EQ(toFrameBytes(frame), QByteArray("\x06" "Caf\xE9\x0D"));
    // Bytes -> notation -> text: the byte comes back as U+00E9 and as the same byte.
    const QString cmdStr = toConvertByte2CmdStr(QByteArray("Caf\xE9"));
    EXPECT_EQ(cmdStr, "<43><61><66><E9>");
    const QString text = toConvertCmdStr2ANY(kCmdToCharacter, cmdStr, kFilterNone);
    EXPECT_EQ(text, QStringLiteral("Caf") + QChar(0xE9));
    EXPECT_EQ(text.toLatin1(), QByteArray("Caf\xE9"));
}

TEST(HexNotation, ConversionTypesOfAWholeCmdStr)
{
    test::CapturedErrorLog log;
    // The trailing <20> is a space: character output loses it even without a filter, while the
    // numeric types keep it as 32, 00100000 or 20.
    const QString cmdStr = "<41><42><20>";
    struct Case {
        int type;
        int filter;
        QString expected;
    };
    // Plain decimal joins the numbers without a gap, so 65, 66 and 32 become 656632 and cannot be
    // split again. Binary has a fixed eight digits per byte and hex two; the list type separates
    // with commas.
    const Case cases[] = {
        {kCmdToCharacter, kFilterBoth, "AB"},
        {kCmdToCharacter, kFilterNone, "AB"},
        {kCmdToDecimal, kFilterNone, "656632"},
        {kCmdToBinary, kFilterNone, "010000010100001000100000"},
        {kCmdToHex, kFilterNone, "414220"},
        {kCmdToDecimalList, kFilterNone, "65,66,32"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(toConvertCmdStr2ANY(c.type, cmdStr, c.filter), c.expected) << c.type;
    // Only type 4 keeps its ends; only spaces are trimmed.
    EXPECT_EQ(toConvertCmdStr2ANY(kCmdToCharacter, "<20><41><20>", 0), "A");
    // The leading tab stays and only the trailing space goes, so the trimming is narrower than a
    // general whitespace trim.
    EXPECT_EQ(toConvertCmdStr2ANY(kCmdToCharacter, "<09><41><20>", 0), "\tA");
    EXPECT_EQ(toConvertCmdStr2ANY(kCmdToHex, "<0F><A0>", 0), "0FA0");
    // Both bytes are read as one number with the first byte high: 0x0F * 256 + 0xA0 = 3840 + 160 =
    // 4000.
    EXPECT_EQ(toConvertHex2Dec(toConvertCmdStr2ANY(kCmdToHex, "<0F><A0>", 0)), 4000);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(HexNotation, AWholeCmdStrConvertsEveryByteAsItsOwnTokenDoes)
{
    test::CapturedErrorLog log;
    // The outer tokens keep the tested byte away from both ends. Without them a converted <20>
    // would be trimmed from the whole string but not from the single token, and the two sides
    // would differ.
    const QString framing = QStringLiteral("<41>");
    // Both loops count through the constants, so the types and the filter kinds must stay
    // consecutive numbers.
    for (int type = kCmdToCharacter; type <= kCmdToDecimalList; ++type) {
        for (int filter = kFilterNone; filter <= kFilterBoth; ++filter) {
            for (int value = 0; value < 256; ++value) {
                const QString token = toConvertByte2CmdStr(QByteArray(1, char(value)));
                // For byte 0x20 the list type must give 65,32,65. For a byte that the filter
                // drops, character output must close up to AA.
                const QString separator = type == kCmdToDecimalList ? QStringLiteral(",") : QString();
                const QString ends = toConvertCmdChr2ANY(type, framing, filter);
                EXPECT_EQ(toConvertCmdStr2ANY(type, framing + token + framing, filter),
                          ends + separator + toConvertCmdChr2ANY(type, token, filter) + separator + ends)
                    << type << " " << filter << " " << value;
            }
        }
    }
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(HexNotation, FilterKindsDropBytesSilently)
{
    test::CapturedErrorLog log;
    struct Case {
        const char *token;
        // Expected text under filter kinds 0 to 3. Kind 1 drops the bytes outside printable ASCII,
        // kind 2 drops the reserved punctuation, and kind 3 drops both groups.
        QString kind0, kind1, kind2, kind3;
    };
    const Case cases[] = {
        {"<23>", "#", "#", "", ""},
        {"<22>", "\"", "\"", "", ""},
        {"<26>", "&", "&", "", ""},
        {"<27>", "'", "'", "", ""},
        {"<3B>", ";", ";", "", ""},
        {"<5C>", "\\", "\\", "", ""},
        {"<0D>", "\r", "", "\r", ""},
        {"<1F>", QString(QChar(0x1F)), "", QString(QChar(0x1F)), ""},
        {"<7E>", "~", "~", "~", "~"},
        {"<7F>", QString(QChar(0x7F)), "", QString(QChar(0x7F)), ""},
        {"<E9>", QString(QChar(0xE9)), "", QString(QChar(0xE9)), ""},
        {"<41>", "A", "A", "A", "A"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(toConvertCmdChr2ANY(0, c.token, 0), c.kind0) << c.token;
        EXPECT_EQ(toConvertCmdChr2ANY(0, c.token, 1), c.kind1) << c.token;
        EXPECT_EQ(toConvertCmdChr2ANY(0, c.token, 2), c.kind2) << c.token;
        EXPECT_EQ(toConvertCmdChr2ANY(0, c.token, 3), c.kind3) << c.token;
        EXPECT_EQ(toConvertCmdChr2ANY(0, c.token, 7), c.kind0) << c.token; // unknown kind: no filter
    }
    // The filter acts on type 0 only.
    EXPECT_EQ(toConvertCmdChr2ANY(kCmdToDecimal, "<23>", 3), "35");
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(HexNotation, BadTokensAndTypesGiveEmptyAndOneLineEach)
{
    test::CapturedErrorLog log;
    // The tokens fail by a lower-case digit, a missing end, wrong brackets, a fifth character, no
    // characters and a digit past F. Types 5 and -1 lie just outside the valid range 0 to 4, so a
    // well-formed <41> is refused too.
    const struct {
        int type;
        QString token;
    } cases[] = {
        {0, "<0d>"}, {0, "<0D"}, {0, "(0D)"}, {0, "<0D>>"}, {0, ""}, {3, "<G0>"}, {5, "<41>"}, {-1, "<41>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toConvertCmdChr2ANY(c.type, c.token, 0), "") << c.type << c.token.toStdString();
    // The last two give the same line: written once, then counted.
    EXPECT_EQ(log.flushAndTakeLines(),
              QStringList({kTokenLine + "<0d>", kTokenLine + "<0D", kTokenLine + "(0D)", kTokenLine + "<0D>>", kTokenLine,
                           kTokenLine + "<G0>", kTokenLine + "<41>", log.repeatLine(1, kTokenLine + "<41>")}));
}

TEST(HexNotation, TokenCountRoundsHalfToEven)
{
    test::CapturedErrorLog log;
    // 6 characters: 2 tokens, the second ("41") is bad.
    EXPECT_EQ(toConvertCmdStr2ANY(kCmdToHex, "<0F>41", 0), "0F");
    EXPECT_EQ(log.takeLines(), QStringList({kTokenLine + "41"}));
    // 10 characters: 2 tokens, the last 2 characters are ignored.
    EXPECT_EQ(toConvertCmdStr2ANY(kCmdToHex, "<0F><A0><1", 0), "0FA0");
    EXPECT_TRUE(log.takeLines().isEmpty());
    // 14 characters: 4 tokens (3.5 rounds to 4), the last is "<0" and bad.
    EXPECT_EQ(toConvertCmdStr2ANY(kCmdToDecimalList, "<01><02><03><0", 0), "1,2,3,");
    EXPECT_EQ(log.takeLines(), QStringList({kTokenLine + "<0"}));
    // Zero tokens.
    for (const QString &none : {QString(), QStringLiteral("<0")}) {
        // Within the same minute the second identical line would be counted as a repeat instead of
        // written, and the comparison below would miss it.
        log.nextMinute(); // both give the same line
        EXPECT_EQ(toConvertCmdStr2ANY(kCmdToHex, none, 0), "");
        EXPECT_EQ(log.takeLines(), QStringList({"toConvertCmdStr2ANY, 9, Subscript out of range"}));
    }
}

TEST(HexNotation, MixedFrameTextBecomesCharacters)
{
    test::CapturedErrorLog log;
    // Unlike the strict conversion, this one looks for a complete token at each position and
    // copies whatever is not one. In <<41>> the first < is copied, <41> becomes A, and the last >
    // is copied.
    const struct {
        QString frame;
        QString expected;
    } cases[] = {
        {"<06><46><41>01", QString(QChar(6)) + "FA01"},
        {"AB<0D", "AB<0D"},
        {"<0d>x", "<0d>x"},
        {"<<41>>", "<A>"},
        {"<3C>41>", "<41>"}, // a converted "<" does not start a new token
        {"plain", "plain"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toForceConvert2Str(c.frame), c.expected) << c.frame.toStdString();
    // Malformed pieces are ordinary text here, so they leave no log line.
    EXPECT_TRUE(log.takeLines().isEmpty());
    EXPECT_EQ(toForceConvert2Str(""), "");
    EXPECT_EQ(toFrameBytes(""), QByteArray());
    // The repeat comes from toFrameBytes, and its line carries the name toForceConvert2Str, so
    // frame conversion passes through that function and shares its handling of empty text.
    EXPECT_EQ(log.flushAndTakeLines(),
              QStringList({"toForceConvert2Str, 9, Subscript out of range",
                           log.repeatLine(1, "toForceConvert2Str, 9, Subscript out of range")}));
}

TEST(HexNotation, HexSymbolsAreUpperCaseDigitsOnly)
{
    test::CapturedErrorLog log;
    for (const char *yes : {"0", "9", "A", "F", "A9"})
        EXPECT_TRUE(isHexSymbol(yes)) << yes;
    // The characters /, :, @ and G are the direct neighbours of the ranges 0 to 9 and A to F, so a
    // bound that is off by one fails here.
    for (const char *no : {"a", "f", "G", "/", ":", "@", " "})
        EXPECT_FALSE(isHexSymbol(no)) << no;
    EXPECT_TRUE(log.takeLines().isEmpty());
    EXPECT_FALSE(isHexSymbol(""));
    EXPECT_EQ(log.takeLines().size(), 1);
}

TEST(HexNotation, HexToDecimalWithinSixteenBits)
{
    test::CapturedErrorLog log;
    // Reading stops at the first character that is no hex digit, so 1g gives 1 and a leading space
    // gives 0. Lower case counts, and leading zeros do not use up the sixteen bits. FFFFFFFF and
    // 80000000 would turn negative in a signed 32-bit number, so they must be refused by range and
    // not wrapped.
    const struct {
        QString text;
        int value;
        bool logged;
    } cases[] = {
        {"FFFF", 65535, false}, {"0FA0", 4000, false}, {"ff", 255, false},    {"1g", 1, false},
        {"zz", 0, false},       {"", 0, false},        {" 1", 0, false},      {"0000FFFF", 65535, false},
        {"10000", 0, true},     {"FFFFFFFF", 0, true}, {"80000000", 0, true}, {"123456789", 0, true},
        {"000000000FA0", 4000, false}, {"000000000", 0, false}, {"0000000010000", 0, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(toConvertHex2Dec(c.text), c.value) << c.text.toStdString();
        // Taking the lines in each round empties the log, so every case is judged on its own line.
        // A returned 0 may mean zero or out of range, and only this line tells which.
        const QStringList lines = log.takeLines();
        if (c.logged)
            EXPECT_EQ(lines, QStringList({"toConvertHex2Dec, 0, " + kRangeText + c.text}));
        else
            EXPECT_TRUE(lines.isEmpty()) << c.text.toStdString();
    }
}

TEST(HexNotation, HexToBinaryOfOneToFourDigits)
{
    test::CapturedErrorLog log;
    // Each digit gives four bits, A as 1010 and 5 as 0101, with leading zeros kept.
    EXPECT_EQ(toConvertHex2Bin("A5"), "10100101");
    EXPECT_EQ(toConvertHex2Bin("0"), "0000");
    EXPECT_EQ(toConvertHex2Bin("FFFF"), "1111111111111111");
    EXPECT_TRUE(log.takeLines().isEmpty());
    for (const char *bad : {"12345", "a5", "G", "0x1"}) {
        // Failure gives a single 0, which differs from the 0000 of a valid zero digit.
        EXPECT_EQ(toConvertHex2Bin(bad), "0") << bad;
        EXPECT_EQ(log.takeLines(), QStringList({"toConvertHex2Bin, 0, " + kRangeText + bad}));
    }
    EXPECT_EQ(toConvertHex2Bin(""), "0");
    EXPECT_EQ(log.takeLines(), QStringList({"toConvertHex2Bin, 9, Subscript out of range"}));
}

TEST(HexNotation, PureTextKeepsPrintableUnreservedCharacters)
{
    test::CapturedErrorLog log;
    EXPECT_EQ(toConvertStr2PureStr("Rack #1; A&B"), "Rack 1 AB");
    // Dropping the reserved characters leaves only spaces, and trimming then empties the text.
    // That is a normal result without a log line, unlike empty input.
    EXPECT_EQ(toConvertStr2PureStr("  \"'\\ ;# & "), "");
    // The tab, U+00E9, U+007F and the euro sign are dropped, the inner space stays and the last
    // one is trimmed.
    EXPECT_EQ(toConvertStr2PureStr(QStringLiteral("\tRaum ") + QChar(0xE9) + QChar(0x7F) + QChar(0x20AC) + "2 "),
              "Raum 2");
    EXPECT_EQ(toConvertStr2PureStr("~ok~"), "~ok~");
    EXPECT_TRUE(log.takeLines().isEmpty());
    EXPECT_EQ(toConvertStr2PureStr(""), "");
    EXPECT_EQ(log.takeLines(), QStringList({"toConvertStr2PureStr, 9, Subscript out of range"}));
}

} // namespace
} // namespace kwx
