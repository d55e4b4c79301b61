/*
 * Builds the answer as zero-filled datagrams of 1008, 982 and 845 bytes, each headed by 0x50, the
 * six identifier bytes and the part number, with the fields laid over fixed offsets. Each call
 * builds its datagram anew from the current members, so a test changes a field first and then asks
 * for the part.
 */
#pragma once

// The three datagrams with which a dongle answers a search.

#include <QByteArray>
#include <QString>

namespace kwx::test {

struct DongleAnswer {
    QByteArray identifier = QByteArray::fromHex("0011223344AA");
    QByteArray name = "KWX-Dongle";
    QByteArray password = "secret";
    QByteArray location = "Rack room 2";
    quint8 dhcp = 1;
    QByteArray ip = QByteArray::fromHex("C0A8010A");
    QByteArray subnet = QByteArray::fromHex("FFFFFF00");
    QByteArray gateway = QByteArray::fromHex("C0A80101");
    QByteArray mac = QByteArray::fromHex("001A2B3C4D5E");
    QByteArray serial = "SN-0042";
    QByteArray port = QByteArray::fromHex("A00F");  // 4000, low byte first
    QByteArray firmwareHigh = "V1.2";
    QByteArray firmwareLow = "B03";

    static void put(QByteArray &datagram, int offset, const QByteArray &bytes, int width)
    {
        // Cutting and zero-padding to exactly width bytes keeps the datagram size and the later
        // offsets unchanged. A 20-byte password in its 16-byte field loses the last four bytes.
        datagram.replace(offset, width, bytes.left(width).leftJustified(width, '\0'));
    }
    QByteArray head(quint8 part, int size) const
    {
        QByteArray datagram(size, '\0');
        datagram[0] = char(0x50);
        put(datagram, 1, identifier, 6);
        datagram[7] = char(part);
        return datagram;
    }
    QByteArray part0() const
    {
        QByteArray datagram = head(0, 1008);
        datagram[9] = char(dhcp);
        put(datagram, 10, name, 16);
        put(datagram, 42, password, 16);
        put(datagram, 58, ip, 4);
        put(datagram, 62, subnet, 4);
        put(datagram, 66, gateway, 4);
        put(datagram, 70, mac, 6);
        put(datagram, 78, location, 48);
        put(datagram, 158, serial, 16);
        put(datagram, 174, port, 2);
        return datagram;
    }
    QByteArray part1() const { return head(1, 982); }
    QByteArray part2() const
    {
        QByteArray datagram = head(2, 845);
        put(datagram, 8, firmwareHigh, 8);
        put(datagram, 16, firmwareLow, 16);
        return datagram;
    }
};

} // namespace kwx::test
