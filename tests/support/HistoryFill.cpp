/*
 * Fills a history table with one INSERT ... SELECT that the server expands over generate_series.
 * It walks the schema's columns in order and gives each an SQL expression in the row number i: a
 * key, a date, a time, a bound value or a dash. Texts for the placeholders are gathered in the
 * same walk, so their order follows the question marks in the statement.
 */
#include "support/HistoryFill.h"

#include "database/Schema.h"
#include "support/PgFixture.h"

#include <gtest/gtest.h>

namespace kwx::test {

int fillHistory(PgFixture &pg, const HistoryFill &fill)
{
    const schema::Table *table = schema::findTable(fill.table);
    if (table == nullptr) {
        ADD_FAILURE() << "no history table " << fill.table.toStdString();
        return -1;
    }
    // The series' instant of row i, as local wall time without zone.
    const QString moment =
        QStringLiteral("(TIMESTAMP '%1' + (i * %2) * INTERVAL '1 second')")
            .arg(fill.first.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
            .arg(fill.stepSeconds);
    // What the 14 digits of the stamp and the tag leave of a 25-character key. With the tag "0"
    // that is 10, so row 7 ends in 0000000007. lpad cuts longer numbers, so the digits of the last
    // row must fit.
    const int sequenceWidth = 25 - 14 - int(fill.keyTag.size());
    QStringList values;
    QStringList bound;
    for (const schema::Column &column : table->columns) {
        if (column.name == QLatin1String("Idx")) {
            // With 3 rows the numbers run 3, 2, 1 for i = 0, 1, 2. "Z" and 24 digits again make 25
            // characters.
            if (fill.keysAgainstTime)
                values.append(QStringLiteral("'Z' || lpad((%1 - i)::text, 24, '0')").arg(fill.rows));
            else
                values.append(QStringLiteral("to_char(%1, 'YYYYMMDDHH24MISS') || ? || lpad(i::text, %2, '0')")
                                  .arg(moment)
                                  .arg(sequenceWidth));
            // Only the time-ordered key has a placeholder; binding a tag for the other form would
            // shift the values that follow.
            if (!fill.keysAgainstTime)
                bound.append(fill.keyTag);
        } else if (column.name == QLatin1String("Date")) {
            values.append(QStringLiteral("to_char(%1, 'YYYY/MM/DD')").arg(moment));
        } else if (column.name == QLatin1String("Time")) {
            values.append(QStringLiteral("to_char(%1, 'HH24:MI:SS')").arg(moment));
        } else if (fill.fixed.contains(column.name)) {
            values.append(QStringLiteral("?"));
            bound.append(fill.fixed.value(column.name));
        } else {
            values.append(QStringLiteral("'-'"));
        }
    }
    // The series includes both ends, hence rows - 1; with 0 rows it is empty and nothing is
    // inserted.
    return pg.exec(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM generate_series(0, %4) AS i")
                       .arg(schema::quoted(fill.table), schema::quotedColumnList(*table),
                            values.join(QLatin1Char(',')))
                       .arg(fill.rows - 1),
                   bound);
}

} // namespace kwx::test
