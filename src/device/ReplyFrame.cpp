/*
 * Judges waiting bytes by head, trailer, code byte and length, without keeping state or touching
 * the socket; the caller does the reading or dropping.
 */
#include "device/ReplyFrame.h"

namespace kwx {

namespace {

constexpr int kTransmissions = 3;     // a refusal counts only at the last one
constexpr qsizetype kLongestWait = 128;

} // namespace

int acknowledgeLength(quint8 code)
{
    const DeviceCommand *command = findDeviceCommandByCode(code);
    return command ? command->acknowledgeLength : 0;
}

ReplyVerdict judgeReply(const QByteArray &waiting, bool inFlight, const QString &deviceLevel,
                        const DeviceCommand *command, int sendCount)
{
    if (!inFlight)
        return ReplyVerdict::Discard;
    const qsizetype total = waiting.size();
    // From 11 bytes on, every index used below exists: the head needs 0 to 5, and the trailer of
    // the shortest frame sits at 8, 9 and 10.
    if (total <= 10)
        return ReplyVerdict::Wait;
    const auto byte = [&waiting](qsizetype i) { return static_cast<quint8>(waiting.at(i)); };
    if (byte(0) != 0x46 || byte(1) != 0x41 || QString::fromLatin1(waiting.mid(3, 2)) != deviceLevel)
        return ReplyVerdict::Discard;
    if (byte(total - 3) != 0x03 || byte(total - 2) != 0x0D || byte(total - 1) != 0x0A)
        return total <= kLongestWait ? ReplyVerdict::Wait : ReplyVerdict::Discard;
    if (!command || byte(5) != command->code)
        return ReplyVerdict::Discard;
    switch (byte(2)) {
    case 0x06:
        return total == command->acknowledgeLength ? ReplyVerdict::Accept : ReplyVerdict::Discard;
    case 0x15:
        // An earlier refusal is dropped, so the reply wait runs out and the command is transmitted
        // again.
        if (sendCount >= kTransmissions && total == command->refusalLength)
            return ReplyVerdict::Accept;
        return ReplyVerdict::Discard;
    default:
        return ReplyVerdict::Discard;
    }
}

} // namespace kwx
