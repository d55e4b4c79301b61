#pragma once

#include "common/SystemLimits.h"
#include "common/RecordArray.h"

#include <QString>

#include <span>

namespace kwx {

// One master IP group (tb_IPDGroup). Every field is text; "-" is empty.
// Index of g_IPDGroup is GroupLevel - 1.
struct T_IPDGroup {
    QString GroupID;
    QString GroupLevel;
    QString CmdPwControl;
    QString CmdPw;
    QString Enable;
    QString IPAddress;
    QString DevicePw;
    QString ConnStatus;   // "#" while a connection is being started (memory only)
    QString SearchStatus;
    QString PwStatus;
    QString FanStatus;
    QString TStatus;
    QString MaintenanceStatus;
    QString LastDateModified;
    QString LastMailTime; // run time: DateTimeText of the last alarm mail
};

extern RecordArray<T_IPDGroup, kGroupCount> g_IPDGroup;
extern T_IPDGroup g_IPDGroupRollback;

// The fourteen column fields "-", LastMailTime now minus one day.
// Raises KwxError 9 for g outside 0 .. 29 before touching anything.
void toResetIPDGroup(int g);

// The columns of tb_IPDGroup in table order.
std::span<const RecordColumn<T_IPDGroup>> ipdGroupColumns();

} // namespace kwx
