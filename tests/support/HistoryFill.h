#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

namespace kwx::test {

class PgFixture;

// Bulk rows for a history table (log or event table), written by the server
// in one INSERT ... SELECT over generate_series, so a test or benchmark can
// fill a scope to full size in milliseconds.
struct HistoryFill {
    QString table;                 // e.g. "tb_FanLogGroup01"
    QMap<QString, QString> fixed;  // scope columns and their values, e.g. FanUnitLevel "03"
    int rows = 0;
    QDateTime first;               // Date and Time of row 0
    int stepSeconds = 600;         // row i is first + i * stepSeconds
    // Digits placed after the stamp in every key, so that fills of several
    // scopes at the same instants get different keys.
    QString keyTag = QStringLiteral("0");
    // false: every key begins with its row's own date and time, as the
    // service writes them. true: keys run against time ("Z" and the row
    // number counted down), so key order is the reverse of (Date, Time).
    bool keysAgainstTime = false;
};

// Writes the rows; every column not named above holds "-". Returns the
// number of rows inserted, -1 on failure (the test fails).
int fillHistory(PgFixture &pg, const HistoryFill &fill);

} // namespace kwx::test
