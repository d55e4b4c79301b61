#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace kwx::test {

// What a simulated dongle reports in its answer to the identity search, and
// the three datagrams of that answer. Texts are bytes, cut to their field
// and padded with NUL bytes.
struct SimulatedDongleIdentity {
    QByteArray identifier = QByteArray("\x00\x1A\x2B\x3C\x4D\x5E", 6);  // 6 bytes
    QByteArray name = "IPDONGLE";             // 16
    QByteArray password = "1234";             // 16, in the clear: the link digests it
    QByteArray location = "SERVER ROOM";      // 48, the link keeps 16
    QByteArray serialNumber = "SN0000000001"; // 16
    QByteArray macAddress = QByteArray("\x00\x1A\x2B\x3C\x4D\x5E", 6);
    QByteArray firmwareFirst = "V1.2";        // 8
    QByteArray firmwareSecond = "B03";        // 16
    bool dhcp = false;
    quint32 ipAddress = 0;                    // 0: the address the dongle serves on
    quint32 subnet = 0xFFFFFF00;
    quint32 gateway = 0;
    quint16 port = 4000;

    // The 23-byte search datagram a dongle answers.
    static QByteArray searchDatagram();
    // Parts 0, 1 and 2 of the answer (1008, 982 and 845 bytes) of a dongle
    // serving on `ownAddress` (host byte order).
    QList<QByteArray> answerParts(quint32 ownAddress) const;
};

} // namespace kwx::test
