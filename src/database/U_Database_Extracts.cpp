// Day extracts: one day of one history scope as LogCSVLines, newest first,
// for the daily backup.
#include "database/U_Database.h"

#include "common/KwxError.h"
#include "database/Schema.h"

#include <QSqlRecord>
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

QString newestFirst(const QString &selectStatement, const QStringList &conditionColumns)
{
    QStringList parts;
    for (const QString &column : conditionColumns)
        parts.append(schema::quoted(column) + QStringLiteral("=?"));
    return selectStatement + QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND ")) +
           QStringLiteral(" ORDER BY %1 DESC,%2 DESC")
               .arg(schema::quoted(QStringLiteral("Date")), schema::quoted(QStringLiteral("Time")));
}

} // namespace

QStringList U_Database::readDay(const QString &statement, const QStringList &values)
{
    QSqlQuery query = select(statement, values);
    QStringList lines;
    lines.reserve(kMaximumLines + 1);
    QStringList cells;
    while (query.next()) {
        // A 10001st row does not fit the list of 10000 lines.
        checkIndex(lines.size(), kMaximumLines);
        if (lines.isEmpty())
            cells.resize(query.record().count());
        for (qsizetype column = 0; column < cells.size(); ++column) {
            // The value goes in unchanged: nothing inside is escaped.
            cells[column] = QStringLiteral("=\"") + query.value(int(column)).toString() + QLatin1Char('"');
        }
        lines.append(cells.join(QLatin1Char(',')));
    }
    lines.append(QStringLiteral(""));
    return lines;
}

void U_Database::toGETFanUnitLog_Date(const QString &M_Date, int M_GroupLevel, int M_FanUnitLevel,
                                      QStringList &M_LogStr)
{
    trapped(QStringLiteral("toGETFanUnitLog_Date"), [&] {
        const QString statement =
            newestFirst(schema::selectRowStatement(schema::fanUnitLogTable(), schema::fanUnitLogTableName(M_GroupLevel)),
                        {QStringLiteral("FanUnitLevel"), QStringLiteral("Date")});
        M_LogStr = readDay(statement, {levelOf(M_FanUnitLevel), M_Date});
    });
}

void U_Database::toGETFanLog_Date(const QString &M_Date, int M_GroupLevel, int M_FanUnitLevel, int M_FanLevel,
                                  QStringList &M_LogStr)
{
    trapped(QStringLiteral("toGETFanLog_Date"), [&] {
        const QString statement =
            newestFirst(schema::selectRowStatement(schema::fanLogTable(), schema::fanLogTableName(M_GroupLevel)),
                        {QStringLiteral("FanUnitLevel"), QStringLiteral("FanLevel"), QStringLiteral("Date")});
        M_LogStr = readDay(statement, {levelOf(M_FanUnitLevel), levelOf(M_FanLevel), M_Date});
    });
}

void U_Database::toGETDeviceEvent_Date(const QString &M_Date, int M_GroupLevel, QStringList &M_LogStr)
{
    trapped(QStringLiteral("toGETDeviceEvent_Date"), [&] {
        const QString statement = newestFirst(
            schema::selectRowStatement(schema::eventTable(), schema::eventTableName(M_GroupLevel)),
            {QStringLiteral("Date")});
        M_LogStr = readDay(statement, {M_Date});
    });
}

void U_Database::toGETSystemEvent_Date(const QString &M_Date, QStringList &M_LogStr)
{
    trapped(QStringLiteral("toGETSystemEvent_Date"), [&] {
        const schema::Table *table = schema::findTable(schema::kSystemEvent);
        const QString statement = newestFirst(schema::selectRowStatement(*table), {QStringLiteral("Date")});
        M_LogStr = readDay(statement, {M_Date});
    });
}

} // namespace kwx
