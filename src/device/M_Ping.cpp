/*
 * Turns a mode number into either a ping or a MAC lookup on a C_Net object that lives only for the
 * one call.
 */
#include "device/M_Ping.h"

#include "device/C_Net.h"

namespace kwx {

QString toPingIP(qint16 mode, const QString &address, qint32 timeout, const QString &payload)
{
    C_Net net;
    net.SetPING_TIMEOUT(timeout > 0 ? timeout : 500);
    net.SetPING_TEXT(payload.isEmpty() ? QStringLiteral("ICMP Ping Test") : payload);
    switch (mode) {
    case 1: return QString::number(net.NetPing(address));
    case 0: return net.GetMACbyIP(address);
    default: return QString();
    }
}

} // namespace kwx
