// The command table: what the service core keys its reply handling on, and
// that every row is one the simulated fan unit answers and the link accepts.
#include "common/HexNotation.h"
#include "device/DeviceCommands.h"
#include "device/M_FAN_Cmd.h"
#include "device/ReplyFrame.h"
#include "support/QtPrinters.h"
#include "support/SimulatedFanUnit.h"

#include <QMap>
#include <QSet>

#include <gtest/gtest.h>

namespace kwx {
namespace {

// Each lookup must return the address of the table's own row, not an equal copy; the comparisons
// below are between pointers.
TEST(DeviceCommands, RowsFoundByIdByCodeAndByReply)
{
    struct Case {
        const char *cmdId;
        quint8 code;
        const char *token;
        int receivedSlot;
    } cases[] = {
        {"0x01F", 0x0A, "<0A>", -1}, {"0x10F", 0x03, "<03>", -1}, {"0x11F", 0x04, "<04>", -1},
        {"0x12F", 0x05, "<05>", -1}, {"0x16F", 0x09, "<09>", -1}, {"0x17F", 0x10, "<10>", -1},
        {"0x18F", 0x11, "<11>", -1}, {"0x19F", 0x12, "<12>", -1}, {"0x25F", 0x25, "<25>", 0},
        {"0x22F", 0x22, "<22>", 1},  {"0x24F", 0x24, "<24>", 2},  {"0x28F", 0x28, "<28>", 3},
        {"0x29F", 0x29, "<29>", 4},  {"0x31F", 0x2A, "<2A>", 5},
    };
    // Makes a row added to the table fail here until it gets a case of its own.
    EXPECT_EQ(deviceCommands().size(), std::size(cases));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmdId);
        const DeviceCommand *row = findDeviceCommand(QString::fromLatin1(c.cmdId));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->code, c.code);
        EXPECT_EQ(row->codeToken(), QString::fromLatin1(c.token));
        EXPECT_EQ(row->receivedSlot(), c.receivedSlot);
        EXPECT_EQ(findDeviceCommandByCode(c.code), row);
        // A reply as the link hands it on: the code token is byte 5.
        const QString reply = toConvertByte2CmdStr(QByteArray("FA\x06" "03", 5) + char(c.code) + "0" + "\x03\r\n");
        EXPECT_EQ(findDeviceCommandOfReply(reply), row);
        // Slot -1 marks rows without a received slot. For slots 0 to 5 the number doubles as the
        // ReplyLayout value, so the cast must lead back to the same row.
        if (c.receivedSlot >= 0) {
            EXPECT_EQ(&deviceCommandOfLayout(ReplyLayout(c.receivedSlot)), row);
        }
    }
    // The id is matched exactly: a lower-case f or extra characters at the end find no row.
    EXPECT_EQ(findDeviceCommand(QStringLiteral("0x25f")), nullptr);
    EXPECT_EQ(findDeviceCommand(QStringLiteral("0x25F00")), nullptr);
    EXPECT_EQ(findDeviceCommandByCode(0x26), nullptr);
    // These five tokens end just before the code byte, so there is nothing to look up and the
    // result is null.
    EXPECT_EQ(findDeviceCommandOfReply(QStringLiteral("<46><41><06><30><33>")), nullptr);
    EXPECT_EQ(findDeviceCommandOfReply(toConvertByte2CmdStr(QByteArray("FA\x06" "03\x26" "0\x03\r\n", 10))), nullptr);
}

TEST(DeviceCommands, LayoutsAndSplittersReadTheTable)
{
    toInitLayouts();
    const QMap<ReplyLayout, const QList<int> *> layouts = {
        {ReplyLayout::Status, &LayoutStatus()},   {ReplyLayout::Model, &LayoutModel()},
        {ReplyLayout::Name, &LayoutName()},       {ReplyLayout::Location, &LayoutLocation()},
        {ReplyLayout::SensorLocation, &LayoutSensorLocation()}, {ReplyLayout::FanUnit, &LayoutFanUnit()},
    };
    // The 80 bytes all differ and are in rising order, so a piece that is lost, repeated or
    // swapped shows when the fields are joined again. The status reply, at 69 bytes, still fits.
    QByteArray bytes;
    for (int i = 0; i < 80; ++i)
        bytes.append(char(i));
    const QString reply = toConvertByte2CmdStr(bytes);
    for (const DeviceCommand &row : deviceCommands()) {
        if (row.layout == ReplyLayout::None)
            continue;
        SCOPED_TRACE(row.cmdId);
        const QList<int> &layout = *layouts.value(row.layout);
        EXPECT_EQ(layout, QList<int>(row.widths.begin(), row.widths.end()));
        // The list is sized to the number of widths before the splitter fills it.
        QStringList fields(layout.size());
        toSplitReply(row.layout, reply, fields);
        // Each byte takes four characters, such as <1A>, so a 26-byte reply is the first 104
        // characters. Equality shows that the widths cover the acknowledge without a gap and take
        // nothing after it.
        EXPECT_EQ(fields.join(QString()), reply.left(4 * row.acknowledgeLength));
    }
    QStringList fields(30);
    EXPECT_ANY_THROW(toSplitReply(ReplyLayout::None, reply, fields));
}

// A content the simulated unit takes for each write; reads carry none.
const QMap<QString, QPair<QString, QString>> kSampleContent = {
    {"0x01F", {"--", "20150130090507"}}, {"0x10F", {"--", "2"}},    {"0x11F", {"--", "Aisle 4"}},
    {"0x12F", {"--", "Rack A"}},         {"0x16F", {"--", "0450"}}, {"0x17F", {"--", "Inlet"}},
    {"0x18F", {"--", "11"}},             {"0x19F", {"03", "1"}},
};

// Every row is answered by the simulated unit with a reply that the link
// accepts for that row and for no other row.
TEST(DeviceCommands, EveryRowIsAnsweredAndAcceptedForItselfOnly)
{
    QSet<quint8> answered;
    for (const DeviceCommand &row : deviceCommands()) {
        SCOPED_TRACE(row.cmdId);
        // A row without a sample is a read and falls back to "--" and "-".
        const QPair<QString, QString> sample =
            kSampleContent.value(QString::fromLatin1(row.cmdId), {QStringLiteral("--"), QStringLiteral("-")});
        const QByteArray wire = toFrameWireBytes(
            toBuildCmd(QString::fromLatin1(row.cmdId), QStringLiteral("03"), sample.first, sample.second,
                       QStringLiteral("0000")));
        ASSERT_EQ(quint8(wire.at(5)), row.code);
        test::SimulatedFanUnit unit;
        // Six bytes precede the body and three follow it, hence the 9: a 10-byte frame leaves one
        // body byte.
        const QByteArray body = wire.mid(6, wire.size() - 9);
        EXPECT_EQ(test::SimulatedFanUnit::bodyLength(row.code), body.size());
        const QByteArray acknowledge = unit.answer(row.code, body, "03");
        // Stops the test on a wrong length, before byte 2 is read from a reply that may be too
        // short.
        ASSERT_EQ(acknowledge.size(), row.acknowledgeLength);
        EXPECT_EQ(quint8(acknowledge.at(2)), 0x06);
        // The same acknowledge is judged with each row in turn as the command in flight. With 14
        // rows that makes 196 pairs, of which the 14 with matching rows are accepted.
        for (const DeviceCommand &inFlight : deviceCommands())
            EXPECT_EQ(judgeReply(acknowledge, true, QStringLiteral("03"), &inFlight, 1),
                      &inFlight == &row ? ReplyVerdict::Accept : ReplyVerdict::Discard)
                << "in flight " << inFlight.cmdId;
        // The next answer becomes a refusal although the body is unchanged and was accepted a
        // moment ago. Its length has its own column in the table.
        unit.refusalsToGive = 1;
        const QByteArray refusal = unit.answer(row.code, body, "03");
        ASSERT_EQ(refusal.size(), row.refusalLength);
        EXPECT_EQ(judgeReply(refusal, true, QStringLiteral("03"), &row, 3), ReplyVerdict::Accept);
        answered.insert(row.code);
    }
    // The set drops duplicates, so this also fails if two rows share a code byte.
    EXPECT_EQ(answered.size(), qsizetype(deviceCommands().size()));
}

} // namespace
} // namespace kwx
