/*
 * Checks one new value for the web pages or the daily backup and stores it in the database and in
 * memory. The three web-page requests share one function, driven by a constant entry per setting:
 * it tests the value, compares it with the stored one, writes the row and only then updates
 * memory. The backup requests go through a SettingsChange on the single backup record and its
 * rollback copy. Both paths write the system event last, so a save that did not succeed leaves no
 * event.
 */
#include "requests/GeneralRequests.h"

#include "common/SystemRecords.h"
#include "common/TextHelpers.h"
#include "common/Validators.h"
#include "database/U_Database.h"
#include "requests/SettingsChange.h"

namespace kwx {

namespace {

// Digits only: a sign would pass the whole-number tests and reach the web
// pages as typed.
bool isDecimal(const QString &text)
{
    for (const QChar character : text) {
        // Compared with the ASCII range because QChar::isDigit would also accept the digits of
        // other scripts.
        if (character < QLatin1Char('0') || character > QLatin1Char('9'))
            return false;
    }
    // Empty text passes the loop without a test, so it is refused here.
    return !text.isEmpty();
}

bool isRefreshText(const QString &text) { return isDecimal(text) && isRefreshRate(text); }
bool isScanText(const QString &text) { return isDecimal(text) && isScanRate(text); }

// One value of the web pages: its field, its test, its statement and its
// event (the temperature unit's event names the unit).
struct GeneralSetting {
    // The member pointers here and in write let changeGeneralSetting serve every setting without a
    // branch per field.
    QString T_SystemSetup::*field;
    bool (*accepts)(const QString &);
    const char *refusal;
    bool (U_Database::*write)(const QString &);
    const char *event;
    bool eventNamesValue;
};

constexpr GeneralSetting kRefresh{&T_SystemSetup::AutoRefresh, isRefreshText,
                                  "refresh rate is not a whole number 10 to 60", &U_Database::toSETSystemRefresh,
                                  "eSx0401", false};
constexpr GeneralSetting kScan{&T_SystemSetup::AutoScan, isScanText, "scan rate is not a whole number 5 to 60",
                               &U_Database::toSETSystemScan, "eSx0402", false};
constexpr GeneralSetting kTempUnit{&T_SystemSetup::TempUnit, isTempUnit, "temperature unit is not \"0\" or \"1\"",
                                   &U_Database::toSETSystemTempUnit, "eSx0403", true};

// These values have no rollback copy: memory takes the value only after
// its statement changed the row.
void changeGeneralSetting(RequestContext &context, const QString &value, const GeneralSetting &setting)
{
    requireParameter(setting.accepts(value), setting.refusal);
    QString &stored = g_SystemSetup.*setting.field;
    // The comparison is of texts, not of numbers, and comes after the test, so a malformed value
    // is refused rather than ignored.
    if (value == stored)
        return;
    if (!(context.database().*setting.write)(value))
        return;
    stored = value;
    // The event of a temperature unit change to "1" carries "1"; the events of the two rates carry
    // an empty text.
    writeSystemEvent(context, QLatin1String(setting.event), 0, setting.eventNamesValue ? value : QString());
}

void changeBackupSetting(RequestContext &context, QString T_BackupSetting::*field, const QString &value,
                         const char *event)
{
    SettingsChange<T_BackupSetting> change(g_BackupSetting, g_BackupSettingRollback, backupSettingColumns());
    change.set(field, value);
    // SaveRule::Always lets the save go out even without a difference, so enabling the backup
    // twice writes the event twice.
    if (!change.save(SaveRule::Always,
                     [&](const ChangeList &changes) { return context.database().toSETBackupSetting(changes); }))
        return;
    writeSystemEvent(context, QLatin1String(event));
}

} // namespace

void toChangeRefreshRate(RequestContext &context, const QStringList &parameters)
{
    changeGeneralSetting(context, parameters[0], kRefresh);
}

void toChangeScanRate(RequestContext &context, const QStringList &parameters)
{
    changeGeneralSetting(context, parameters[0], kScan);
}

void toChangeTempUnit(RequestContext &context, const QStringList &parameters)
{
    changeGeneralSetting(context, parameters[0], kTempUnit);
}

void toDisableDailyBackup(RequestContext &context, const QStringList &parameters)
{
    // The parameter itself is what gets stored, so this test keeps a disable request from
    // switching the backup on with "1".
    requireParameter(parameters[0] == QLatin1String("0"), "backup switch of a disable is not \"0\"");
    changeBackupSetting(context, &T_BackupSetting::DataControl, parameters[0], "eSx0501");
}

void toEnableDailyBackup(RequestContext &context, const QStringList &parameters)
{
    requireParameter(parameters[0] == QLatin1String("1"), "backup switch of an enable is not \"1\"");
    changeBackupSetting(context, &T_BackupSetting::DataControl, parameters[0], "eSx0502");
}

void toChangeBackupPath(RequestContext &context, const QStringList &parameters)
{
    requireParameter(isBackupPath(parameters[0]), "backup path is not a ready absolute folder ending with \"/\"");
    // The test sees the text as sent while the trimmed text is stored, so isBackupPath and
    // trimBlanks must agree about blanks at the ends.
    changeBackupSetting(context, &T_BackupSetting::Path, trimBlanks(parameters[0]), "eSx0503");
}

} // namespace kwx
