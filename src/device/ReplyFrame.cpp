#include "device/ReplyFrame.h"

namespace kwx {

int acknowledgeLength(quint8 code)
{
    switch (code) {
    case 0x12:
        return 15;
    case 0x0A:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x09:
    case 0x10:
    case 0x11:
        return 12;
    case 0x2A:
        return 20;
    case 0x24:
    case 0x28:
    case 0x29:
        return 26;
    case 0x22:
        return 32;
    case 0x25:
        return 69;
    default:
        return 0;
    }
}

ReplyVerdict judgeReply(const QByteArray &waiting, bool inFlight, const QString &deviceLevel, int sendCount)
{
    if (!inFlight)
        return ReplyVerdict::Discard;
    const qsizetype total = waiting.size();
    if (total <= 10)
        return ReplyVerdict::Wait;
    const auto byte = [&waiting](qsizetype i) { return static_cast<quint8>(waiting.at(i)); };
    if (byte(0) != 0x46 || byte(1) != 0x41 || QString::fromLatin1(waiting.mid(3, 2)) != deviceLevel)
        return ReplyVerdict::Discard;
    if (byte(total - 3) != 0x03 || byte(total - 2) != 0x0D || byte(total - 1) != 0x0A)
        return total <= 128 ? ReplyVerdict::Wait : ReplyVerdict::Discard;
    const quint8 code = byte(5);
    switch (byte(2)) {
    case 0x06:
        return total == acknowledgeLength(code) ? ReplyVerdict::Accept : ReplyVerdict::Discard;
    case 0x15:
        if (sendCount >= 3 && total == (code == 0x12 ? 15 : 12))
            return ReplyVerdict::Accept;
        return ReplyVerdict::Discard;
    default:
        return ReplyVerdict::Discard;
    }
}

} // namespace kwx
