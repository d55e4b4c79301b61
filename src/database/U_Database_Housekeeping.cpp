// Service state and the clean-up at start and stop.
#include "database/U_Database.h"

#include "database/Schema.h"

namespace kwx {

// Keeps the stored service state and brings device tables back to a known condition. Single values
// go into rows of the status table picked by their Idx and are checked through changedOneRow. The
// other statements work on whole tables or on every unit marked as searching, and their row counts
// are not looked at, so empty tables are acceptable. Each method runs its statements in order
// inside one trapped call, so an exception in one skips those after it.
bool U_Database::toSETService(const QString &M_SystemStatus)
{
    // Stays false when the update throws before a result is assigned.
    bool stored = false;
    trapped(QStringLiteral("toSETService"), [&] {
        stored = changedOneRow(QStringLiteral("toSETService"),
                               execute(QStringLiteral("UPDATE %1 SET %2=? WHERE %3='Service'").arg(schema::quoted(schema::kSystemStatus), schema::quoted("Value"), schema::quoted("Idx")),
                                       {M_SystemStatus}),
                               QStringLiteral("row \"Service\" of \"tb_SystemStatus\""));
    });
    return stored;
}

// The login, process and request tables are emptied before model and version are written.
void U_Database::toSETDatabase(const QString &M_Model, const QString &M_Version)
{
    trapped(QStringLiteral("toSETDatabase"), [&] {
        execute(QStringLiteral("DELETE FROM %1").arg(schema::quoted(schema::kSystemUserLoggedin)));
        execute(QStringLiteral("DELETE FROM %1").arg(schema::quoted(schema::kProcess)));
        execute(QStringLiteral("DELETE FROM %1").arg(schema::quoted(schema::kRequest)));
        // Both updates share this text, so their lists must give the new value first and the row's
        // Idx second.
        const QString setValue = QStringLiteral("UPDATE %1 SET %2=? WHERE %3=?").arg(schema::quoted(schema::kSystemStatus), schema::quoted("Value"), schema::quoted("Idx"));
        changedOneRow(QStringLiteral("toSETDatabase"), execute(setValue, {M_Model, QStringLiteral("Model")}),
                      QStringLiteral("row \"Model\" of \"tb_SystemStatus\""));
        changedOneRow(QStringLiteral("toSETDatabase"), execute(setValue, {M_Version, QStringLiteral("Version")}),
                      QStringLiteral("row \"Version\" of \"tb_SystemStatus\""));
    });
}

// There is no WHERE clause: every group row is reset, whatever its state.
void U_Database::toSETIPDGroupDisconnected()
{
    trapped(QStringLiteral("toSETIPDGroupDisconnected"), [&] {
        execute(QStringLiteral("UPDATE %1 SET %2='0',%3='0',%4='0',%5='0',%6='0'")
                    .arg(schema::quoted(schema::kIPDGroup), schema::quoted("ConnStatus"), schema::quoted("SearchStatus"), schema::quoted("PwStatus"), schema::quoted("FanStatus"), schema::quoted("TStatus")));
    });
}

// Resets all sensors, fans and units. The sensor status, fan connection and unit status columns
// take '#', the remaining ones '0'.
void U_Database::toSETFanUnitDisconnected()
{
    trapped(QStringLiteral("toSETFanUnitDisconnected"), [&] {
        execute(QStringLiteral("UPDATE %1 SET %2='#',%3='0'").arg(schema::quoted(schema::kSensor), schema::quoted("SensorStatus"), schema::quoted("TempReadingStatus")));
        execute(QStringLiteral("UPDATE %1 SET %2='#',%3='0',%4='0',%5='0'")
                    .arg(schema::quoted(schema::kFan), schema::quoted("FanConnection"), schema::quoted("FanStatus"), schema::quoted("FanONOFF"), schema::quoted("FanSpeed")));
        execute(QStringLiteral("UPDATE %1 SET %2='#',%3='0',%4='0',%5='0',%6='0'")
                    .arg(schema::quoted(schema::kFanUnit), schema::quoted("FanUnitStatus"), schema::quoted("SearchStatus"), schema::quoted("FanStatus"), schema::quoted("TStatus"),
                         schema::quoted("ChangedStatus")));
    });
}

void U_Database::toDELFanUnitSearch()
{
    trapped(QStringLiteral("toDELFanUnitSearch"), [&] {
        // Children first: the foreign keys have no delete action.
        const QString inSearch = QStringLiteral("SELECT %1 FROM %2 WHERE %3='1'").arg(schema::quoted("FanUnitID"), schema::quoted(schema::kFanUnit), schema::quoted("SearchStatus"));
        // The subselect finds the searching units in the unit table itself. Were the units deleted
        // first, it would match nothing and their sensors and fans would not be removed.
        execute(QStringLiteral("DELETE FROM %1 WHERE %2 IN (%3)").arg(schema::quoted(schema::kSensor), schema::quoted("FanUnitID"), inSearch));
        execute(QStringLiteral("DELETE FROM %1 WHERE %2 IN (%3)").arg(schema::quoted(schema::kFan), schema::quoted("FanUnitID"), inSearch));
        // Uses the same test as the subselect, SearchStatus '1', so it removes the units whose
        // sensors and fans were just deleted.
        execute(QStringLiteral("DELETE FROM %1 WHERE %2='1'").arg(schema::quoted(schema::kFanUnit), schema::quoted("SearchStatus")));
    });
}

} // namespace kwx
