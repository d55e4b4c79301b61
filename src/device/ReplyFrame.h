#pragma once

#include "device/DeviceCommands.h"

#include <QByteArray>
#include <QString>

namespace kwx {

// What the group link does with the bytes waiting on its TCP socket.
enum class ReplyVerdict {
    Wait,     // leave them waiting: the frame may not be complete yet
    Discard,  // read them and drop them; the command stays in flight
    Accept,   // read them: they are the reply of the command in flight
};

// The length in bytes of the acknowledge that answers code byte `code`
// (from the command table); 0 for a code byte no command uses.
int acknowledgeLength(quint8 code);

// Judges the bytes waiting on the socket against the command in flight:
// its row of the command table (nullptr for a command id not in the table),
// its unit level text ("03") and how often it has been transmitted.
// Nothing in flight discards everything; up to 10 bytes wait; a frame whose
// head or unit level does not fit is discarded; without the trailer
// 03 0D 0A it waits up to 128 bytes and is discarded beyond. A complete
// frame is accepted only when its code byte is the code of the command in
// flight: a late reply to an earlier command of the same unit never answers
// this one. Then an acknowledge (06) is accepted at the command's
// acknowledge length, a refusal (15) only at the third transmission and at
// the command's refusal length (15 bytes for the fan switch, 12 otherwise).
ReplyVerdict judgeReply(const QByteArray &waiting, bool inFlight, const QString &deviceLevel,
                        const DeviceCommand *command, int sendCount);

} // namespace kwx
