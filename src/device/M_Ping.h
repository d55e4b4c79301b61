#pragma once

#include <QString>
#include <QtGlobal>

namespace kwx {

// The reachability test run before a group is connected.
// Mode 1: one ICMP echo to `address`, answered as the decimal status text
// ("0" reachable, "-1" not an address, "11010" no reply within the time-out,
// another 110xx code for other failures). Mode 0: the address's MAC text.
// Any other mode: "". A time-out of 0 or less means 500 ms; an empty payload
// sends "ICMP Ping Test". Blocks the calling thread for at most the time-out.
QString toPingIP(qint16 mode, const QString &address, qint32 timeout, const QString &payload);

} // namespace kwx
