/*
 * Checks the command path outwards and the reply path inwards. A command goes through toBuildCmd,
 * which yields a text of four guard digits followed by tokens and characters for the bytes;
 * toFrameWireBytes and toFrameGuard each take their part from it. A reply goes from raw bytes
 * through toConvertByte2CmdStr into tokens, four characters a byte, before a splitter cuts it by
 * its layout. The layouts are shared state that stays empty until toInitLayouts runs, so the tests
 * that need them call it themselves.
 */
#include "common/HexNotation.h"
#include "common/KwxError.h"
#include "device/M_FAN_Cmd.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace kwx {
namespace {

// fromHex skips characters that are not hex digits, so the blanks only group bytes: "064641 3033
// 0A" gives the six bytes 06 46 41 30 33 0A.
QByteArray hex(const char *digits) { return QByteArray::fromHex(digits); }

// Declared first: in a run of the whole program it sees the layouts empty.
TEST(ReplyLayouts, SplitBeforeInitRaises)
{
    // Thirty elements are more than the 21 a status reply fills, so the error cannot come from an
    // array that is too small.
    QStringList fields(30);
    EXPECT_THROW(toSplitStatus(QStringLiteral("<46>"), fields), KwxError);
}

struct FrameCase {
    const char *cmdId;
    const char *level;
    const char *subLevel;
    QString content;
    const char *guardTime;
    QString frameText;
    QByteArray wire;
};

void PrintTo(const FrameCase &c, std::ostream *out) { *out << c.cmdId << " " << c.level << " " << c.guardTime; }

class CommandFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(CommandFrames, TextGuardAndWireBytes)
{
    const FrameCase &c = GetParam();
    const QString frame = toBuildCmd(QString::fromLatin1(c.cmdId), QString::fromLatin1(c.level),
                                     QString::fromLatin1(c.subLevel), c.content, QString::fromLatin1(c.guardTime));
    EXPECT_EQ(frame, c.frameText);
    EXPECT_EQ(toFrameWireBytes(frame).toHex(' '), c.wire.toHex(' '));
    // The expected guard is read from the expected text as a decimal number, so "0012" gives 12.
    EXPECT_EQ(toFrameGuard(frame), c.frameText.left(4).toInt());
}

const QString kPre = QStringLiteral("<06><46><41>");
const QString kEnd = QStringLiteral("<47><0D><0A>");

// Between prefix and trailer stand the level, a code byte and the body. The code does not follow
// from the command id: 0x11F gives <04> and 0x31F gives <2A>. Texts for 0x11F, 0x12F and 0x17F
// fill exactly 16 characters, so "Aisle 4" gets nine blanks and a 20-letter name loses its last
// four. 0x16F appends "100" to its content; 0x19F joins sub-level, content and "003", so 07 and 1
// become "071003". A content of "-" is not sent. Ids are case-sensitive: 0x25f counts as unknown.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CommandFrames,
    ::testing::Values(
        FrameCase{"0x01F", "03", "--", "20150130090507", "0000",
                  "0000" + kPre + "03<0A>20150130090507" + kEnd,
                  hex("064641 3033 0A") + "20150130090507" + hex("470D0A")},
        FrameCase{"0x10F", "03", "--", "2", "0000", "4000" + kPre + "03<03>2" + kEnd,
                  hex("064641 3033 03 32 470D0A")},
        FrameCase{"0x11F", "03", "--", "Aisle 4", "0000", "0000" + kPre + "03<04>Aisle 4         " + kEnd,
                  hex("064641 3033 04") + "Aisle 4         " + hex("470D0A")},
        FrameCase{"0x12F", "03", "--", "ABCDEF", "0000", "0000" + kPre + "03<05>ABCDEF          " + kEnd,
                  hex("064641 3033 05") + "ABCDEF          " + hex("470D0A")},
        FrameCase{"0x12F", "15", "--", "ABCDEFGHIJKLMNOPQRST", "0000",
                  "0000" + kPre + "15<05>ABCDEFGHIJKLMNOP" + kEnd,
                  hex("064641 3135 05") + "ABCDEFGHIJKLMNOP" + hex("470D0A")},
        FrameCase{"0x16F", "03", "--", "0450", "0000", "0000" + kPre + "03<09>0450100" + kEnd,
                  hex("064641 3033 09") + "0450100" + hex("470D0A")},
        FrameCase{"0x17F", "03", "--", "Sensor A", "0000", "0000" + kPre + "03<10>Sensor A        " + kEnd,
                  hex("064641 3033 10") + "Sensor A        " + hex("470D0A")},
        FrameCase{"0x18F", "03", "--", "10", "0000", "0000" + kPre + "03<11>10" + kEnd,
                  hex("064641 3033 11 3130 470D0A")},
        FrameCase{"0x19F", "00", "07", "1", "0000", "4000" + kPre + "00<12>071003" + kEnd,
                  hex("064641 3030 12 3037 31 303033 470D0A")},
        FrameCase{"0x22F", "03", "--", "-", "0000", "0000" + kPre + "03<22>" + kEnd, hex("064641 3033 22 470D0A")},
        FrameCase{"0x24F", "03", "--", "-", "0000", "0000" + kPre + "03<24>" + kEnd, hex("064641 3033 24 470D0A")},
        FrameCase{"0x25F", "03", "--", "-", "0000", "0000" + kPre + "03<25>" + kEnd, hex("064641 3033 25 470D0A")},
        FrameCase{"0x28F", "03", "--", "-", "0000", "0000" + kPre + "03<28>" + kEnd, hex("064641 3033 28 470D0A")},
        FrameCase{"0x29F", "03", "--", "-", "0000", "0000" + kPre + "03<29>" + kEnd, hex("064641 3033 29 470D0A")},
        FrameCase{"0x31F", "03", "--", "-", "0000", "0000" + kPre + "03<2A>" + kEnd, hex("064641 3033 2A 470D0A")},
        // Unknown command: no level, no code, no body.
        FrameCase{"0x99F", "03", "--", "-", "0000", "0000" + kPre + kEnd, hex("064641 470D0A")},
        FrameCase{"0x25f", "03", "--", "-", "0000", "0000" + kPre + kEnd, hex("064641 470D0A")},
        // Guard rules: a given guard is right-aligned; the two writes always carry 4000.
        FrameCase{"0x25F", "03", "--", "-", "12", "0012" + kPre + "03<25>" + kEnd, hex("064641 3033 25 470D0A")},
        FrameCase{"0x10F", "03", "--", "3", "0012", "4000" + kPre + "03<03>3" + kEnd, hex("064641 3033 03 33 470D0A")},
        FrameCase{"0x19F", "01", "08", "0", "", "4000" + kPre + "01<12>080003" + kEnd,
                  hex("064641 3031 12 3038 30 303033 470D0A")}));

// User text goes out as it stands: what looks like a token in a name never
// turns into other bytes, and bytes above 0x7F pass unchanged.
TEST(CommandFramesUserText, ContentIsSentLiterally)
{
    // Each body is the content filled with blanks to 16 bytes. 3C is the code of '<' itself, so
    // "a<3C>b" would come out as "a<b" if tokens were decoded in user text.
    struct Case {
        QString content;
        QByteArray body;
    } cases[] = {
        {QStringLiteral("<0D><0A>x"), QByteArray("<0D><0A>x       ")},
        {QStringLiteral("a<3C>b"), QByteArray("a<3C>b          ")},
        {QStringLiteral("<47><0D><0A><06>"), QByteArray("<47><0D><0A><06>")},
        {QStringLiteral("<<41>"), QByteArray("<<41>           ")},
        {QStringLiteral("caf") + QChar(0xE9), QByteArray("caf\xE9            ")},
    };
    for (const Case &c : cases) {
        const QString frame = toBuildCmd(QStringLiteral("0x12F"), QStringLiteral("02"), QStringLiteral("--"),
                                         c.content, QStringLiteral("0000"));
        EXPECT_EQ(toFrameWireBytes(frame).toHex(' '), (hex("064641 3032 05") + c.body + hex("470D0A")).toHex(' '))
            << c.content.toStdString();
    }
    // Level and sub-level are taken literally too.
    const QString fan = toBuildCmd(QStringLiteral("0x19F"), QStringLiteral("00"), QStringLiteral("<1"),
                                   QStringLiteral("1"), QStringLiteral("0000"));
    // "<1", "1" and "003" join to "<11003", which starts like a token but must stay six plain
    // characters.
    EXPECT_EQ(toFrameWireBytes(fan), hex("064641 3030 12") + "<11003" + hex("470D0A"));
}

TEST(CommandFramesGuard, NonNumericGuardRaises)
{
    EXPECT_THROW(toFrameGuard(QStringLiteral("ab<06>")), KwxError);
    // Digits alone are not enough: a text of fewer than four characters raises too, although
    // toBuildCmd itself pads a guard of "12".
    EXPECT_THROW(toFrameGuard(QStringLiteral("12")), KwxError);
}

TEST(ReplyLayouts, WidthsSumToTheReplyLengths)
{
    toInitLayouts();
    struct Case {
        const QList<int> &layout;
        int fields;
        int bytes;
    } cases[] = {
        {LayoutStatus(), 21, 69},   {LayoutModel(), 7, 32},          {LayoutName(), 7, 26},
        {LayoutLocation(), 7, 26}, {LayoutSensorLocation(), 7, 26}, {LayoutFanUnit(), 12, 20},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.layout.size(), c.fields);
        // The fixed parts take 7 bytes in front and 3 behind, so a name reply of 26 bytes leaves
        // 16 for its text and a model reply of 32 leaves 22.
        EXPECT_EQ(std::accumulate(c.layout.begin(), c.layout.end(), 0), c.bytes);
        // Every reply starts "FA", ack, level, code, one byte and ends with the trailer.
        EXPECT_EQ(c.layout.mid(0, 5), (QList<int>{2, 1, 2, 1, 1}));
        EXPECT_EQ(c.layout.last(), 3);
    }
}

TEST(ReplyLayouts, StatusReplySplitsIntoItsFields)
{
    toInitLayouts();
    // The pieces follow the layout in order: 7 bytes of header, 14 digits, 2, 4 for "0253", 3, 4
    // for "----", 3, 5, 3, 10, 3, 8 and the trailer's 3, which makes 69.
    const QByteArray reply = QByteArray("FA") + hex("06") + "03" + hex("25") + hex("00") + "20150130090507" +
                             hex("0000") + "0253" + hex("000000") + "----" + hex("000000") + hex("0000000800") +
                             hex("000000") + QByteArray(10, '\x11') + hex("000000") +
                             "MC-00001" + hex("030D0A");
    ASSERT_EQ(reply.size(), 69);
    QStringList fields(21);
    toSplitStatus(toConvertByte2CmdStr(reply), fields);
    EXPECT_EQ(fields[0], QStringLiteral("<46><41>"));
    EXPECT_EQ(fields[2], QStringLiteral("<30><33>"));
    EXPECT_EQ(toConvertCmdStr2ANY(kCmdToCharacter, fields[5], kFilterBoth), QStringLiteral("20150130090507"));
    EXPECT_EQ(toConvertCmdStr2ANY(kCmdToCharacter, fields[7], kFilterBoth), QStringLiteral("0253"));
    EXPECT_EQ(toConvertCmdStr2ANY(kCmdToCharacter, fields[9], kFilterBoth), QStringLiteral("----"));
    // The one non-zero byte in a run of zeros shows that the fields before it were cut at the
    // right places.
    EXPECT_EQ(fields[14], QStringLiteral("<08>"));
    EXPECT_EQ(fields[17], QString(QStringLiteral("<11>")).repeated(10));
    EXPECT_EQ(toConvertCmdStr2ANY(kCmdToCharacter, fields[19], kFilterBoth), QStringLiteral("MC-00001"));
    EXPECT_EQ(fields[20], QStringLiteral("<03><0D><0A>"));
}

TEST(ReplyLayouts, EverySplitterUsesItsLayout)
{
    toInitLayouts();
    // One distinct byte per position: the fields show where each cut fell.
    QByteArray bytes;
    // The value of a byte is its offset, and 80 bytes are more than the longest of these layouts
    // needs, so the surplus must be left out.
    for (int i = 0; i < 80; ++i)
        bytes.append(char(i));
    const QString reply = toConvertByte2CmdStr(bytes);
    struct Case {
        void (*split)(const QString &, QStringList &);
        int payloadWidth;
        int fields;
    } cases[] = {
        {toSplitModel, 22, 7},    {toSplitName, 16, 7},  {toSplitLocation, 16, 7},
        {toSplitSensorLocation, 16, 7}, {toSplitLayout, 5, 12},
    };
    for (const Case &c : cases) {
        QStringList fields(c.fields);
        c.split(reply, fields);
        // The four fields before this one take 2, 1, 2 and 1 bytes, so it holds the byte at offset
        // 6 and the payload starts at 7.
        EXPECT_EQ(fields[4], QStringLiteral("<06>"));
        EXPECT_EQ(fields[5], reply.mid(7 * 4, 4 * c.payloadWidth));
        // With seven fields the last one is the trailer, three bytes of four characters; in the
        // twelve-field layout field 6 is a single byte in mid-reply.
        EXPECT_EQ(fields[6].size(), c.fields == 7 ? 12 : 4);
    }
}

TEST(ReplyLayouts, ShortReplyLeavesShortFieldsAndSmallArrayRaises)
{
    toInitLayouts();
    // The old text in the elements shows that fields beyond the end of the reply are cleared, not
    // skipped.
    QStringList fields(7, QStringLiteral("old"));
    // Eight bytes reach one byte into the 16-byte payload, so field 5 gets just that byte and
    // field 6 nothing.
    toSplitName(QStringLiteral("<46><41><06><30><33><24><00><41>"), fields);
    EXPECT_EQ(fields[4], QStringLiteral("<00>"));
    EXPECT_EQ(fields[5], QStringLiteral("<41>"));
    EXPECT_EQ(fields[6], QString());

    QStringList tooSmall(20);
    EXPECT_THROW(toSplitStatus(QStringLiteral("<46>"), tooSmall), KwxError);
    // A bigger array keeps its extra elements and its size.
    QStringList bigger(9, QStringLiteral("keep"));
    toSplitName(QStringLiteral("<46><41>"), bigger);
    EXPECT_EQ(bigger.size(), 9);
    EXPECT_EQ(bigger[8], QStringLiteral("keep"));
}

} // namespace
} // namespace kwx
