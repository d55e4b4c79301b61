#pragma once

#include "common/SystemLimits.h"
#include "common/RecordArray.h"

#include <QString>

#include <span>

namespace kwx {

// Identity of the IP dongle of one group (tb_IPDongle), as its link reports
// it. Index of g_IPDongle is GroupLevel - 1.
struct T_IPDongle {
    QString GroupID;
    QString GroupLevel;
    QString Name;
    QString Pw;
    QString Location;
    QString DHCP;
    QString IPAddress;
    QString Subnet;
    QString Gateway;
    QString Port;
    QString SerialNumber;
    QString MACAddress;
    QString Firmware;
    QString LastDateModified;
};

extern RecordArray<T_IPDongle, kGroupCount> g_IPDongle;
extern T_IPDongle g_IPDongleRollback;

// All fourteen fields "-". Raises KwxError 9 for g outside 0 .. 29.
void toResetIPDongle(int g);

std::span<const RecordColumn<T_IPDongle>> ipDongleColumns();

} // namespace kwx
