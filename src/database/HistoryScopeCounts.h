#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace kwx {

// Row counts of the history scopes (a unit's rows of a unit log table, a
// fan's rows of a fan log table, a whole event table), kept so that a log
// write need not count its scope: the tables have no index but their key,
// so a count reads the whole table.
//
// A table is counted once, all its scopes in one pass, the first time one of
// its scopes is written, and again when its counts are older than the
// maximum age or were forgotten. Between counts the owner keeps them exact by
// adjusting them by the rows each of its own statements touched, and forgets
// a table whenever a write to it fails, so that a statement whose outcome is
// unknown never leaves a wrong count behind.
//
// Invariant relied on: nothing but the owner adds or removes history rows
// between two counts. Rows removed by others make a scope look fuller than it
// is, so it is trimmed further than needed until the next count; rows added
// by others let it hold more than the bound until then. The maximum age
// bounds both.
//
// Each scope also remembers whether every row's key starts with the digits of
// its own Date and Time. The keys made by this service always do, and then
// the oldest rows by (Date, Time) are the first rows in key order, which the
// key's index finds without reading the table.
class HistoryScopeCounts {
public:
    struct Scope {
        qint64 rows = 0;
        // Every row's key stamp equals its Date and Time.
        bool keyOrdered = true;
    };

    // A count of a full fan log table reads some 300 000 rows (about half a
    // second here, during which the service's one thread waits), so counts
    // are taken again once a day rather than more often.
    static constexpr qint64 kDefaultMaxAgeMs = 24LL * 60LL * 60LL * 1000LL;

    // The scope's count; nullopt when the table must be counted first.
    // A table that was counted but holds no row of the scope gives an empty
    // scope.
    std::optional<Scope> find(const QString &table, const QStringList &scopeValues, qint64 nowMs) const;

    // Replaces every count of `table` with the result of one counting pass.
    void setTable(const QString &table, const QHash<QString, Scope> &scopes, qint64 nowMs);

    // Adds `delta` (negative for deleted rows) to a scope of a counted table.
    void adjust(const QString &table, const QStringList &scopeValues, qint64 delta);

    void forget(const QString &table);
    void forgetAll();

    void setMaxAgeMs(qint64 maxAgeMs) { maxAgeMs_ = maxAgeMs; }

    // The key of a scope within its table's counts.
    static QString scopeKey(const QStringList &scopeValues);

private:
    struct TableCounts {
        qint64 countedAtMs = 0;
        QHash<QString, Scope> scopes;
    };

    QHash<QString, TableCounts> tables_;
    qint64 maxAgeMs_ = kDefaultMaxAgeMs;
};

} // namespace kwx
