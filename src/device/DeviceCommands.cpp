#include "device/DeviceCommands.h"

#include "common/HexNotation.h"
#include "common/KwxError.h"

#include <QByteArray>

namespace kwx {

namespace {

// Reply layouts: "FA", acknowledge byte, level digits, code byte, one
// further byte, the payload fields, the trailer 03 0D 0A.
constexpr int kStatusWidths[] = {2, 1, 2, 1, 1, 14, 2, 4, 3, 4, 3, 1, 1, 1, 1, 1, 3, 10, 3, 8, 3};
constexpr int kModelWidths[] = {2, 1, 2, 1, 1, 22, 3};
constexpr int kTextWidths[] = {2, 1, 2, 1, 1, 16, 3};
constexpr int kFanUnitWidths[] = {2, 1, 2, 1, 1, 5, 1, 1, 1, 1, 1, 3};

using B = CommandBody;
using L = ReplyLayout;

// In table order: the frame builder takes the first equal CmdID.
constexpr DeviceCommand kCommands[] = {
    // cmdId   code  body                 guard  ack  refusal  layout               widths
    {"0x01F", 0x0A, B::Content,            0,    12,  12,      L::None,             {}},  // set the unit clock
    {"0x10F", 0x03, B::Content,            4000, 12,  12,      L::None,             {}},  // airflow (CFM) level
    {"0x11F", 0x04, B::Padded16,           0,    12,  12,      L::None,             {}},  // unit location
    {"0x12F", 0x05, B::Padded16,           0,    12,  12,      L::None,             {}},  // unit name
    {"0x16F", 0x09, B::ContentThen100,     0,    12,  12,      L::None,             {}},  // sensor alarm threshold
    {"0x17F", 0x10, B::Padded16,           0,    12,  12,      L::None,             {}},  // sensor location
    {"0x18F", 0x11, B::Content,            0,    12,  12,      L::None,             {}},  // sensor settings
    {"0x19F", 0x12, B::SubLevelContent003, 4000, 15,  15,      L::None,             {}},  // one fan on or off
    {"0x22F", 0x22, B::None,               0,    32,  12,      L::Model,            kModelWidths},
    {"0x24F", 0x24, B::None,               0,    26,  12,      L::Name,             kTextWidths},
    {"0x25F", 0x25, B::None,               0,    69,  12,      L::Status,           kStatusWidths},
    {"0x28F", 0x28, B::None,               0,    26,  12,      L::Location,         kTextWidths},
    {"0x29F", 0x29, B::None,               0,    26,  12,      L::SensorLocation,   kTextWidths},
    {"0x31F", 0x2A, B::None,               0,    20,  12,      L::FanUnit,          kFanUnitWidths},
};

constexpr bool sameText(const char *a, const char *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// What the acceptance and the splitters rely on, checked when building.
constexpr bool tableIsConsistent()
{
    int layoutsSeen = 0;
    for (const DeviceCommand &row : kCommands) {
        // The smallest frame the acceptance looks at has 11 bytes.
        if (row.acknowledgeLength <= 10 || row.refusalLength <= 10)
            return false;
        if (row.layout == L::None) {
            if (!row.widths.empty())
                return false;
        } else {
            int sum = 0;
            for (int width : row.widths)
                sum += width;
            if (sum != row.acknowledgeLength)
                return false;
            if (layoutsSeen & (1 << int(row.layout)))
                return false;
            layoutsSeen |= 1 << int(row.layout);
        }
        for (const DeviceCommand &other : kCommands) {
            if (&other == &row)
                continue;
            if (other.code == row.code || sameText(other.cmdId, row.cmdId))
                return false;
        }
    }
    return layoutsSeen == (1 << kReplyLayouts) - 1;
}
static_assert(tableIsConsistent(), "command table: unique ids and codes, one row per layout, widths sum to the reply");

} // namespace

QString DeviceCommand::codeToken() const { return toConvertByte2CmdStr(QByteArray(1, char(code))); }

std::span<const DeviceCommand> deviceCommands() { return kCommands; }

const DeviceCommand *findDeviceCommand(const QString &cmdId)
{
    for (const DeviceCommand &row : kCommands)
        if (cmdId == QLatin1String(row.cmdId))
            return &row;
    return nullptr;
}

const DeviceCommand *findDeviceCommandByCode(quint8 code)
{
    for (const DeviceCommand &row : kCommands)
        if (row.code == code)
            return &row;
    return nullptr;
}

const DeviceCommand *findDeviceCommandOfReply(const QString &reply)
{
    const QString token = reply.mid(20, 4);
    for (const DeviceCommand &row : kCommands)
        if (token == row.codeToken())
            return &row;
    return nullptr;
}

const DeviceCommand &deviceCommandOfLayout(ReplyLayout layout)
{
    for (const DeviceCommand &row : kCommands)
        if (row.layout == layout && layout != ReplyLayout::None)
            return row;
    raiseError(kErrorSubscriptOutOfRange);
}

} // namespace kwx
