#include "service/DailyBackup.h"

#include "common/DateTimeText.h"
#include "common/ErrorLog.h"
#include "common/FileControl.h"
#include "common/FilePath.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "common/Records.h"
#include "common/TextFile.h"
#include "context/YieldDepth.h"
#include "database/U_Database.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace kwx {

namespace {

QString twoDigits(int number)
{
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

// The day folder of one kind below a group folder, with its closing "/".
QString dayFolder(const QString &groupFolder, const QString &kind, const QDate &day)
{
    return groupFolder + kind + QStringLiteral("/Year_") + QStringLiteral("%1").arg(day.year(), 4, 10, QLatin1Char('0')) +
           QStringLiteral("/Month_") + twoDigits(day.month()) + QStringLiteral("/Date_") + twoDigits(day.day()) +
           QLatin1Char('/');
}

} // namespace

DailyBackup::DailyBackup(U_Database &database, YieldDepth &yields) : database_(database), yields_(yields) {}

void DailyBackup::yieldToEvents()
{
    YieldScope yielding(yields_);
    QCoreApplication::processEvents();
}

void DailyBackup::tmr_Backup_Timer()
{
    const QString root = g_BackupSetting.Path + QStringLiteral("KWX_Backup/");
    const QDate collected = parseDateTimeText(g_LastBackupDate).date();
    if (!collected.isValid())
        raiseError(kErrorTypeMismatch, QStringLiteral("g_LastBackupDate"));
    const QDate today = platform::clock().now().date();
    // A clock set back waits until it passes the stored day again.
    if (collected.daysTo(today) <= 0)
        return;
    // Only the stored day is written; days skipped by a jump of the clock,
    // and a day that ended with the backup off, are never written later.
    g_LastBackupDate = toFormatDateTime(platform::clock().now(), 1);
    if (g_BackupSetting.DataControl != QLatin1String("1"))
        return;
    writeDay(collected, root);
}

void DailyBackup::writeDay(const QDate &day, const QString &root)
{
    const QString dayText = toFormatDateTime(QDateTime(day, QTime(0, 0)), 1);
    for (int g = 0; g < kGroupCount; ++g) {
        const QString groupFolder = root + QStringLiteral("MasterIPGroup_") + twoDigits(g + 1) + QLatin1Char('/');
        const QString unitFolder = dayFolder(groupFolder, QStringLiteral("FanUnitLog"), day);
        const QString fanFolder = dayFolder(groupFolder, QStringLiteral("FanLog"), day);
        const QString eventFolder = dayFolder(groupFolder, QStringLiteral("DeviceEvent"), day);

        U_Database::DaySlots units;
        U_Database::DaySlots fans;
        U_Database::DaySlots events;
        const bool unitsRead = database_.toGETFanUnitLog_Day(dayText, g, units);
        const bool fansRead = database_.toGETFanLog_Day(dayText, g, fans);
        const bool eventsRead = database_.toGETDeviceEvent_Day(dayText, g, events);

        for (int u = 0; u < kFanUnitsPerGroup; ++u) {
            const QString level = QStringLiteral("Level_") + twoDigits(u + 1);
            if (unitsRead && units[u]) {
                writeFile(unitFolder, level + QStringLiteral(".csv"), *units[u]);
                yieldToEvents();
            }
            for (int f = 0; f < kFansPerUnit; ++f) {
                const auto &lines = fansRead ? fans[u * kFansPerUnit + f] : std::optional<QStringList>();
                if (!lines)
                    continue;
                writeFile(fanFolder, level + QStringLiteral("_Fan_") + twoDigits(f + 1) + QStringLiteral(".csv"), *lines);
                yieldToEvents();
            }
        }
        if (eventsRead && events[0]) {
            writeFile(eventFolder, QStringLiteral("DeviceEvent.csv"), *events[0]);
            yieldToEvents();
        }
    }
}

void DailyBackup::writeFile(const QString &folder, const QString &fileName, const QStringList &lines)
{
    const QString procedure = QStringLiteral("toSETTextFile");
    const QString target = folder + fileName;
    // A hidden name of our own beside the target: the rename then stays on
    // one file system and replaces the target in one step.
    const QString temporary = folder + QLatin1Char('.') + fileName + QStringLiteral(".part");
    if (!isUsablePath(procedure, {target}))
        return;
    toCreateFolder(folder);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    // Whatever a broken run left under the temporary name goes first, a
    // link included (never followed), so the write makes a fresh file.
    ::unlink(temporaryName.constData());
    if (toSETTextFile(temporary, lines, kTextForWriting).isEmpty())
        return;
    if (std::rename(temporaryName.constData(), QFile::encodeName(target).constData()) != 0) {
        const int error = errno;
        logErrorNumber(procedure, kErrorFile,
                       printableText(target) + QStringLiteral(" : ") + QString::fromLocal8Bit(std::strerror(error)));
        ::unlink(temporaryName.constData());
    }
}

} // namespace kwx
