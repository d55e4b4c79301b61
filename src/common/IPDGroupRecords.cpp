/*
 * Holds the group records in memory and drives both the reset and the column list from one table
 * that pairs column names with member pointers.
 */
#include "common/IPDGroupRecords.h"

#include "common/RecordTimes.h"

namespace kwx {

RecordArray<T_IPDGroup, kGroupCount> g_IPDGroup;
T_IPDGroup g_IPDGroupRollback;

namespace {
const QString kEmpty = QStringLiteral("-");

// LastMailTime has no entry, so code walking the columns never meets it. A field added here is
// also reset to "-".
constexpr RecordColumn<T_IPDGroup> kColumns[] = {
    {"GroupID", &T_IPDGroup::GroupID},
    {"GroupLevel", &T_IPDGroup::GroupLevel},
    {"CmdPwControl", &T_IPDGroup::CmdPwControl},
    {"CmdPw", &T_IPDGroup::CmdPw},
    {"Enable", &T_IPDGroup::Enable},
    {"IPAddress", &T_IPDGroup::IPAddress},
    {"DevicePw", &T_IPDGroup::DevicePw},
    {"ConnStatus", &T_IPDGroup::ConnStatus},
    {"SearchStatus", &T_IPDGroup::SearchStatus},
    {"PwStatus", &T_IPDGroup::PwStatus},
    {"FanStatus", &T_IPDGroup::FanStatus},
    {"TStatus", &T_IPDGroup::TStatus},
    {"MaintenanceStatus", &T_IPDGroup::MaintenanceStatus},
    {"LastDateModified", &T_IPDGroup::LastDateModified},
};
} // namespace

void toResetIPDGroup(int g)
{
    T_IPDGroup &group = g_IPDGroup(g);
    for (const auto &column : kColumns)
        group.*column.field = kEmpty;
    // Set apart because the loop does not reach it and it takes a time instead of "-".
    group.LastMailTime = resetDayAgoText();
}

std::span<const RecordColumn<T_IPDGroup>> ipdGroupColumns()
{
    return kColumns;
}

} // namespace kwx
