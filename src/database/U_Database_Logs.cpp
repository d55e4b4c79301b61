// Log and event store: periodic log rows of fan units and fans, device and
// system events, each scope held at 2001 rows at most.
#include "database/U_Database.h"

#include "common/DateTimeText.h"
#include "common/KwxError.h"
#include "common/Records.h"
#include "common/TextHelpers.h"
#include "database/Schema.h"
#include "platform/Clock.h"

#include <QVariant>

namespace kwx {

// One retention scope of one history table: the rows of `table` whose scope
// columns hold the scope values (all rows when there are no scope columns).
struct U_Database::HistoryScope {
    QString table;
    const schema::Table *definition = nullptr; // column order of the inserted row
    QStringList columns;
    QStringList values;
};

namespace {

constexpr qint64 kRowsKept = 2000;
constexpr int kLogIdxLength = 25;

const QString kDash = QStringLiteral("-");
const QString kZero = QStringLiteral("0");
const QString kHash = QStringLiteral("#");

// The group's history table. The name is built from the checked index only;
// the group record must hold the level of its own slot ("5" counts as "05"),
// so a record holding "-" gives no table and the write fails.
QString groupHistoryTable(const QString &prefix, int groupIndex)
{
    const QString level = schema::groupLevelOfIndex(groupIndex);
    const QString recorded = (QStringLiteral("00") + g_IPDGroup(groupIndex).GroupLevel).right(2);
    if (recorded != level)
        raiseError(kErrorInvalidCall, QStringLiteral("group record %1 holds no group level "
                                      "of its slot")
                           .arg(groupIndex));
    return prefix + level;
}

// Columns Name to ChangedStatus of a unit, as both log rows carry them. A unit
// in maintenance (anything but "0") logs fixed values for its live state.
QStringList unitStateValues(const T_FanUnit &unit)
{
    const bool maintenance = unit.MaintenanceStatus != kZero;
    return {unit.Name,
            unit.Location,
            unit.ManufacturingCode,
            unit.Model,
            maintenance ? kDash : unit.RealTimeClock,
            maintenance ? kDash : unit.CFM,
            unit.FanUnitLayout,
            unit.TempUnit,
            unit.TotalNumberOfFan,
            unit.EventPointer,
            unit.LogInterval,
            maintenance ? kHash : unit.FanUnitStatus,
            maintenance ? kZero : unit.SearchStatus,
            maintenance ? kZero : unit.RTCStatus,
            maintenance ? kZero : unit.FanStatus,
            maintenance ? kZero : unit.TStatus,
            unit.MaintenanceStatus,
            maintenance ? kZero : unit.ChangedStatus};
}

QStringList fanUnitLogRow(const QString &key, const QDateTime &instant, const T_FanUnit &unit, const T_Sensor &sensor)
{
    const bool maintenance = unit.MaintenanceStatus != kZero;
    QStringList row{key, toFormatDateTime(instant, 1), toFormatDateTime(instant, 2), unit.FanUnitLevel};
    row += unitStateValues(unit);
    if (maintenance) {
        row += {sensor.SensorControl, kDash, sensor.Location, kDash, kDash, kDash, kDash, kHash, kZero};
    } else {
        // The rising-alert threshold means something only while the sensor
        // is on and reading.
        const bool alertApplies = sensor.SensorControl == QLatin1String("1") && sensor.SensorStatus != kZero;
        row += {sensor.SensorControl,
                sensor.CFMControl,
                sensor.Location,
                sensor.TempReading,
                sensor.TempAlarm,
                alertApplies ? sensor.TempAlert : kDash,
                sensor.TempLow,
                sensor.SensorStatus,
                sensor.TempReadingStatus};
    }
    return row;
}

QStringList fanLogRow(const QString &key, const QDateTime &instant, const T_FanUnit &unit, const T_Fan &fan)
{
    const bool maintenance = unit.MaintenanceStatus != kZero;
    QStringList row{key, toFormatDateTime(instant, 1), toFormatDateTime(instant, 2), unit.FanUnitLevel, fan.FanLevel};
    row += unitStateValues(unit);
    if (maintenance)
        row += {kHash, kZero, kZero, kZero, fan.LogInterval};
    else
        row += {fan.FanConnection, fan.FanStatus, fan.FanONOFF, fan.FanSpeed, fan.LogInterval};
    return row;
}

// Idx, Date, Time and the first four fields of an EventRecord; fields behind
// the fourth are ignored, fewer than four is an out-of-range failure.
QStringList eventRow(const QString &key, const QDateTime &instant, const QString &eventRecord)
{
    const QStringList fields = eventRecord.split(kRecordSeparator);
    if (fields.size() < 4)
        raiseError(kErrorSubscriptOutOfRange);
    return {key, toFormatDateTime(instant, 1), toFormatDateTime(instant, 2), fields[0], fields[1], fields[2], fields[3]};
}

// The condition of a scope: "c1"=? AND "c2"=?, or "" for a whole table.
QString scopeCondition(const QStringList &columns)
{
    QStringList parts;
    for (const QString &column : columns)
        parts.append(schema::quoted(column) + QStringLiteral("=?"));
    return parts.join(QStringLiteral(" AND "));
}

// True for rows whose key begins with the characters of their own Date and
// Time, both in their fixed shapes: for such rows key order is (Date, Time)
// order, and a day's keys begin with the day's eight digits. Plain LIKE
// patterns keep the one counting pass cheap; no braces and no question
// marks, which the ODBC layer would take for escapes or parameters.
const QString kKeyMatchesDateTime = QStringLiteral(
    "(\"Date\" LIKE '____/__/__' AND \"Time\" LIKE '__:__:__' "
    "AND LEFT(\"Idx\", 14) = SUBSTR(\"Date\", 1, 4) || SUBSTR(\"Date\", 6, 2) || SUBSTR(\"Date\", 9, 2) "
    "|| SUBSTR(\"Time\", 1, 2) || SUBSTR(\"Time\", 4, 2) || SUBSTR(\"Time\", 7, 2))");

} // namespace

QString U_Database::toGENLogIdx(const QDateTime &instant) const
{
    // Each call draws three fresh numbers, so a retry never repeats the
    // numbers just refused.
    return (compactStamp(instant) + randomNumbersText(3)).leftJustified(kLogIdxLength, QLatin1Char('0'));
}

bool U_Database::isLogIdxExist(const QString &table, const QString &key)
{
    SqlRows query = select(QStringLiteral("SELECT 1 FROM %1 WHERE %2=? LIMIT 1")
                                 .arg(schema::quoted(table), schema::quoted(QStringLiteral("Idx"))),
                             {key});
    return query.next();
}

QString U_Database::freeLogIdx(const QString &table, const QDateTime &instant)
{
    QString key = toGENLogIdx(instant);
    while (isLogIdxExist(table, key))
        key = toGENLogIdx(instant);
    return key;
}

void U_Database::countTable(const HistoryScope &scope)
{
    // One pass over the table counts every scope of it at once.
    QStringList selected;
    for (const QString &column : scope.columns)
        selected.append(schema::quoted(column));
    // Read by position: the scope columns, the row count, the rows whose key
    // does not carry their own date and time.
    QString statement = QStringLiteral("SELECT %1COUNT(%2), COUNT(*) FILTER (WHERE NOT %3) FROM %4")
                            .arg(selected.isEmpty() ? QString() : selected.join(QLatin1Char(',')) + QLatin1Char(','),
                                 schema::quoted(QStringLiteral("Idx")), kKeyMatchesDateTime,
                                 schema::quoted(scope.table));
    if (!selected.isEmpty())
        statement += QStringLiteral(" GROUP BY ") + selected.join(QLatin1Char(','));

    QHash<QString, HistoryScopeCounts::Scope> scopes;
    const SqlSession::LongerStatements wholeTable(session_, kServiceWholeTableStatementMs);
    SqlRows query = select(statement);
    const int columnCount = scope.columns.size();
    while (query.next()) {
        QStringList values;
        for (int column = 0; column < columnCount; ++column)
            values.append(query.value(column).toString());
        bool ok = false;
        HistoryScopeCounts::Scope counted;
        counted.rows = query.value(columnCount).toLongLong(&ok);
        if (!ok)
            raiseError(kErrorTypeMismatch);
        counted.keyOrdered = query.value(columnCount + 1).toLongLong() == 0;
        scopes.insert(HistoryScopeCounts::scopeKey(values), counted);
    }
    historyCounts_.setTable(scope.table, scopes, platform::clock().monotonicMs());
}

HistoryScopeCounts::Scope U_Database::countedScope(const HistoryScope &scope)
{
    auto counted = historyCounts_.find(scope.table, scope.values, platform::clock().monotonicMs());
    if (!counted) {
        countTable(scope);
        counted = historyCounts_.find(scope.table, scope.values, platform::clock().monotonicMs());
        if (!counted)
            raiseError(kErrorInvalidCall, QStringLiteral("The rows of %1 could not be counted").arg(scope.table));
    }
    return *counted;
}

void U_Database::trimScope(const HistoryScope &scope)
{
    const HistoryScopeCounts::Scope counted = countedScope(scope);
    if (counted.rows <= kRowsKept)
        return;
    const qint64 excess = counted.rows - kRowsKept;
    // Key order is (Date, Time) order when every key carries its row's date
    // and time, and the key's index then finds the oldest rows without
    // reading the table. The limit is bound like any value, so the statement
    // text stays the same from one trim to the next.
    const QString order = counted.keyOrdered ? schema::quoted(QStringLiteral("Idx"))
                                     : schema::quoted(QStringLiteral("Date")) + QLatin1Char(',')
                                           + schema::quoted(QStringLiteral("Time"));
    const QString condition = scopeCondition(scope.columns);
    const QString statement =
        QStringLiteral("DELETE FROM %1 WHERE %2 IN (SELECT %2 FROM %1%3 ORDER BY %4 LIMIT CAST(? AS INTEGER))")
            .arg(schema::quoted(scope.table), schema::quoted(QStringLiteral("Idx")),
                 condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + condition, order);
    // Without key order the scope is found and sorted by reading the table.
    const SqlSession::LongerStatements wholeTable(session_, kServiceWholeTableStatementMs);
    const int deleted = execute(statement, QStringList(scope.values) << QString::number(excess));
    // Fewer rows than counted (others removed some), or a count the driver
    // did not know: count again at the next write.
    if (deleted == excess)
        historyCounts_.adjust(scope.table, scope.values, -deleted);
    else
        historyCounts_.forget(scope.table);
}

void U_Database::writeHistoryRow(const HistoryScope &scope, const QDateTime &instant,
                                 const std::function<QStringList(const QString &key)> &rowOf)
{
    try {
        const QString key = freeLogIdx(scope.table, instant);
        // Counted before the insert: after it the scope holds at most the
        // 2000 kept rows and the new one.
        trimScope(scope);
        const QStringList row = rowOf(key);
        const int added = execute(schema::insertRowStatement(*scope.definition, scope.table), row);
        if (added == 1)
            historyCounts_.adjust(scope.table, scope.values, 1);
        else
            historyCounts_.forget(scope.table); // a count the driver did not know
    } catch (...) {
        // The outcome of the failing statement is unknown: count again.
        historyCounts_.forget(scope.table);
        throw;
    }
}

void U_Database::toCreateFanUnitLog(int M_GroupLevel, int M_FanUnitLevel)
{
    const QDateTime instant = platform::clock().now();
    const T_FanUnit &unit = g_FanUnit(M_GroupLevel, M_FanUnitLevel);
    const T_Sensor &sensor = g_Sensor(M_GroupLevel, M_FanUnitLevel, 0);
    const HistoryScope scope{groupHistoryTable(schema::kFanUnitLogGroupPrefix, M_GroupLevel),
                             &schema::fanUnitLogTable(),
                             {QStringLiteral("FanUnitLevel")},
                             {unit.FanUnitLevel}};
    writeHistoryRow(scope, instant,
                    [&](const QString &key) { return fanUnitLogRow(key, instant, unit, sensor); });
}

void U_Database::toCreateFanLog(int M_GroupLevel, int M_FanUnitLevel, int M_FanLevel)
{
    const QDateTime instant = platform::clock().now();
    const T_FanUnit &unit = g_FanUnit(M_GroupLevel, M_FanUnitLevel);
    const T_Fan &fan = g_Fan(M_GroupLevel, M_FanUnitLevel, M_FanLevel);
    const HistoryScope scope{groupHistoryTable(schema::kFanLogGroupPrefix, M_GroupLevel),
                             &schema::fanLogTable(),
                             {QStringLiteral("FanUnitLevel"), QStringLiteral("FanLevel")},
                             {unit.FanUnitLevel, fan.FanLevel}};
    writeHistoryRow(scope, instant, [&](const QString &key) { return fanLogRow(key, instant, unit, fan); });
}

void U_Database::toCreateDeviceEvent(int M_GroupLevel, const QString &M_Event)
{
    const QDateTime instant = platform::clock().now();
    const HistoryScope scope{groupHistoryTable(schema::kEventIPDGroupPrefix, M_GroupLevel), &schema::eventTable(),
                             {}, {}};
    writeHistoryRow(scope, instant, [&](const QString &key) { return eventRow(key, instant, M_Event); });
}

void U_Database::toCreateSystemEvent(const QString &M_Event)
{
    const QDateTime instant = platform::clock().now();
    const schema::Table *table = schema::findTable(schema::kSystemEvent);
    const HistoryScope scope{schema::kSystemEvent, table, {}, {}};
    writeHistoryRow(scope, instant, [&](const QString &key) { return eventRow(key, instant, M_Event); });
}

} // namespace kwx
