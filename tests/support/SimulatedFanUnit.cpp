/*
 * Plays the unit's side of the command protocol: answer() takes one decoded command and builds the
 * whole reply frame from the public fields. Silence is decided first, then forced refusals, then
 * writes, which go through applyWrite and are acknowledged or refused, and last the reads, which
 * report the current fields. A write therefore shows up in the next matching read. Reply offsets
 * count from the first byte of the frame, and read data starts at byte 7.
 */
#include "support/SimulatedFanUnit.h"

#include "platform/Clock.h"

#include <QDateTime>

namespace kwx::test {
namespace {

constexpr char kAcknowledge = 0x06;
constexpr char kRefusal = 0x15;
constexpr char kFurtherByte = '0';
const QByteArray kTrailer("\x03\x0D\x0A", 3);

QByteArray fitted(const QByteArray &text, int width)
{
    return text.left(width).leftJustified(width, ' ');
}

bool allDigits(const QByteArray &bytes)
{
    // Signs and blanks count as non-digits, and an empty text fails too, so a missing number is
    // refused.
    for (char byte : bytes)
        if (byte < '0' || byte > '9')
            return false;
    return !bytes.isEmpty();
}

} // namespace

// The codes with a length above 0 are the writes; a new one must also be added to isWrite in
// answer() and to applyWrite.
int SimulatedFanUnit::bodyLength(quint8 code)
{
    switch (code) {
    case 0x0A: return 14;  // clock
    case 0x03: return 1;   // CFM level
    case 0x04:             // location
    case 0x05:             // name
    case 0x10: return 16;  // sensor location
    case 0x09: return 7;   // alarm threshold and "100"
    case 0x11: return 2;   // sensor settings
    case 0x12: return 6;   // fan position, on/off, "003"
    case 0x22: case 0x24: case 0x25: case 0x28: case 0x29: case 0x2A: return 0;
    default: return -1;
    }
}

QByteArray SimulatedFanUnit::answer(quint8 code, const QByteArray &body, const QByteArray &levelDigits)
{
    if (silent)
        return QByteArray();
    QByteArray head = QByteArrayLiteral("FA");
    head += kAcknowledge;
    head += levelDigits;
    head += char(code);

    // Writes answer 12 bytes, the fan switch 15; the data bytes mean nothing.
    const int writeData = code == 0x12 ? 6 : 3;
    const bool isWrite = code == 0x0A || code == 0x03 || code == 0x04 || code == 0x05 || code == 0x09
        || code == 0x10 || code == 0x11 || code == 0x12;

    // Decided before applyWrite, so a refused write leaves the state untouched. A negative count
    // is never lowered and refuses without end; a silent unit uses up no refusal.
    if (refusalsToGive != 0) {
        if (refusalsToGive > 0)
            --refusalsToGive;
        head[2] = kRefusal;
        return head + QByteArray(isWrite ? writeData : 3, '0') + kTrailer;
    }
    if (isWrite) {
        if (!applyWrite(code, body))
            head[2] = kRefusal;
        return head + QByteArray(writeData, '0') + kTrailer;
    }
    // Added for reads only, as byte 6 after "FA", the result byte, two level digits and the code;
    // write replies put their data there.
    head += kFurtherByte;
    switch (code) {
    case 0x22: return head + fitted(model, 22) + kTrailer;
    case 0x24: return head + fitted(name, 16) + kTrailer;
    case 0x28: return head + fitted(location, 16) + kTrailer;
    case 0x29: return head + fitted(sensorLocation, 16) + kTrailer;
    case 0x25: return head + statusData() + kTrailer;
    case 0x2A: return head + layoutData() + kTrailer;
    default: return QByteArray();
    }
}

// Returns false for a value out of range, leaving the fields as they were. Texts are stored uncut
// and fitted to their width when read. The body must have the length bodyLength gives, as some
// branches index it directly.
bool SimulatedFanUnit::applyWrite(quint8 code, const QByteArray &body)
{
    switch (code) {
    case 0x0A: {
        const QDateTime set = QDateTime::fromString(QString::fromLatin1(body), QStringLiteral("yyyyMMddHHmmss"));
        if (!allDigits(body) || !set.isValid())
            return false;
        // Kept as a difference, so the unit's clock runs on with the program clock: setting
        // 12:01:30 at 12:00:00 stores 90, which statusData adds back.
        clockOffsetSeconds = platform::clock().now().secsTo(set);
        return true;
    }
    case 0x03:
        if (body < "1" || body > "3")
            return false;
        cfmLevel = quint8(body[0] - '0');
        return true;
    case 0x04: location = body; return true;
    case 0x05: name = body; return true;
    case 0x10: sensorLocation = body; return true;
    case 0x09:
        if (!allDigits(body.left(4)))
            return false;
        alarmThreshold = body.left(4);
        return true;
    case 0x11:
        if (body.size() != 2 || (body[0] != '0' && body[0] != '1') || (body[1] != '0' && body[1] != '1'))
            return false;
        sensorOn = body[0] == '1';
        automaticCfm = body[1] == '1';
        return true;
    case 0x12: {
        if (!allDigits(body.left(2)) || (body[2] != '0' && body[2] != '1'))
            return false;
        const int position = body.left(2).toInt();
        // Only a position with a fitted fan can be switched; with mask 0x01FF that is 00 to 08.
        if (position >= kFanPositions || !(fanMask & (1u << position)))
            return false;
        // A fan switched on runs at the speed the command's last digit names.
        const int speed = body.back() >= '1' && body.back() <= '3' ? body.back() - '0' : 3;
        // Body "021003" runs the fan at position 2 at speed 3; "020003" stores 0, whatever the
        // last digit.
        fanSpeed[size_t(position)] = body[2] == '1' ? quint8(speed) : 0;
        return true;
    }
    default:
        return false;
    }
}

// Bytes 7 to 65 of the 69-byte status reply.
QByteArray SimulatedFanUnit::statusData() const
{
    QByteArray data(59, '\0');
    // Takes offsets as counted in the whole reply and subtracts the 7 bytes before the data; each
    // field must fit in the 59 bytes, or the reply would grow.
    auto put = [&data](int replyOffset, const QByteArray &bytes) { data.replace(replyOffset - 7, bytes.size(), bytes); };
    const QDateTime unitClock = platform::clock().now().addSecs(clockOffsetSeconds);
    put(7, unitClock.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1());
    put(23, sensorOn ? fitted(temperature, 4) : QByteArray("----"));
    put(30, fitted(alarmThreshold, 4));
    data[39 - 7] = char(automaticCfm ? 0x02 : 0x00);
    // With the sensor on, level 1 and no alarm this gives 0x10 + 0x04 = 0x14.
    data[40 - 7] = char((temperatureAlarm ? 0x80 : 0) | (sensorOn ? 0x10 : 0) | ((cfmLevel & 0x03) << 2));
    quint32 connection = 0;
    for (int position = 0; position < kFanPositions; ++position) {
        const quint16 bit = quint16(1u << position);
        // An empty position keeps its zero nibble and connection bit, even when the other masks
        // name it.
        if (!(fanMask & bit))
            continue;
        if (fanConnected & bit)
            connection |= bit;
        const quint8 nibble = quint8(((fanFailed & bit) ? 0x04 : 0x00) | (fanSpeed[size_t(position)] & 0x03));
        // Two fans share a byte, counted backwards from byte 54, the even position in the low
        // nibble. A failed fan at position 3 with speed 2 gives nibble 6 in the high half of byte
        // 53; the other half is kept.
        char &byte = data[54 - 7 - position / 2];
        byte = char(position % 2 ? (quint8(byte) & 0x0F) | (nibble << 4) : (quint8(byte) & 0xF0) | nibble);
    }
    data[42 - 7] = char(connection >> 16);
    data[43 - 7] = char(connection >> 8);
    data[44 - 7] = char(connection);
    put(58, fitted(manufacturingCode, 8));
    return data;
}

// Bytes 7 to 16 of the 20-byte layout reply: the text, then the fan mask in
// the low nibbles of bytes 14 (position 8), 15 (4-7) and 16 (0-3).
QByteArray SimulatedFanUnit::layoutData() const
{
    QByteArray data = fitted(layout, 5);
    data += '\0';
    data += '\0';
    // A full mask 0x01FF is sent as 01 0F 0F.
    data += char((fanMask >> 8) & 0x01);
    data += char((fanMask >> 4) & 0x0F);
    data += char(fanMask & 0x0F);
    return data;
}

} // namespace kwx::test
