/*
 * Caches row counts by table, then by scope key. A counting pass replaces a table's entry and
 * stamps its time, later adjustments shift single scopes without renewing that time, and lookups
 * answer until the entry expires. The caller supplies the clock.
 */
#include "database/HistoryScopeCounts.h"

#include <QChar>

namespace kwx {

QString HistoryScopeCounts::scopeKey(const QStringList &scopeValues)
{
    // U+0000 cannot be stored in a PostgreSQL text, so it never appears in a
    // level value and the joined key is unambiguous.
    return scopeValues.join(QChar(0));
}

std::optional<HistoryScopeCounts::Scope> HistoryScopeCounts::find(const QString &table,
                                                                  const QStringList &scopeValues,
                                                                  qint64 nowMs) const
{
    const auto counted = tables_.constFind(table);
    if (counted == tables_.constEnd())
        return std::nullopt;
    // A clock set back voids the count too: counted at 5000 and asked at 4000, the age of -1000
    // would pass the first test.
    if (nowMs - counted->countedAtMs > maxAgeMs_ || nowMs < counted->countedAtMs)
        return std::nullopt;
    return counted->scopes.value(scopeKey(scopeValues), Scope{});
}

void HistoryScopeCounts::setTable(const QString &table, const QHash<QString, Scope> &scopes, qint64 nowMs)
{
    tables_.insert(table, TableCounts{nowMs, scopes});
}

void HistoryScopeCounts::adjust(const QString &table, const QStringList &scopeValues, qint64 delta)
{
    const auto counted = tables_.find(table);
    // Creating an entry here would make find() report the table's other scopes as empty instead of
    // uncounted.
    if (counted == tables_.end())
        return;
    Scope &scope = counted->scopes[scopeKey(scopeValues)];
    scope.rows = qMax<qint64>(0, scope.rows + delta);
}

void HistoryScopeCounts::forget(const QString &table)
{
    tables_.remove(table);
}

void HistoryScopeCounts::forgetAll()
{
    tables_.clear();
}

} // namespace kwx
