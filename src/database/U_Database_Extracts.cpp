// Day extracts: one day of one history scope as LogCSVLines, newest first,
// for the daily backup.
#include "database/U_Database.h"

#include "common/KwxError.h"
#include "database/Schema.h"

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

} // namespace

QStringList U_Database::readDay(const QString &table, const QStringList &columns,
                                const QStringList &conditionColumns, const QStringList &values)
{
    // The server joins each row's cells into its line: one value per row to
    // fetch instead of one per column, and the same text.
    QStringList cells;
    for (const QString &column : columns)
        cells.append(QStringLiteral("COALESCE(%1,'')").arg(schema::quoted(column)));
    // A day is its Date: the key says nothing the extract relies on.
    const QString statement = QStringLiteral("SELECT '=\"' || %1 || '\"' FROM %2 WHERE %3")
                                  .arg(cells.join(QStringLiteral(" || '\",=\"' || ")), schema::quoted(table),
                                       conditionOf(conditionColumns))
                              + kOrderNewestFirst;
    SqlRows query = select(statement, values);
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
                           {QStringLiteral("FanUnitLevel"), QStringLiteral("Date")}, {levelOf(M_FanUnitLevel), M_Date});
    });
}

void U_Database::toGETFanLog_Date(const QString &M_Date, int M_GroupLevel, int M_FanUnitLevel, int M_FanLevel,
                                  QStringList &M_LogStr)
{
    trapped(QStringLiteral("toGETFanLog_Date"), [&] {
        const QString table = schema::fanLogTableName(M_GroupLevel);
        M_LogStr = readDay(table, schema::fanLogTable().columnNames(),
                           {QStringLiteral("FanUnitLevel"), QStringLiteral("FanLevel"), QStringLiteral("Date")},
                           {levelOf(M_FanUnitLevel), levelOf(M_FanLevel), M_Date});
    });
}

void U_Database::toGETDeviceEvent_Date(const QString &M_Date, int M_GroupLevel, QStringList &M_LogStr)
{
    trapped(QStringLiteral("toGETDeviceEvent_Date"), [&] {
        const QString table = schema::eventTableName(M_GroupLevel);
        M_LogStr = readDay(table, schema::eventTable().columnNames(), {QStringLiteral("Date")},
                           {M_Date});
    });
}

void U_Database::toGETSystemEvent_Date(const QString &M_Date, QStringList &M_LogStr)
{
    trapped(QStringLiteral("toGETSystemEvent_Date"), [&] {
        const schema::Table *table = schema::findTable(schema::kSystemEvent);
        M_LogStr = readDay(schema::kSystemEvent, table->columnNames(), {QStringLiteral("Date")}, {M_Date});
    });
}

} // namespace kwx
