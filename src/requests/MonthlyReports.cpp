/*
 * Builds the CSV report of one month from the daily backup files and places it in a dated folder
 * below the web interface. Each request hands its year, month and levels to one of three exports,
 * which test them and form the file names. A shared routine then reads the days from last to
 * first, converts each backup line with the column function of the report kind, and writes to a
 * temporary file that finally takes the report's name. The path it returns becomes the Output of
 * the request. Events are processed between the steps, so other code can run during an export.
 */
#include "requests/MonthlyReports.h"

#include "common/ErrorLog.h"
#include "common/FileControl.h"
#include "common/FilePath.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "common/ReportCells.h"
#include "common/SystemRecords.h"
#include "database/U_Database.h"
#include "requests/BackupDayFile.h"
#include "requests/RequestText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>

namespace kwx {

namespace {

const QString kWebInterfaceFolder = QStringLiteral("KWX-02");
const QString kReportFolder = QStringLiteral("Temp");
const QString kLineEnd = QStringLiteral("\r\n");
// A day file of the backup holds at most 10000 lines of a few hundred
// bytes; anything much larger is not one.
constexpr qint64 kMaximumDayFileBytes = 32 * 1024 * 1024;

// One kind of report: where its backup files lie, how many cells a backup
// line of that kind has, and its columns.
struct ReportKind {
    QString procedure;    // the export's name, in error-log lines
    QString backupKind;   // kind folder of the backup tree
    int cellCount;        // cells of one backup line
    QStringList header;
    // The report's cell texts of one backup line, from its values by their
    // 1-based backup position.
    std::function<QStringList(const std::function<const QString &(int)> &value)> columns;
};

QString temperature(const QString &value)
{
    return toGETLogTemp(backupCell(value));
}

const ReportKind &fanUnitKind()
{
    // Built at first use and then kept. The 14 header texts and the 14 column values have to stay
    // in the same order and number, as nothing compares them.
    static const ReportKind kind{
        QStringLiteral("toGENFanUnitLogCSVFile"), QStringLiteral("FanUnitLog"), 31,
        {QStringLiteral("Date"), QStringLiteral("Time"), QStringLiteral("Status"), QStringLiteral("Model"),
         QStringLiteral("Rack"), QStringLiteral("Position"), QStringLiteral("Total number of fan"), QStringLiteral("CFM"),
         QStringLiteral("Temp. sensor status"), QStringLiteral("Temp. sensor location"),
         QStringLiteral("Temp. sensor auto CFM control"), QStringLiteral("Temp. sensor reading ( Celsius )"),
         QStringLiteral("Temp. sensor alarm ( Celsius )"), QStringLiteral("Temp. sensor rising alert ( Celsius )")},
        [](const auto &v) {
            // Values follow the header, not the backup line: model (8) comes before rack (5). The
            // highest position used, 31, equals cellCount, which is what keeps the access within
            // the line.
            return QStringList{v(2), v(3), toGETFanUnitStatusText(v(16), v(17), v(19), v(21)), v(8), v(5), v(6), v(13),
                               toGETCFMText(v(10)), toGETSensorStatusText(v(23), v(30), v(31)), v(25),
                               toGETEnableText(v(24)), temperature(v(26)), temperature(v(27)), temperature(v(28))};
        }};
    return kind;
}

const ReportKind &fanKind()
{
    static const ReportKind kind{
        QStringLiteral("toGENFanLogCSVFile"), QStringLiteral("FanLog"), 28,
        {QStringLiteral("Date"), QStringLiteral("Time"), QStringLiteral("Status"), QStringLiteral("Model"),
         QStringLiteral("Rack"), QStringLiteral("Position"), QStringLiteral("Fan status")},
        [](const auto &v) {
            // Model, rack, position and the status cells each lie one place further on than in the
            // fan unit line: model is 9 here and 8 there. The two lists therefore cannot share
            // positions.
            return QStringList{v(2), v(3), toGETFanUnitStatusText(v(17), v(18), v(20), v(22)), v(9), v(6), v(7),
                               toGETFanStatusText(v(24), v(25), v(26), v(27))};
        }};
    return kind;
}

const ReportKind &deviceEventKind()
{
    static const ReportKind kind{
        QStringLiteral("toGENDeviceEventLogCSVFile"), QStringLiteral("DeviceEvent"), 7,
        {QStringLiteral("Date"), QStringLiteral("Time"), QStringLiteral("Event"), QStringLiteral("Description")},
        [](const auto &v) { return QStringList{v(2), v(3), v(4), v(5)}; }};
    return kind;
}

// The parameters go into folder and file names: nothing but digits may.
void checkLevel(const QString &text, const char *what)
{
    // The text is used as sent: "5" and "05" both pass but lead to different folder and file
    // names.
    if (!isDigits(text, 1, 2))
        refuseRequest(QStringLiteral("the report's %1 is not one or two digits").arg(QLatin1String(what)));
}

void checkYearMonth(const QString &year, const QString &month)
{
    if (!isDigits(year, 4, 4))
        refuseRequest(QStringLiteral("the report's year is not four digits"));
    checkLevel(month, "month");
}

// A configured folder as an absolute "/" path ending in "/".
QString configuredFolder(const ReportKind &kind, const QString &value, const char *what)
{
    // Empty text and "#NULL" both count as not configured. A relative path is refused because it
    // would depend on the working directory.
    if (value.isEmpty() || value == QLatin1String("#NULL") || QDir::isRelativePath(value) ||
        !isUsablePath(kind.procedure, {value}))
        raiseError(kErrorPathNotFound, QStringLiteral("no usable %1 for the report").arg(QLatin1String(what)));
    // cleanPath drops a trailing slash and doubled ones, so exactly one is added: "/data//web/"
    // becomes "/data/web/".
    return QDir::cleanPath(value) + QLatin1Char('/');
}

// Makes `folder` when missing; it must then be a folder and not a link.
void makeRealFolder(const QString &folder)
{
    QFileInfo entry(folder);
    // exists() follows links and is false for a dangling one, hence the separate link test before
    // creating anything.
    if (!entry.exists() && !entry.isSymLink())
        QDir().mkdir(folder);
    // Looked up afresh because QFileInfo caches its answers. The result of mkdir is not needed:
    // this test decides, also when another process made the folder in the meantime.
    entry = QFileInfo(folder);
    if (entry.isSymLink() || !entry.isDir())
        raiseError(kErrorPathNotFound, QStringLiteral("report folder is missing or a link : ") + printableText(folder));
}

void yieldToEvents(RequestContext &context)
{
    // The scope covers the event processing, during which handlers can change configuration and
    // records. That is why exportReport takes its paths and date before its first yield.
    YieldScope scope(context.service.yieldDepth());
    QCoreApplication::processEvents();
}

QString cellLine(const QStringList &texts)
{
    QStringList cells;
    cells.reserve(texts.size());
    for (const QString &text : texts)
        cells.append(backupCell(text));
    return cells.join(QLatin1Char(',')) + kLineEnd;
}

// One day's block of report lines, newest first as in the backup file.
QString reportLines(const ReportKind &kind, const QString &dayFile, const QStringList &lines)
{
    QString block;
    for (const QString &line : lines) {
        const QStringList values = backupCellValues(line);
        // One malformed line gives up the whole report instead of leaving a gap in it. The test
        // also guarantees that positions 1 to cellCount can be read below.
        if (values.size() != kind.cellCount)
            raiseError(kErrorInvalidCall,
                       QStringLiteral("a backup line without its ") + QString::number(kind.cellCount) + QStringLiteral(" cells : ")
                           + printableText(dayFile));
        // Position 2 reads values[1]. The return type is spelled out so that a reference into
        // values is handed on; a returned copy would be gone before the column function used it.
        block += cellLine(kind.columns([&values](int position) -> const QString & { return values[position - 1]; }));
    }
    return block;
}

void writeAll(QFile &file, const QString &text, const QString &report)
{
    // Every text here is single-byte: backup values were read as such, the
    // rest is the report's own ASCII.
    const QByteArray bytes = text.toLatin1();
    // A short write and the -1 of a failed one both differ from the size. The message names the
    // report rather than the temporary file.
    if (file.write(bytes) != bytes.size())
        raiseError(kErrorFile, printableText(report));
}

// Builds the report `name` from the day files `backupFile` of the month
// folder and answers its Output text.
QString exportReport(RequestContext &context, const ReportKind &kind, const QString &year, const QString &month,
                     const QString &group, const QString &name, const QString &backupFile)
{
    const QString webRoot = configuredFolder(kind, g_SystemConfig.WebPath, "web path");
    const QString backupRoot = configuredFolder(kind, g_BackupSetting.Path, "backup path");
    const QString monthFolder = backupRoot + QStringLiteral("KWX_Backup/MasterIPGroup_") + group + QLatin1Char('/') +
                                kind.backupKind + QStringLiteral("/Year_") + year + QStringLiteral("/Month_") + month +
                                QLatin1Char('/');
    // This is the day of the export, not of the reported month, and it is read once so that a run
    // past midnight stays in one folder.
    const QString dateText = context.clock.now().date().toString(QStringLiteral("yyyyMMdd"));
    const QString webInterface = webRoot + kWebInterfaceFolder;
    const QString reportFolder = webInterface + QLatin1Char('/') + kReportFolder + QLatin1Char('/') + dateText;
    const QString report = reportFolder + QLatin1Char('/') + name;

    // Made one level at a time, because mkdir creates a single folder and each level has to be
    // checked for being a link.
    makeRealFolder(webInterface);
    makeRealFolder(webInterface + QLatin1Char('/') + kReportFolder);
    makeRealFolder(reportFolder);
    const auto checkTarget = [&] {
        const QFileInfo target(report);
        if (target.isSymLink() || (target.exists() && !target.isFile()))
            raiseError(kErrorFile, QStringLiteral("report name is taken by a link or folder : ") + printableText(report));
    };
    // Checked before the long work starts, and again right before the rename, since the name may
    // be taken while the days are read.
    checkTarget();

    // A fresh file of our own (created exclusively) beside the report; it
    // replaces the report in one step once complete, and goes otherwise.
    QTemporaryFile file(reportFolder + QStringLiteral("/.") + name + QStringLiteral(".XXXXXX"));
    if (!file.open())
        raiseError(kErrorPermissionDenied, printableText(report));
    // QTemporaryFile creates its file for the owner alone; without this a web server running as
    // another user could not read the report.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    // Written before any day, so a month without backup files still gives a report with its
    // header.
    writeAll(file, cellLine(kind.header), report);
    yieldToEvents(context);

    // Counts from 31 whatever the month, as a day without a file is passed over. Going backwards
    // keeps the report newest first across days as well.
    for (int day = 31; day >= 1; --day) {
        // Day 7 of unit "03" gives "Date_07/Level_03.csv" below the month folder.
        const QString dayFile = monthFolder + QStringLiteral("Date_%1/").arg(day, 2, 10, QLatin1Char('0')) + backupFile;
        const BackupDayFile read = readBackupDayFile(dayFile, kMaximumDayFileBytes);
        yieldToEvents(context);
        // An unreadable day is logged and left out, while the report goes on with the other days.
        if (read.state == BackupDayFile::State::Unreadable)
            logErrorNumber(kind.procedure, kErrorFile, QStringLiteral("backup file not readable : ") + printableText(dayFile));
        if (read.state != BackupDayFile::State::Read)
            continue;
        writeAll(file, reportLines(kind, dayFile, read.lines), report);
        yieldToEvents(context);
    }

    // Buffered data may fail to reach the file only now, so this has to succeed before the report
    // is replaced.
    if (!file.flush())
        raiseError(kErrorFile, printableText(report));
    checkTarget();
    const QString temporary = file.fileName();
    // std::rename replaces an existing report on POSIX systems, whereas QFile::rename refuses when
    // the target exists.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(report).constData()) != 0)
        raiseError(kErrorFile, printableText(report));
    // Until here every exception lets the destructor delete the temporary file; after the rename
    // that name is no longer in use.
    file.setAutoRemove(false);
    // Relative to the web interface folder, so the Output text does not reveal where the web path
    // lies.
    return kReportFolder + QLatin1Char('/') + dateText + QLatin1Char('/') + name;
}

} // namespace

QString toGENFanUnitLogCSVFile(RequestContext &context, const QString &M_Year, const QString &M_Month,
                               const QString &M_GroupLevel, const QString &M_FanUnitLevel)
{
    checkYearMonth(M_Year, M_Month);
    checkLevel(M_GroupLevel, "group");
    checkLevel(M_FanUnitLevel, "unit");
    const QString name = QStringLiteral("FanUnitLog_MasterIPGroup") + M_GroupLevel + QStringLiteral("_FanUnitLevel") +
                         M_FanUnitLevel + QLatin1Char('_') + M_Year + QLatin1Char('_') + M_Month + QStringLiteral(".csv");
    // The file name uses the unit text as sent: unit "03" reads "Level_03.csv" in each day folder.
    return exportReport(context, fanUnitKind(), M_Year, M_Month, M_GroupLevel, name,
                        QStringLiteral("Level_") + M_FanUnitLevel + QStringLiteral(".csv"));
}

QString toGENFanLogCSVFile(RequestContext &context, const QString &M_Year, const QString &M_Month,
                           const QString &M_GroupLevel, const QString &M_FanUnitLevel, const QString &M_FanLevel)
{
    checkYearMonth(M_Year, M_Month);
    checkLevel(M_GroupLevel, "group");
    checkLevel(M_FanUnitLevel, "unit");
    checkLevel(M_FanLevel, "fan");
    const QString name = QStringLiteral("FanLog_MasterIPGroup") + M_GroupLevel + QStringLiteral("_FanUnitLevel") +
                         M_FanUnitLevel + QStringLiteral("_Fan") + M_FanLevel + QLatin1Char('_') + M_Year +
                         QLatin1Char('_') + M_Month + QStringLiteral(".csv");
    // Unit "03" and fan "2" read "Level_03_Fan_2.csv", so each fan has its own file per day.
    return exportReport(context, fanKind(), M_Year, M_Month, M_GroupLevel, name,
                        QStringLiteral("Level_") + M_FanUnitLevel + QStringLiteral("_Fan_") + M_FanLevel +
                            QStringLiteral(".csv"));
}

QString toGENDeviceEventLogCSVFile(RequestContext &context, const QString &M_Year, const QString &M_Month,
                                   const QString &M_GroupLevel)
{
    checkYearMonth(M_Year, M_Month);
    checkLevel(M_GroupLevel, "group");
    const QString name = QStringLiteral("DeviceEvent_MasterIPGroup") + M_GroupLevel + QLatin1Char('_') + M_Year +
                         QLatin1Char('_') + M_Month + QStringLiteral(".csv");
    // Device events are kept per group, so the file name is fixed and no unit level is asked for.
    return exportReport(context, deviceEventKind(), M_Year, M_Month, M_GroupLevel, name,
                        QStringLiteral("DeviceEvent.csv"));
}

// Parameters P1 .. P5: group, unit, fan, year, month.

void toReportFanUnitLog(RequestContext &context, const QStringList &parameters)
{
    // Year and month are the last parameters of the request but the first arguments of the export.
    // If the export raises an error, no Output is stored here.
    const QString output = toGENFanUnitLogCSVFile(context, parameters[3], parameters[4], parameters[0], parameters[1]);
    context.database().toSETUserRequest_RequestID(context.requestId, output);
}

void toReportFanLog(RequestContext &context, const QStringList &parameters)
{
    const QString output =
        toGENFanLogCSVFile(context, parameters[3], parameters[4], parameters[0], parameters[1], parameters[2]);
    context.database().toSETUserRequest_RequestID(context.requestId, output);
}

void toReportDeviceEventLog(RequestContext &context, const QStringList &parameters)
{
    // Unit and fan, P2 and P3, are not read for this report, but year and month still stand at P4
    // and P5.
    const QString output = toGENDeviceEventLogCSVFile(context, parameters[3], parameters[4], parameters[0]);
    context.database().toSETUserRequest_RequestID(context.requestId, output);
}

} // namespace kwx
