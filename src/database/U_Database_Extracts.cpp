// Day extracts: one day of one history scope as LogCSVLines, newest first,
// for the daily backup.
#include "database/U_Database.h"

#include "common/ErrorLog.h"
#include "common/SystemLimits.h"
#include "common/KwxError.h"
#include "database/Schema.h"

#include <QVariant>

namespace kwx {
namespace {

// Reads the history rows of one date as text lines that the server has already joined, by two
// routes. The `_Date` methods fetch a single slot through readDay, which filters on the level
// columns in SQL. The `_Day` methods read the table's day once through readDaySlots and spread the
// rows over slots with an index function. Both routes close a list with an empty line, but they
// treat too many rows differently: readDay gives up the extract, while readDaySlots drops just the
// slot concerned.
constexpr int kMaximumLines = 10000;

// Two digits of a 0-based index + 1: "00" followed by the number, last two
// characters.
QString levelOf(int index)
{
    // Index 0 gives "001", cut to "01"; index 9 gives "0010", cut to "10". Levels stay distinct
    // for indexes 0 to 98 only, because 99 is cut to "00".
    return (QStringLiteral("00") + QString::number(index + 1)).right(2);
}

// The leading space separates it from the condition before it. It has to stay the end of the
// statement, since readDaySlots appends a further sort column directly.
const QString kOrderNewestFirst = QStringLiteral(" ORDER BY \"Date\" DESC,\"Time\" DESC");

// The placeholders follow the order of the columns, so the bound values must be listed in that
// same order.
QString conditionOf(const QStringList &columns)
{
    QStringList parts;
    for (const QString &column : columns)
        parts.append(schema::quoted(column) + QStringLiteral("=?"));
    return parts.join(QStringLiteral(" AND "));
}

// The 0-based index of a two-digit level "01" .. count, exactly as the
// single-slot extracts compare it; -1 for any other text.
int indexOfLevel(const QString &level, int count)
{
    // Testing the size first keeps at(1) within the text. The digit tests refuse texts such as
    // "+1", which toInt would accept as a number.
    if (level.size() != 2 || !level.at(0).isDigit() || !level.at(1).isDigit())
        return -1;
    // With a count of 4, "01" gives 0 and "04" gives 3, while "00" and "05" give -1.
    const int number = level.toInt();
    return number >= 1 && number <= count ? number - 1 : -1;
}

// The cells of a row joined into its LogCSVLine by the server.
QString lineExpression(const QStringList &columns)
{
    QStringList cells;
    // In SQL a NULL operand makes the whole concatenation NULL, so one NULL cell would cost the
    // entire line without COALESCE.
    for (const QString &column : columns)
        cells.append(QStringLiteral("COALESCE(%1,'')").arg(schema::quoted(column)));
    // Cells a and b come out as ="a",="b": the separator closes one cell and opens the next.
    return QStringLiteral("'=\"' || %1 || '\"'").arg(cells.join(QStringLiteral(" || '\",=\"' || ")));
}

} // namespace

// `slotOf` receives the level texts in the order of `levelColumns` and returns a slot below
// `slotCount`, or a negative number to skip the row. In the result an overflowed slot holds no
// value, whereas a slot without rows holds a list with one empty line.
U_Database::DaySlots U_Database::readDaySlots(const QString &member, const QString &table, const QStringList &columns,
                                              const QStringList &levelColumns, const QString &date, int slotCount,
                                              const std::function<int(const QStringList &levels)> &slotOf)
{
    QStringList selected;
    for (const QString &column : levelColumns)
        selected.append(schema::quoted(column));
    // The line is selected last, so its position in the row equals the number of level columns.
    selected.append(lineExpression(columns));
    // Rows of one Date, so the order is Time; the key settles equal times,
    // so the same day always gives the same files.
    const QString statement = QStringLiteral("SELECT %1 FROM %2 WHERE %3=?")
                                  .arg(selected.join(QLatin1Char(',')), schema::quoted(table),
                                       schema::quoted(QStringLiteral("Date")))
                              + kOrderNewestFirst + QStringLiteral(",\"Idx\" DESC");
    // A whole table is read for the day.
    const SqlSession::LongerStatements wholeTable(session_, kServiceWholeTableStatementMs);
    SqlRows query = select(statement, {date});
    // Every slot starts with an empty list rather than without a value, so that a quiet slot can
    // be told from an overflowed one.
    DaySlots daySlots(slotCount, QStringList());
    QList<bool> overflowed(slotCount, false);
    const int levelCount = levelColumns.size();
    QStringList levels;
    while (query.next()) {
        // The list is reused between rows; without clearing, `slotOf` would keep seeing the levels
        // of the first row.
        levels.clear();
        for (int column = 0; column < levelCount; ++column)
            levels.append(query.value(column).toString());
        const int slot = slotOf(levels);
        if (slot < 0 || overflowed[slot])
            continue;
        QStringList &lines = *daySlots[slot];
        // At most 10000 lines per slot, as the single-slot extract holds.
        if (lines.size() == kMaximumLines) {
            // The flag is needed beside the emptied list, which would otherwise start filling
            // again with the older rows. The slot loses its value only after the loop, where the
            // overflow is also logged once.
            overflowed[slot] = true;
            lines = QStringList();
            continue;
        }
        lines.append(query.value(levelCount).toString());
    }
    for (int slot = 0; slot < slotCount; ++slot) {
        if (overflowed[slot]) {
            daySlots[slot].reset();
            logErrorNumber(member, kErrorSubscriptOutOfRange,
                           QStringLiteral("more than %1 rows in slot %2 of %3 on %4")
                               .arg(kMaximumLines).arg(slot + 1).arg(table, date));
        } else {
            // The closing line comes on top of the limit, so a full slot holds 10001 entries.
            daySlots[slot]->append(QStringLiteral(""));
        }
    }
    return daySlots;
}

// Slot 0 belongs to level "01". `M_Slots` is assigned after the read has finished, so a read that
// throws leaves its former content in place.
bool U_Database::toGETFanUnitLog_Day(const QString &M_Date, int M_GroupLevel, DaySlots &M_Slots)
{
    const QString member = QStringLiteral("toGETFanUnitLog_Day");
    return trapped(member, [&] {
        M_Slots = readDaySlots(member, schema::fanUnitLogTableName(M_GroupLevel), schema::fanUnitLogTable().columnNames(),
                               {QStringLiteral("FanUnitLevel")}, M_Date, kFanUnitsPerGroup,
                               [](const QStringList &levels) { return indexOfLevel(levels[0], kFanUnitsPerGroup); });
    });
}

bool U_Database::toGETFanLog_Day(const QString &M_Date, int M_GroupLevel, DaySlots &M_Slots)
{
    const QString member = QStringLiteral("toGETFanLog_Day");
    return trapped(member, [&] {
        M_Slots = readDaySlots(member, schema::fanLogTableName(M_GroupLevel), schema::fanLogTable().columnNames(),
                               {QStringLiteral("FanUnitLevel"), QStringLiteral("FanLevel")}, M_Date,
                               kFanUnitsPerGroup * kFansPerUnit, [](const QStringList &levels) {
                                   const int unit = indexOfLevel(levels[0], kFanUnitsPerGroup);
                                   const int fan = indexOfLevel(levels[1], kFansPerUnit);
                                   // Slots run fan by fan within a unit: levels "02" and "03" give
                                   // 1 * kFansPerUnit + 2. If either level is invalid the row is
                                   // skipped.
                                   return unit < 0 || fan < 0 ? -1 : unit * kFansPerUnit + fan;
                               });
    });
}

bool U_Database::toGETDeviceEvent_Day(const QString &M_Date, int M_GroupLevel, DaySlots &M_Slots)
{
    const QString member = QStringLiteral("toGETDeviceEvent_Day");
    return trapped(member, [&] {
        // Without level columns the joined line is column 0, and the single slot takes every row
        // of the date.
        M_Slots = readDaySlots(member, schema::eventTableName(M_GroupLevel), schema::eventTable().columnNames(), {},
                               M_Date, 1, [](const QStringList &) { return 0; });
    });
}

// `values` pairs with `conditionColumns` by position. A date without rows gives a list with one
// empty line, not an empty list.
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
    const SqlSession::LongerStatements wholeTable(session_, kServiceWholeTableStatementMs);
    SqlRows query = select(statement, values);
    QStringList lines;
    // One place more than the row limit, for the closing empty line.
    lines.reserve(kMaximumLines + 1);
    while (query.next()) {
        // A 10001st row does not fit the list of 10000 lines.
        checkIndex(lines.size(), kMaximumLines);
        lines.append(query.value(0).toString());
    }
    lines.append(QStringLiteral(""));
    return lines;
}

// The unit level arrives as a 0-based index and is turned into its two-digit text for the
// comparison, so 0 selects "01".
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
        // Three conditions take three values in the same order: unit level, fan level, date.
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
        // System events have one table for all groups, so its definition is looked up by the table
        // name itself.
        const schema::Table *table = schema::findTable(schema::kSystemEvent);
        M_LogStr = readDay(schema::kSystemEvent, table->columnNames(), {QStringLiteral("Date")}, {M_Date});
    });
}

} // namespace kwx
