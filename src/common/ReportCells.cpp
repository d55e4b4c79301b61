/*
 * Unwraps the cells of backup lines and words the stored status flags for reports. toGETLogTemp()
 * builds on toGETLogValue(); the status functions are independent chains of tests in which an
 * earlier flag hides the later ones. The order of the tests is therefore part of the result, and
 * the last return catches unexpected texts.
 */
#include "common/ReportCells.h"

#include "common/KwxError.h"

namespace kwx {

namespace {
bool is(const QString &text, const char *literal)
{
    return text == QLatin1String(literal);
}
} // namespace

QString toGETLogValue(const QString &cell)
{
    if (cell.size() < 3)
        raiseError(kErrorInvalidCall);
    // The 3 taken off are the two leading characters and the closing quote: ="0253" has 7
    // characters and leaves 4. A cell of exactly 3 gives "".
    return cell.mid(2, cell.size() - 3);
}

QString toGETLogTemp(const QString &cell)
{
    const QString value = toGETLogValue(cell);
    // Tested before the cut, which would turn "----" into "---.-".
    if (is(value, "----") || is(value, "-"))
        return QStringLiteral("-");
    return value.left(3) + QLatin1Char('.') + value.mid(3, 1);
}

QString toGETFanUnitStatusText(const QString &FanUnitStatus, const QString &SearchStatus,
                               const QString &FanStatus, const QString &MaintenanceStatus)
{
    if (is(MaintenanceStatus, "1"))
        return QStringLiteral("Maintenance");
    if (is(SearchStatus, "1"))
        return QStringLiteral("Searhcing"); // spelled so in every report ever written; readers match it
    // Both flags must be "1": a fan failure on a unit whose status is "0" falls through to
    // "Disconnected".
    if (is(FanStatus, "1") && is(FanUnitStatus, "1"))
        return QStringLiteral("Failure");
    if (is(FanUnitStatus, "0"))
        return QStringLiteral("Disconnected");
    return QStringLiteral("Connected");
}

QString toGETCFMText(const QString &CFM)
{
    if (is(CFM, "1"))
        return QStringLiteral("Normal");
    if (is(CFM, "2"))
        return QStringLiteral("High");
    if (is(CFM, "3"))
        return QStringLiteral("Max.");
    return QStringLiteral("-");
}

QString toGETFanStatusText(const QString &FanConnection, const QString &FanStatus,
                           const QString &FanONOFF, const QString &FanSpeed)
{
    if (is(FanConnection, "0"))
        return QStringLiteral("Failure");
    // Tested before FanStatus, so a connected fan that is switched off reads "OFF" even with its
    // failure flag at "1".
    if (is(FanONOFF, "0"))
        return QStringLiteral("OFF");
    if (is(FanStatus, "1"))
        return QStringLiteral("Failure");
    if (is(FanSpeed, "1"))
        return QStringLiteral("Normal");
    if (is(FanSpeed, "2"))
        return QStringLiteral("High");
    if (is(FanSpeed, "3"))
        return QStringLiteral("Max.");
    // Reached by a fan that is not switched off but has a speed other than "1", "2" or "3", such
    // as "0".
    return QStringLiteral("OFF");
}

QString toGETSensorStatusText(const QString &SensorControl, const QString &SensorStatus,
                              const QString &TempReadingStatus)
{
    if (is(SensorControl, "0"))
        return QStringLiteral("Deactivate");
    if (is(SensorStatus, "0"))
        return QStringLiteral("Disconnected");
    if (is(TempReadingStatus, "0"))
        return QStringLiteral("Connected");
    // Any reading status but "0" ends here, including an empty text or "-".
    return QStringLiteral("Alarm");
}

QString toGETEnableText(const QString &flag)
{
    return is(flag, "1") ? QStringLiteral("Enable") : QStringLiteral("Disable");
}

} // namespace kwx
