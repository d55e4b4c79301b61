#pragma once

#include "requests/RequestContext.h"

#include <QString>
#include <QStringList>

namespace kwx {

// Monthly CSV reports built from the daily backup tree below
// g_BackupSetting.Path + "KWX_Backup/" and written into the web interface's
// folder, g_SystemConfig.WebPath + "KWX-02/Temp/YYYYMMDD/" (the day the
// report is made). The request's Output is given the report's path relative
// to the web interface folder, "Temp/YYYYMMDD/<name>", and only once the
// whole file is in place.
//
// Parameters P1 .. P5: group, unit, fan, year, month. Group, unit, fan and
// month are one or two decimal digits, the year four; they are used as sent
// (a "1" meets no backup folder, which the backup names "01"). A parameter
// the report does not use (the fan of "REP01", the unit and fan of "REP03")
// is not read. A parameter of any other form is refused before any path is
// built.
//
// The report runs from day 31 down to day 1 of the month, each day's rows in
// the order of its backup file (newest first), under one header row; every
// line ends with CR LF and every cell is `="text"`. A day without a backup
// file, or with an empty one, adds nothing. The file is written under a
// temporary name in the report's folder and renamed over the report's name;
// the levels KWX-02, Temp and the date folder must be real folders (never
// links), and the report's name may hold only a regular file, which the new
// one replaces. A failure (a folder that cannot be made, a write, a backup
// line that is not of the backup's form) leaves no report file and no
// Output, and raises to the dispatcher, which logs it.
//
// The export yields to pending events after the header row, after each
// day's read and after each day's append.

// "REP01": the fan unit log of one unit.
void toReportFanUnitLog(RequestContext &context, const QStringList &parameters);
// "REP02": the fan log of one fan.
void toReportFanLog(RequestContext &context, const QStringList &parameters);
// "REP03": the device events of one group.
void toReportDeviceEventLog(RequestContext &context, const QStringList &parameters);

// The exports; each answers the Output text of the report it wrote.
QString toGENFanUnitLogCSVFile(RequestContext &context, const QString &M_Year, const QString &M_Month,
                               const QString &M_GroupLevel, const QString &M_FanUnitLevel);
QString toGENFanLogCSVFile(RequestContext &context, const QString &M_Year, const QString &M_Month,
                           const QString &M_GroupLevel, const QString &M_FanUnitLevel, const QString &M_FanLevel);
QString toGENDeviceEventLogCSVFile(RequestContext &context, const QString &M_Year, const QString &M_Month,
                                   const QString &M_GroupLevel);

} // namespace kwx
