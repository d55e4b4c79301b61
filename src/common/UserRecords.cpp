/*
 * Defines the global web account records and pairs each column name with the member that holds it,
 * so that a row can be handled column by column.
 */
#include "common/UserRecords.h"

namespace kwx {

RecordArray<T_SystemUser, kSystemUserCount> g_SystemUser;
T_SystemUser g_SystemUserRollback;

namespace {
constexpr RecordColumn<T_SystemUser> kColumns[] = {
    {"SystemUserID", &T_SystemUser::SystemUserID},
    {"Enable", &T_SystemUser::Enable},
    {"UserID", &T_SystemUser::UserID},
    {"Password", &T_SystemUser::Password},
    {"SystemCreated", &T_SystemUser::SystemCreated},
    {"LastDateModified", &T_SystemUser::LastDateModified},
};
} // namespace

std::span<const RecordColumn<T_SystemUser>> systemUserColumns()
{
    // The span refers to a static array and stays valid for the whole run.
    return kColumns;
}

} // namespace kwx
