/*
 * Keeps the dongle records in memory and lets one table of names and member pointers serve both
 * the reset and callers that walk the columns.
 */
#include "common/IPDongleRecords.h"

namespace kwx {

RecordArray<T_IPDongle, kGroupCount> g_IPDongle;
T_IPDongle g_IPDongleRollback;

namespace {
// A field left out of this table would keep its old value through toResetIPDongle.
constexpr RecordColumn<T_IPDongle> kColumns[] = {
    {"GroupID", &T_IPDongle::GroupID},
    {"GroupLevel", &T_IPDongle::GroupLevel},
    {"Name", &T_IPDongle::Name},
    {"Pw", &T_IPDongle::Pw},
    {"Location", &T_IPDongle::Location},
    {"DHCP", &T_IPDongle::DHCP},
    {"IPAddress", &T_IPDongle::IPAddress},
    {"Subnet", &T_IPDongle::Subnet},
    {"Gateway", &T_IPDongle::Gateway},
    {"Port", &T_IPDongle::Port},
    {"SerialNumber", &T_IPDongle::SerialNumber},
    {"MACAddress", &T_IPDongle::MACAddress},
    {"Firmware", &T_IPDongle::Firmware},
    {"LastDateModified", &T_IPDongle::LastDateModified},
};
} // namespace

void toResetIPDongle(int g)
{
    T_IPDongle &dongle = g_IPDongle(g);
    const QString empty = QStringLiteral("-");
    for (const auto &column : kColumns)
        dongle.*column.field = empty;
}

std::span<const RecordColumn<T_IPDongle>> ipDongleColumns()
{
    // The span refers to a static array, so it stays valid after the return.
    return kColumns;
}

} // namespace kwx
