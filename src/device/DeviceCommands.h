#pragma once

#include <QString>
#include <QtGlobal>

#include <span>

namespace kwx {

// The fan-unit commands, one row each. Everything that depends on which
// command a frame or a reply belongs to reads this table: the frame builder
// (toBuildCmd), the reply acceptance of the group link (judgeReply), the
// reply layouts and their splitters (M_FAN_Cmd.h), and the reply handling of
// the service core, which keys on the code byte of an accepted reply.
// A new command is one more row (and, when its body is of a new kind, one
// more CommandBody case in the frame builder).

// What follows the code byte in a command frame.
enum class CommandBody {
    None,               // nothing
    Content,            // Content as it stands
    Padded16,           // Content padded with blanks and cut to 16 characters
    ContentThen100,     // Content, then the characters "100"
    SubLevelContent003  // SubLevel, Content, then the characters "003"
};

// The layout by which an acknowledge is cut into fields. Its value is the
// reply kind's slot in the unit's received-data array (the order in which
// the service core records which reply kinds have arrived).
enum class ReplyLayout { None = -1, Status = 0, Model = 1, Name = 2, Location = 3, SensorLocation = 4, FanUnit = 5 };

inline constexpr int kReplyLayouts = 6;

struct DeviceCommand {
    const char *cmdId;       // as in a command entry: "0x25F"
    quint8 code;             // byte 5 of the command frame and of every reply to it
    CommandBody body;
    int fixedGuardMs;        // a guard every frame of the command carries (4000); 0: the caller's
    int acknowledgeLength;   // bytes of an acknowledge (0x06) that answers it
    int refusalLength;       // bytes of a refusal (0x15) that answers it
    ReplyLayout layout;      // None for the writes: their acknowledge carries no field of use
    std::span<const int> widths;  // the layout's field widths in bytes; they sum to acknowledgeLength

    // The code byte as a token of the hex notation: "<25>".
    QString codeToken() const;
    // The index of the reply kind in the unit's received-data array; -1 for
    // a command whose replies carry no layout.
    int receivedSlot() const { return int(layout); }
};

// Every command, in table order.
std::span<const DeviceCommand> deviceCommands();

// The row of a command id, compared exactly ("0x25f" is no command);
// nullptr for an id that is not in the table.
const DeviceCommand *findDeviceCommand(const QString &cmdId);

// The row whose code byte is `code`; nullptr for a code no command uses.
const DeviceCommand *findDeviceCommandByCode(quint8 code);

// The row of the command that a reply in hex notation answers, read from
// its code token (byte 5, characters 21 to 24); nullptr when the reply is
// too short or its code is no command's.
const DeviceCommand *findDeviceCommandOfReply(const QString &reply);

// The row of the command whose replies are cut by `layout` (not None).
const DeviceCommand &deviceCommandOfLayout(ReplyLayout layout);

} // namespace kwx
