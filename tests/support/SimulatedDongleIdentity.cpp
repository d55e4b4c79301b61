/*
 * Builds the three fixed-size answer datagrams from NUL-filled buffers, writing each field at its
 * offset, so whatever is not set stays zero.
 */
#include "support/SimulatedDongleIdentity.h"

namespace kwx::test {
namespace {

constexpr int kPartSizes[3] = {1008, 982, 845};

void putBytes(QByteArray &target, int offset, const QByteArray &bytes, int width)
{
    // Exactly `width` bytes replace `width` bytes, so the datagram keeps its size and later
    // offsets stay right.
    target.replace(offset, width, bytes.left(width).leftJustified(width, '\0'));
}

void putAddress(QByteArray &target, int offset, quint32 address)
{
    // Most significant byte first: 0xFFFFFF00 goes out as FF FF FF 00.
    for (int i = 0; i < 4; ++i)
        target[offset + i] = char(address >> (24 - 8 * i));
}

} // namespace

QByteArray SimulatedDongleIdentity::searchDatagram()
{
    return QByteArray("Larkspur Devices Corp.", 22) + '\0';
}

QList<QByteArray> SimulatedDongleIdentity::answerParts(quint32 ownAddress) const
{
    QList<QByteArray> parts;
    for (int part = 0; part < 3; ++part) {
        QByteArray bytes(kPartSizes[part], '\0');
        bytes[0] = 0x50;
        putBytes(bytes, 1, identifier, 6);
        bytes[7] = char(part);
        parts.append(bytes);
    }
    QByteArray &first = parts[0];
    first[9] = char(dhcp ? 1 : 0);
    putBytes(first, 10, name, 16);
    putBytes(first, 42, password, 16);
    putAddress(first, 58, ipAddress ? ipAddress : ownAddress);
    putAddress(first, 62, subnet);
    putAddress(first, 66, gateway);
    putBytes(first, 70, macAddress, 6);
    putBytes(first, 78, location, 48);
    putBytes(first, 158, serialNumber, 16);
    // Unlike the addresses, the port goes low byte first: 4000 (0x0FA0) becomes A0 0F.
    first[174] = char(port & 0xFF);
    first[175] = char(port >> 8);
    putBytes(parts[2], 8, firmwareFirst, 8);
    putBytes(parts[2], 16, firmwareSecond, 16);
    return parts;
}

} // namespace kwx::test
