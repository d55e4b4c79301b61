#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

namespace kwx {

class U_Database;
class YieldDepth;

// The daily CSV backup. g_LastBackupDate names the day being collected; the
// first tick on a later calendar date moves it to today and, when the backup
// setting's DataControl is "1", writes that day's tree below
// g_BackupSetting.Path + "KWX_Backup/":
//
//   MasterIPGroup_GG/FanUnitLog/Year_YYYY/Month_MM/Date_DD/Level_UU.csv
//   MasterIPGroup_GG/FanLog/Year_YYYY/Month_MM/Date_DD/Level_UU_Fan_FF.csv
//   MasterIPGroup_GG/DeviceEvent/Year_YYYY/Month_MM/Date_DD/DeviceEvent.csv
//
// for all 30 group slots, 16 unit slots and 9 fan slots (4830 files): the
// day's rows of the slot, newest first, cells `="value"` joined by ",",
// every line ending with CR LF; a slot without rows gets a 0-byte file.
//
// Each group table is read once (one statement per table and day) and split
// into its files in memory. A failed read writes none of that table's files
// and leaves whatever an earlier run left there; the extract logs it. Each
// file is written under a temporary name in its folder and renamed over the
// old one, so a reader never sees half a file. The run yields to pending
// events after every file; the busy flag of its work timer stays set.
class DailyBackup {
public:
    // `database` and `yields` must outlive the backup.
    DailyBackup(U_Database &database, YieldDepth &yields);

    // The tick. A g_LastBackupDate that is not a date text raises to the
    // caller (the work timer logs it).
    void tmr_Backup_Timer();

private:
    void writeDay(const QDate &day, const QString &root);
    // Writes one file in place; failures are logged, the run goes on.
    void writeFile(const QString &folder, const QString &fileName, const QStringList &lines);
    void yieldToEvents();

    U_Database &database_;
    YieldDepth &yields_;
};

} // namespace kwx
