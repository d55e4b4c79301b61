/*
 * Defines the program-wide backup, setup and configuration values and the run-time state flags,
 * which start as zero, false or empty.
 */
#include "common/SystemRecords.h"

namespace kwx {

T_BackupSetting g_BackupSetting;
T_BackupSetting g_BackupSettingRollback;
T_SystemSetup g_SystemSetup;
T_SystemConfig g_SystemConfig;

qint32 g_QueueCount = 0;
bool g_DBConnFailed = false;
bool g_isClosing = false;
QString g_LastBackupDate;

namespace {
// Of the records here only the backup setting has a column table, which RecordChange needs to save
// it.
constexpr RecordColumn<T_BackupSetting> kColumns[] = {
    {"Idx", &T_BackupSetting::Idx},
    {"DataControl", &T_BackupSetting::DataControl},
    {"SystemControl", &T_BackupSetting::SystemControl},
    {"Path", &T_BackupSetting::Path},
    {"LastDateModified", &T_BackupSetting::LastDateModified},
};
} // namespace

std::span<const RecordColumn<T_BackupSetting>> backupSettingColumns()
{
    return kColumns;
}

} // namespace kwx
