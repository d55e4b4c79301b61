#pragma once

#include "requests/RequestContext.h"

#include <QStringList>

namespace kwx {

// Settings of the web pages (the tb_SystemSetup values) and the daily backup
// setting (the one tb_BackupSetting row); P1 is the new value. Each writes
// its system event after a write that succeeded.

// "GEN01" .. "GEN03": refresh rate 10 .. 60 s, scan rate 5 .. 60 s,
// temperature unit "0" Celsius or "1" Fahrenheit. A value equal to the
// stored one writes nothing and no event.
void toChangeRefreshRate(RequestContext &context, const QStringList &parameters);
void toChangeScanRate(RequestContext &context, const QStringList &parameters);
void toChangeTempUnit(RequestContext &context, const QStringList &parameters);

// "BAC01" (P1 "0"), "BAC02" (P1 "1"): daily backup off and on. "BAC03": the
// backup folder, stored as tested (blanks at both ends removed). The setting
// is saved, and its event written, also when nothing differs; the next
// daily backup uses it.
void toDisableDailyBackup(RequestContext &context, const QStringList &parameters);
void toEnableDailyBackup(RequestContext &context, const QStringList &parameters);
void toChangeBackupPath(RequestContext &context, const QStringList &parameters);

} // namespace kwx
