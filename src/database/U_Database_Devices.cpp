// Device tables: the five loaders, the five savers and the four deletes of
// the database component.
#include "database/U_Database.h"

#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "common/Records.h"
#include "common/TextHelpers.h"
#include "database/Schema.h"

#include <QSet>
#include <QVariant>

#include <span>

namespace kwx {
namespace {


// saveRow writes this column itself on each save, so a change list that names it is refused;
// otherwise the column would stand twice in the same SET list.
const QString kLastDateModified = QStringLiteral("LastDateModified");

// Looks up the schema's definition of a table. A miss raises instead of giving null, so callers
// can use the reference directly; inside a trapped member that failure becomes its error-log line.
const schema::Table &tableNamed(const QString &name)
{
    const schema::Table *table = schema::findTable(name);
    if (table == nullptr)
        raiseError(kErrorItemNotFound, QStringLiteral("No table %1 in the schema").arg(name));
    return *table;
}

// The record field that holds `column`. Every column of a device table has a
// field of the same name; a miss is a fault of the program, raised like any
// other failure.
template <typename Record>
QString Record::*fieldOf(std::span<const RecordColumn<Record>> columns, const QString &column)
{
    // The match is exact, case included, and gives a pointer to member: the same entry serves to
    // read the field of one record or write it in another.
    for (const RecordColumn<Record> &entry : columns) {
        if (column == QLatin1String(entry.name))
            return entry.field;
    }
    raiseError(kErrorItemNotFound, column);
}

// Builds the `store` callback of loadRows for one record type. The callback copies `slotOf` but
// only views the column list, so that list must outlive it. `slotOf` returns a reference, which
// makes the assignment land in the shared record itself and not in a copy.
template <typename Record>
std::function<void(int, const QString &, const QString &)> storeInto(std::function<Record &(int slot)> slotOf,
                                                                     std::span<const RecordColumn<Record>> columns)
{
    return [slotOf, columns](int slot, const QString &column, const QString &value) {
        slotOf(slot).*fieldOf(columns, column) = value;
    };
}

// Builds the `valueOf` callback of saveRow. It holds the record by reference and reads a field at
// the moment it is asked for, so the record must live until the save has finished.
template <typename Record>
std::function<QString(const QString &)> valuesOf(const Record &record, std::span<const RecordColumn<Record>> columns)
{
    return [&record, columns](const QString &column) { return record.*fieldOf(columns, column); };
}

// Whole rows of `table` with a condition, an order and a limit; the columns
// come in table order.
QString selectRows(const QString &table, const QString &condition, const QString &orderColumn, int limit)
{
    QString statement = schema::selectRowStatement(tableNamed(table));
    // `condition` is a column name, not an SQL expression. When it is given, the caller must bind
    // exactly one value to the mark; when it is empty, none.
    if (!condition.isEmpty())
        statement += QStringLiteral(" WHERE %1=?").arg(schema::quoted(condition));
    if (!orderColumn.isEmpty())
        statement += QStringLiteral(" ORDER BY %1").arg(schema::quoted(orderColumn));
    // 0 means no limit. The number can go straight into the text because it is an int; texts are
    // bound instead.
    if (limit > 0)
        statement += QStringLiteral(" LIMIT %1").arg(limit);
    return statement;
}

// A SQL NULL raises here, while an empty text passes as an ordinary value. Without this check a
// NULL would silently turn into an empty field.
QString readValue(const SqlRows &rows, int index)
{
    const QVariant value = rows.value(index);
    if (value.isNull())
        raiseError(kErrorInvalidUseOfNull);
    return value.toString();
}

} // namespace

// ---- Loaders ----------------------------------------------------------------

void U_Database::loadRows(const QString &statement, const QStringList &values, const QString &levelColumn,
                          int slotCount, const std::function<void(int, const QString &, const QString &)> &store)
{
    SqlRows rows = select(statement, values);
    // The position is found once and holds for every row. A missing level column raises even when
    // the result has no rows.
    const int levelIndexInRow = rows.indexOf(levelColumn);
    if (levelIndexInRow < 0)
        raiseError(kErrorItemNotFound, QStringLiteral("No column %1 in the result").arg(levelColumn));
    const int columnCount = rows.columnCount();
    while (rows.next()) {
        // The level chooses the slot; the key is read before the slot is
        // checked, and nothing of a row with a bad level is stored.
        const int slot = levelIndex(readValue(rows, levelIndexInRow));
        // The value is dropped: the call is there for its NULL check on the first column, so that
        // a row without a key fails before its slot is looked at.
        readValue(rows, 0);
        // Slots are 0-based while levels start at 1: level 3 goes to slot 2, and with a slotCount
        // of 1 only level 1 is accepted.
        checkIndex(slot, slotCount);
        // Columns are stored as they are read. A NULL in the fourth column raises after the first
        // three are already in the record, and rows stored earlier stay as well.
        for (int column = 0; column < columnCount; ++column)
            store(slot, rows.columnName(column), readValue(rows, column));
    }
}

void U_Database::toGETIPDGroup(int M_GroupLevel)
{
    trapped(QStringLiteral("toGETIPDGroup"), [&] {
        // Both branches share this callback, since the slot comes from the row's GroupLevel in
        // either case.
        const auto store = storeInto<T_IPDGroup>([](int slot) -> T_IPDGroup & { return g_IPDGroup(slot); },
                                                 ipdGroupColumns());
        // 99 stands for all groups and is tested before g_IPDGroup is called, so it is never used
        // as a record index.
        if (M_GroupLevel == 99) {
            loadRows(selectRows(schema::kIPDGroup, QString(), QStringLiteral("GroupLevel"), 30), {},
                     QStringLiteral("GroupLevel"), kGroupCount, store);
            return;
        }
        // The key comes from the record in memory, so GroupID must be filled before a single group
        // can be loaded. The row then goes to the slot of its own GroupLevel, which need not be
        // M_GroupLevel.
        const QString groupId = g_IPDGroup(M_GroupLevel).GroupID;
        loadRows(selectRows(schema::kIPDGroup, QStringLiteral("GroupID"), QStringLiteral("GroupLevel"), 30), {groupId},
                 QStringLiteral("GroupLevel"), kGroupCount, store);
    });
}

void U_Database::toGETIPDongle(int M_GroupLevel)
{
    trapped(QStringLiteral("toGETIPDongle"), [&] {
        const QString groupId = g_IPDGroup(M_GroupLevel).GroupID;
        // There is no order and no limit here: if several rows carry this GroupID and the same
        // level, the one read last stays in the record.
        loadRows(selectRows(schema::kIPDongle, QStringLiteral("GroupID"), QString(), 0), {groupId},
                 QStringLiteral("GroupLevel"), kGroupCount,
                 storeInto<T_IPDongle>([](int slot) -> T_IPDongle & { return g_IPDongle(slot); }, ipDongleColumns()));
    });
}

void U_Database::toGETFanUnit(int M_GroupLevel)
{
    trapped(QStringLiteral("toGETFanUnit"), [&] {
        const QString groupId = g_IPDGroup(M_GroupLevel).GroupID;
        // Only the unit's slot comes from the row; the group is the one asked for. If no row
        // matches, nothing is stored and nothing is logged.
        loadRows(selectRows(schema::kFanUnit, QStringLiteral("GroupID"), QStringLiteral("FanUnitLevel"),
                            kFanUnitsPerGroup),
                 {groupId}, QStringLiteral("FanUnitLevel"), kFanUnitsPerGroup,
                 storeInto<T_FanUnit>([&](int slot) -> T_FanUnit & { return g_FanUnit(M_GroupLevel, slot); },
                                      fanUnitColumns()));
    });
}

void U_Database::toGETFan(int M_GroupLevel, int M_FanUnitLevel)
{
    trapped(QStringLiteral("toGETFan"), [&] {
        // The unit record must already hold its FanUnitID, so the units of a group are loaded
        // before their fans and sensors.
        const QString unitId = g_FanUnit(M_GroupLevel, M_FanUnitLevel).FanUnitID;
        loadRows(selectRows(schema::kFan, QStringLiteral("FanUnitID"), QStringLiteral("FanLevel"), kFansPerUnit),
                 {unitId}, QStringLiteral("FanLevel"), kFansPerUnit,
                 storeInto<T_Fan>([&](int slot) -> T_Fan & { return g_Fan(M_GroupLevel, M_FanUnitLevel, slot); },
                                  fanColumns()));
    });
}

void U_Database::toGETSensor(int M_GroupLevel, int M_FanUnitLevel)
{
    trapped(QStringLiteral("toGETSensor"), [&] {
        const QString unitId = g_FanUnit(M_GroupLevel, M_FanUnitLevel).FanUnitID;
        // One row at most is read, the first by SensorLevel. If its level is not 1, the load fails
        // and is logged, and no further row is tried.
        loadRows(selectRows(schema::kSensor, QStringLiteral("FanUnitID"), QStringLiteral("SensorLevel"), 1), {unitId},
                 QStringLiteral("SensorLevel"), 1,
                 storeInto<T_Sensor>(
                     [&](int slot) -> T_Sensor & { return g_Sensor(M_GroupLevel, M_FanUnitLevel, slot); },
                     sensorColumns()));
    });
}

// ---- Savers -----------------------------------------------------------------

bool U_Database::saveRow(const QString &member, const QString &table, const QString &keyColumn, const QString &keyValue,
                         const ChangeList &changes, const std::function<QString(const QString &)> &valueOf)
{
    // Updates the row first and inserts only when the update found none. Values are read through
    // `valueOf`, so the change list says which columns to write, never what to write.
    const schema::Table &definition = tableNamed(table);

    // Column names reach the statement only from the schema, after an exact
    // match with the list.
    QStringList assignments;
    // The order must follow the '?' marks: listed columns, LastDateModified, then the key. Two
    // listed columns give SET with three marks and WHERE with one, so four values.
    QStringList values;
    QSet<QString> listed;
    // The whole list is checked before anything runs, so one bad name leaves the table untouched.
    for (int entry = 0; entry < changes.count(); ++entry) {
        const QString &name = changes.at(entry);
        const int column = definition.columnIndex(name);
        if (column < 0 || name == kLastDateModified)
            raiseError(kErrorItemNotFound, name);
        if (listed.contains(name))
            raiseError(kErrorInvalidCall, QStringLiteral("Column listed twice: %1").arg(name));
        listed.insert(name);
        const QString &columnName = definition.columns[column].name;
        assignments.append(schema::quoted(columnName) + QStringLiteral("=?"));
        values.append(valueOf(columnName));
    }
    assignments.append(schema::quoted(kLastDateModified) + QStringLiteral("=?"));
    // The time stamp is the one the record holds; none is made here, so the caller sets it in the
    // record before saving.
    values.append(valueOf(kLastDateModified));
    values.append(keyValue);

    int touched = execute(QStringLiteral("UPDATE %1 SET %2 WHERE %3=?")
                              .arg(schema::quoted(table), assignments.join(QLatin1Char(',')), schema::quoted(keyColumn)),
                          values);
    // Only 0 leads to the insert. An update that touched two rows is not followed by one; it stays
    // done, and the save reports false.
    if (touched == 0) {
        QStringList row;
        // The insert takes every column, not just the listed ones, so the record must be complete.
        // The values follow the column order of the definition.
        for (const schema::Column &column : definition.columns)
            row.append(valueOf(column.name));
        touched = execute(schema::insertRowStatement(definition), row);
    }
    return changedOneRow(member, touched, QStringLiteral("row \"%1\" of %2").arg(printableText(keyValue), schema::quoted(table)));
}

bool U_Database::toSETIPDGroup(int M_GroupLevel, const ChangeList &M_FieldChanged)
{
    // An empty list returns before the record is looked up, so the level is not checked in that
    // case.
    if (M_FieldChanged.count() < 1)
        return true;
    // Kept apart from the result of trapped(), which is true whenever nothing was raised, even if
    // saveRow reported a wrong row count. After an exception it is still false.
    bool saved = false;
    trapped(QStringLiteral("toSETIPDGroup"), [&] {
        const T_IPDGroup &group = g_IPDGroup(M_GroupLevel);
        saved = saveRow(QStringLiteral("toSETIPDGroup"), schema::kIPDGroup, QStringLiteral("GroupID"), group.GroupID, M_FieldChanged,
                        valuesOf(group, ipdGroupColumns()));
    });
    return saved;
}

bool U_Database::toSETIPDongle(int M_GroupLevel, const ChangeList &M_FieldChanged)
{
    if (M_FieldChanged.count() < 1)
        return true;
    bool saved = false;
    trapped(QStringLiteral("toSETIPDongle"), [&] {
        // Keyed on GroupID (the table's key is GroupLevel; both hold the
        // group's level).
        const T_IPDongle &dongle = g_IPDongle(M_GroupLevel);
        saved = saveRow(QStringLiteral("toSETIPDongle"), schema::kIPDongle, QStringLiteral("GroupID"), dongle.GroupID, M_FieldChanged,
                        valuesOf(dongle, ipDongleColumns()));
    });
    return saved;
}

bool U_Database::toSETFanUnit(int M_GroupLevel, int M_FanUnitLevel, const ChangeList &M_FieldChanged)
{
    if (M_FieldChanged.count() < 1)
        return true;
    bool saved = false;
    trapped(QStringLiteral("toSETFanUnit"), [&] {
        const T_FanUnit &unit = g_FanUnit(M_GroupLevel, M_FanUnitLevel);
        // The row is found by the FanUnitID the record holds now; the two levels only select the
        // record.
        saved = saveRow(QStringLiteral("toSETFanUnit"), schema::kFanUnit, QStringLiteral("FanUnitID"), unit.FanUnitID, M_FieldChanged,
                        valuesOf(unit, fanUnitColumns()));
    });
    return saved;
}

bool U_Database::toSETFan(int M_GroupLevel, int M_FanUnitLevel, int M_FanLevel, const ChangeList &M_FieldChanged)
{
    if (M_FieldChanged.count() < 1)
        return true;
    bool saved = false;
    trapped(QStringLiteral("toSETFan"), [&] {
        const T_Fan &fan = g_Fan(M_GroupLevel, M_FanUnitLevel, M_FanLevel);
        saved = saveRow(QStringLiteral("toSETFan"), schema::kFan, QStringLiteral("FanID"), fan.FanID, M_FieldChanged, valuesOf(fan, fanColumns()));
    });
    return saved;
}

bool U_Database::toSETSensor(int M_GroupLevel, int M_FanUnitLevel, int M_SensorLevel,
                             const ChangeList &M_FieldChanged)
{
    if (M_FieldChanged.count() < 1)
        return true;
    bool saved = false;
    trapped(QStringLiteral("toSETSensor"), [&] {
        // Three indexes pick the record, but the statement is keyed on SensorID alone.
        const T_Sensor &sensor = g_Sensor(M_GroupLevel, M_FanUnitLevel, M_SensorLevel);
        saved = saveRow(QStringLiteral("toSETSensor"), schema::kSensor, QStringLiteral("SensorID"), sensor.SensorID, M_FieldChanged,
                        valuesOf(sensor, sensorColumns()));
    });
    return saved;
}

// ---- Deletes ----------------------------------------------------------------

void U_Database::toDELIPDongle(int M_GroupLevel)
{
    trapped(QStringLiteral("toDELIPDongle"), [&] {
        // The callers reset the dongle record just before; the group record
        // still holds the key.
        const QString groupId = g_IPDGroup(M_GroupLevel).GroupID;
        // The row count is not looked at: deleting a dongle that has no row is silent, and only a
        // failed statement is logged.
        execute(QStringLiteral("DELETE FROM %1 WHERE %2=?").arg(schema::quoted(schema::kIPDongle),
                                                                schema::quoted(QStringLiteral("GroupID"))),
                {groupId});
    });
}

void U_Database::toDELFanUnit(int M_GroupLevel, int M_FanUnitLevel)
{
    trapped(QStringLiteral("toDELFanUnit"), [&] {
        // Fans and sensors are deleted by their own members, which read this same FanUnitID. The
        // unit record must therefore keep it until all three deletes have run.
        const QString unitId = g_FanUnit(M_GroupLevel, M_FanUnitLevel).FanUnitID;
        execute(QStringLiteral("DELETE FROM %1 WHERE %2=?").arg(schema::quoted(schema::kFanUnit),
                                                                schema::quoted(QStringLiteral("FanUnitID"))),
                {unitId});
    });
}

void U_Database::toDELFan(int M_GroupLevel, int M_FanUnitLevel)
{
    trapped(QStringLiteral("toDELFan"), [&] {
        const QString unitId = g_FanUnit(M_GroupLevel, M_FanUnitLevel).FanUnitID;
        // Keyed on the unit, so one statement removes all its fans, whatever their level.
        execute(QStringLiteral("DELETE FROM %1 WHERE %2=?").arg(schema::quoted(schema::kFan),
                                                                schema::quoted(QStringLiteral("FanUnitID"))),
                {unitId});
    });
}

void U_Database::toDELSensor(int M_GroupLevel, int M_FanUnitLevel)
{
    trapped(QStringLiteral("toDELSensor"), [&] {
        const QString unitId = g_FanUnit(M_GroupLevel, M_FanUnitLevel).FanUnitID;
        // Also keyed on the unit and not on SensorID, so sensor rows of levels that toGETSensor
        // would not load are removed too.
        execute(QStringLiteral("DELETE FROM %1 WHERE %2=?").arg(schema::quoted(schema::kSensor),
                                                                schema::quoted(QStringLiteral("FanUnitID"))),
                {unitId});
    });
}

} // namespace kwx
