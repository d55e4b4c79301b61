/*
 * Checks how waiting bytes are judged as a reply to the command in flight: accept them, discard
 * them or wait for more. A helper builds frames whose length follows from the number of data
 * bytes, and a table pairs such frames, whole, cut or altered, with the state of the link and the
 * expected verdict. The parameterized test looks up the command for a row and passes everything to
 * judgeReply. A separate test runs acknowledgeLength over the full byte range, since the verdict
 * on a complete frame depends on its length.
 */
#include "device/ReplyFrame.h"

#include <QList>
#include <QPair>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace kwx {
namespace {

// A reply frame: "FA", ack byte, level digits, code byte, `data` bytes, trailer.
QByteArray frame(quint8 ack, const char *level, quint8 code, int data)
{
    // Nine bytes surround the data when the level has two digits: two for "FA", one acknowledge,
    // two level digits, one code and three in the trailer. So 60 data bytes make the 69-byte
    // status reply and 3 make a 12-byte acknowledge.
    return QByteArray("FA") + char(ack) + level + char(code) + QByteArray(data, '\x30') + QByteArray("\x03\r\n");
}

// One row of the decision table: the bytes received so far, whether a command is in flight, how
// often it has been sent, and the verdict these must give.
struct Case {
    const char *name;
    QByteArray waiting;
    bool inFlight;
    int sendCount;
    ReplyVerdict verdict;
    // Set it to make the frame and the command disagree. An id that the lookup does not know
    // leaves the row with no command, which must not be accepted even at a good length.
    const char *cmdId = nullptr;  // the command in flight; by default the one whose code the frame carries
};

// GoogleTest finds this overload by the argument's namespace and shows the row's name instead of a
// dump of its raw bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class ReplyAcceptance : public ::testing::TestWithParam<Case> {};

TEST_P(ReplyAcceptance, Verdict)
{
    const Case &c = GetParam();
    // The code byte has index 5, after "FA", the acknowledge and two level digits. The size check
    // guards at(5): the two-byte row "FA" has no code, so its command is null.
    const DeviceCommand *command = c.cmdId ? findDeviceCommand(QString::fromLatin1(c.cmdId))
                                 : c.waiting.size() > 5 ? findDeviceCommandByCode(quint8(c.waiting.at(5)))
                                                        : nullptr;
    // The expected level is fixed at "03", so a frame built with "04" stands for another unit.
    EXPECT_EQ(judgeReply(c.waiting, c.inFlight, QStringLiteral("03"), command, c.sendCount), c.verdict) << c.name;
}

// Rows cut or alter this one frame. left(68) loses just the final line feed, while replacing the
// first two bytes keeps the length at 69, so that nothing but the head can cause the discard.
const QByteArray kStatus = frame(0x06, "03", 0x25, 60);  // 69 bytes

// The rows also pin the order of the checks. Ten bytes of garbage wait, so the length is looked at
// before the head. Two 12-byte acknowledges in one buffer end in a proper trailer but count as 24
// bytes, which is not the length for code 0A, so both are dropped. A refusal is 12 bytes, or 15
// for code 12, and the same bytes change from Discard to Accept as the send count goes from 2 to
// 3.
INSTANTIATE_TEST_SUITE_P(
    DecisionTable, ReplyAcceptance,
    ::testing::Values(
        // Nothing in flight: everything goes, whatever it is.
        Case{"idle, good frame", kStatus, false, 1, ReplyVerdict::Discard},
        Case{"idle, two bytes", QByteArray("FA"), false, 1, ReplyVerdict::Discard},
        // Up to ten bytes always wait.
        Case{"ten bytes", kStatus.left(10), true, 1, ReplyVerdict::Wait},
        Case{"ten bytes of garbage", QByteArray(10, 'x'), true, 1, ReplyVerdict::Wait},
        // Head and level.
        Case{"wrong first byte", QByteArray("GA") + kStatus.mid(2), true, 1, ReplyVerdict::Discard},
        Case{"wrong second byte", QByteArray("FB") + kStatus.mid(2), true, 1, ReplyVerdict::Discard},
        Case{"another unit", frame(0x06, "04", 0x25, 60), true, 1, ReplyVerdict::Discard},
        // Trailer missing: wait up to 128 bytes, drop beyond.
        Case{"one byte missing", kStatus.left(68), true, 1, ReplyVerdict::Wait},
        Case{"128 bytes without trailer", QByteArray("FA\x06") + "03" + QByteArray(123, 'x'), true, 1,
             ReplyVerdict::Wait},
        Case{"130 bytes without trailer", QByteArray("FA\x06") + "03" + QByteArray(125, 'x'), true, 1,
             ReplyVerdict::Discard},
        // Acknowledges at the length of their code byte.
        Case{"status 69", kStatus, true, 1, ReplyVerdict::Accept},
        Case{"model 32", frame(0x06, "03", 0x22, 23), true, 1, ReplyVerdict::Accept},
        Case{"name 26", frame(0x06, "03", 0x24, 17), true, 1, ReplyVerdict::Accept},
        Case{"location 26", frame(0x06, "03", 0x28, 17), true, 1, ReplyVerdict::Accept},
        Case{"sensor location 26", frame(0x06, "03", 0x29, 17), true, 1, ReplyVerdict::Accept},
        Case{"layout 20", frame(0x06, "03", 0x2A, 11), true, 1, ReplyVerdict::Accept},
        Case{"fan switch 15", frame(0x06, "03", 0x12, 6), true, 1, ReplyVerdict::Accept},
        Case{"clock set 12", frame(0x06, "03", 0x0A, 3), true, 1, ReplyVerdict::Accept},
        Case{"cfm 12", frame(0x06, "03", 0x03, 3), true, 1, ReplyVerdict::Accept},
        Case{"sensor settings 12", frame(0x06, "03", 0x11, 3), true, 1, ReplyVerdict::Accept},
        Case{"status one byte long", frame(0x06, "03", 0x25, 61), true, 1, ReplyVerdict::Discard},
        Case{"fan switch at 12", frame(0x06, "03", 0x12, 3), true, 1, ReplyVerdict::Discard},
        Case{"unknown code", frame(0x06, "03", 0x26, 3), true, 1, ReplyVerdict::Discard},
        Case{"two acknowledges together", frame(0x06, "03", 0x0A, 3) + frame(0x06, "03", 0x0A, 3), true, 1,
             ReplyVerdict::Discard},
        // Refusals only at the third transmission.
        Case{"refusal, first", frame(0x15, "03", 0x05, 3), true, 1, ReplyVerdict::Discard},
        Case{"refusal, second", frame(0x15, "03", 0x05, 3), true, 2, ReplyVerdict::Discard},
        Case{"refusal, third", frame(0x15, "03", 0x05, 3), true, 3, ReplyVerdict::Accept},
        Case{"refusal of a read, third", frame(0x15, "03", 0x25, 3), true, 3, ReplyVerdict::Accept},
        Case{"fan refusal 15, third", frame(0x15, "03", 0x12, 6), true, 3, ReplyVerdict::Accept},
        Case{"fan refusal 12, third", frame(0x15, "03", 0x12, 3), true, 3, ReplyVerdict::Discard},
        Case{"refusal 15 other code, third", frame(0x15, "03", 0x05, 6), true, 3, ReplyVerdict::Discard},
        // Any other third byte.
        Case{"third byte 07", frame(0x07, "03", 0x0A, 3), true, 3, ReplyVerdict::Discard},
        // Only a reply carrying the code of the command in flight answers it:
        // a late status reply never answers a name read or a write.
        Case{"status reply while a name read is in flight", kStatus, true, 1, ReplyVerdict::Discard, "0x24F"},
        Case{"status reply while a name write is in flight", kStatus, true, 1, ReplyVerdict::Discard, "0x12F"},
        Case{"location reply while a name read is in flight", frame(0x06, "03", 0x28, 17), true, 1,
             ReplyVerdict::Discard, "0x24F"},
        Case{"write acknowledge of another write", frame(0x06, "03", 0x04, 3), true, 1, ReplyVerdict::Discard,
             "0x12F"},
        Case{"refusal of another command, third", frame(0x15, "03", 0x25, 3), true, 3, ReplyVerdict::Discard,
             "0x12F"},
        Case{"good length, command id not in the table", frame(0x06, "03", 0x25, 60), true, 3,
             ReplyVerdict::Discard, "0x99F"},
        // Framing is judged before the code: a partial frame of another code still waits.
        Case{"partial frame of another code", kStatus.left(40), true, 1, ReplyVerdict::Wait, "0x24F"}));

TEST(ReplyAcceptanceLengths, AcknowledgeLengthPerCode)
{
    // A code missing from this list must give 0, the value that marks it as having no acknowledge.
    // A new code therefore needs an entry here as well.
    const QList<QPair<int, int>> table = {{0x12, 15}, {0x0A, 12}, {0x03, 12}, {0x04, 12}, {0x05, 12}, {0x09, 12},
                                          {0x10, 12}, {0x11, 12}, {0x2A, 20}, {0x24, 26}, {0x28, 26}, {0x29, 26},
                                          {0x22, 32}, {0x25, 69}};
    // The counter is an int because a quint8 would wrap from 255 to 0 and the loop would not end.
    for (int code = 0; code < 256; ++code) {
        int expected = 0;
        for (const auto &entry : table)
            if (entry.first == code)
                expected = entry.second;
        // The code is printed in decimal on failure, so 0x25 shows as 37.
        EXPECT_EQ(acknowledgeLength(quint8(code)), expected) << code;
    }
}

} // namespace
} // namespace kwx
