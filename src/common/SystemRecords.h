#pragma once

#include "common/RecordArray.h"

#include <QString>

#include <span>

namespace kwx {

// The daily-backup setting, the one row "SystemIndex" of tb_BackupSetting.
// Path is a folder ending with the separator, held in memory as it is used;
// the table writes each backslash as "#SL".
struct T_BackupSetting {
    QString Idx;
    QString DataControl;    // "1" daily backup on
    QString SystemControl;  // stored, no action attached
    QString Path;
    QString LastDateModified;
};

// The Value of the tb_SystemSetup rows of these keys.
struct T_SystemSetup {
    QString AutoRefresh;
    QString AutoScan;
    QString TempUnit;       // "0" Celsius, "1" Fahrenheit
};

// The in-memory copy of Config.ini; a key missing from the file reads "#NULL".
struct T_SystemConfig {
    QString Setup;          // "0" runs the setup wizard
    QString WebBrowserPath;
    QString ApachePath;
    QString ApachePort;
    QString WebPath;
    QString PHPPath;
    QString PostgreSQLPath;
};

extern T_BackupSetting g_BackupSetting;
extern T_BackupSetting g_BackupSettingRollback;
extern T_SystemSetup g_SystemSetup;
extern T_SystemConfig g_SystemConfig;

// Group links holding one of the 3 connection slots.
extern qint32 g_QueueCount;
// Set when the database or the mail component cannot open its connection.
extern bool g_DBConnFailed;
// Set when the closing timer begins the final shutdown step.
extern bool g_isClosing;
// DateText of the day of the last daily-backup check.
extern QString g_LastBackupDate;

std::span<const RecordColumn<T_BackupSetting>> backupSettingColumns();

} // namespace kwx
