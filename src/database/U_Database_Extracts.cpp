// Day extracts: one day of one history scope as LogCSVLines, newest first,
// for the daily backup.
#include "database/U_Database.h"

#include "common/KwxError.h"
#include "database/Schema.h"
#include "platform/Clock.h"

#include <QVariant>

namespace kwx {
namespace {

constexpr int kMaximumLines = 10000;

// Two digits of a 0-based index + 1: "00" followed by the number, last two
// characters.
QString levelOf(int index)
{
    return (QStringLiteral("00") + QString::number(index + 1)).right(2);
}

const QString kOrderNewestFirst = QStringLiteral(" ORDER BY \"Date\" DESC,\"Time\" DESC");

QString conditionOf(const QStringList &columns)
{
    QStringList parts;
    for (const QString &column : columns)
        parts.append(schema::quoted(column) + QStringLiteral("=?"));
    return parts.join(QStringLiteral(" AND "));
}

// The day of a DateText in its exact form "YYYY/MM/DD"; invalid otherwise.
QDate dayOf(const QString &date)
{
    const QDate day = QDate::fromString(date, QStringLiteral("yyyy/MM/dd"));
    if (!day.isValid() || day.toString(QStringLiteral("yyyy/MM/dd")) != date)
        return {};
    return day;
}

} // namespace

QStringList U_Database::readDay(const QString &table, const QStringList &columns,
                                const QStringList &conditionColumns, const QStringList &values, const QString &date)
{
    // The server joins each row's cells into its line: one value per row to
    // fetch instead of one per column, and the same text.
    QStringList cells;
    for (const QString &column : columns)
        cells.append(QStringLiteral("COALESCE(%1,'')").arg(schema::quoted(column)));
    QString statement = QStringLiteral("SELECT '=\"' || %1 || '\"' AS %2 FROM %3 WHERE %4")
                            .arg(cells.join(QStringLiteral(" || '\",=\"' || ")),
                                 schema::quoted(QStringLiteral("LogCSVLine")), schema::quoted(table),
                                 conditionOf(conditionColumns));
    QStringList bound = values;
    // When every key of the table is known to begin with its row's date and
    // time, a day's rows are also the keys from the day's stamp up to the
    // next day's, which the key's index finds without reading the table.
    // The result is the same; only the way to it differs.
    const QDate day = dayOf(date);
    if (day.isValid() && historyCounts_.isKeyOrdered(table, platform::clock().monotonicMs())) {
        statement += QStringLiteral(" AND %1>=? AND %1<?").arg(schema::quoted(QStringLiteral("Idx")));
        bound << day.toString(QStringLiteral("yyyyMMdd")) << day.addDays(1).toString(QStringLiteral("yyyyMMdd"));
    }
    statement += kOrderNewestFirst;

    QSqlQuery query = select(statement, bound);
    QStringList lines;
    lines.reserve(kMaximumLines + 1);
    while (query.next()) {
        // A 10001st row does not fit the list of 10000 lines.
        checkIndex(lines.size(), kMaximumLines);
        lines.append(query.value(0).toString());
    }
    lines.append(QStringLiteral(""));
    return lines;
}

void U_Database::toGETFanUnitLog_Date(const QString &M_Date, int M_GroupLevel, int M_FanUnitLevel,
                                      QStringList &M_LogStr)
{
    trapped(QStringLiteral("toGETFanUnitLog_Date"), [&] {
        const QString table = schema::fanUnitLogTableName(M_GroupLevel);
        M_LogStr = readDay(table, schema::fanUnitLogTable().columnNames(),
                           {QStringLiteral("FanUnitLevel"), QStringLiteral("Date")}, {levelOf(M_FanUnitLevel), M_Date},
                           M_Date);
    });
}

void U_Database::toGETFanLog_Date(const QString &M_Date, int M_GroupLevel, int M_FanUnitLevel, int M_FanLevel,
                                  QStringList &M_LogStr)
{
    trapped(QStringLiteral("toGETFanLog_Date"), [&] {
        const QString table = schema::fanLogTableName(M_GroupLevel);
        M_LogStr = readDay(table, schema::fanLogTable().columnNames(),
                           {QStringLiteral("FanUnitLevel"), QStringLiteral("FanLevel"), QStringLiteral("Date")},
                           {levelOf(M_FanUnitLevel), levelOf(M_FanLevel), M_Date}, M_Date);
    });
}

void U_Database::toGETDeviceEvent_Date(const QString &M_Date, int M_GroupLevel, QStringList &M_LogStr)
{
    trapped(QStringLiteral("toGETDeviceEvent_Date"), [&] {
        const QString table = schema::eventTableName(M_GroupLevel);
        M_LogStr = readDay(table, schema::eventTable().columnNames(), {QStringLiteral("Date")},
                           {M_Date}, M_Date);
    });
}

void U_Database::toGETSystemEvent_Date(const QString &M_Date, QStringList &M_LogStr)
{
    trapped(QStringLiteral("toGETSystemEvent_Date"), [&] {
        const schema::Table *table = schema::findTable(schema::kSystemEvent);
        M_LogStr = readDay(schema::kSystemEvent, table->columnNames(), {QStringLiteral("Date")}, {M_Date},
                           M_Date);
    });
}

} // namespace kwx
