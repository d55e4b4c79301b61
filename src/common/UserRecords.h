#pragma once

#include "common/RecordArray.h"

#include <QString>

#include <span>

namespace kwx {

// One of the five web accounts (tb_SystemUser). Index of g_SystemUser is
// SystemUserID as a number: 0 the built-in administrator, 1 .. 4 operators.
struct T_SystemUser {
    QString SystemUserID;
    QString Enable;
    QString UserID;
    QString Password;       // password digest, upper-case hex
    QString SystemCreated;  // "1" for the built-in administrator
    QString LastDateModified;
};

inline constexpr int kSystemUserCount = 5;

extern RecordArray<T_SystemUser, kSystemUserCount> g_SystemUser;
extern T_SystemUser g_SystemUserRollback;

std::span<const RecordColumn<T_SystemUser>> systemUserColumns();

} // namespace kwx
