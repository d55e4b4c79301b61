// Service state and the clean-up at start and stop.
#include "database/U_Database.h"

#include "database/Schema.h"

namespace kwx {

void U_Database::toSETService(const QString &M_SystemStatus)
{
    trapped(QStringLiteral("toSETService"), [&] {
        execute(QStringLiteral("UPDATE %1 SET %2=? WHERE %3='Service'").arg(q(schema::kSystemStatus), q("Value"), q("Idx")),
                {M_SystemStatus});
    });
}

void U_Database::toSETDatabase(const QString &M_Model, const QString &M_Version)
{
    trapped(QStringLiteral("toSETDatabase"), [&] {
        execute(QStringLiteral("DELETE FROM %1").arg(q(schema::kSystemUserLoggedin)));
        execute(QStringLiteral("DELETE FROM %1").arg(q(schema::kProcess)));
        execute(QStringLiteral("DELETE FROM %1").arg(q(schema::kRequest)));
        const QString setValue = QStringLiteral("UPDATE %1 SET %2=? WHERE %3=?").arg(q(schema::kSystemStatus), q("Value"), q("Idx"));
        execute(setValue, {M_Model, QStringLiteral("Model")});
        execute(setValue, {M_Version, QStringLiteral("Version")});
    });
}

void U_Database::toSETIPDGroupDisconnected()
{
    trapped(QStringLiteral("toSETIPDGroupDisconnected"), [&] {
        execute(QStringLiteral("UPDATE %1 SET %2='0',%3='0',%4='0',%5='0',%6='0'")
                    .arg(q(schema::kIPDGroup), q("ConnStatus"), q("SearchStatus"), q("PwStatus"), q("FanStatus"), q("TStatus")));
    });
}

void U_Database::toSETFanUnitDisconnected()
{
    trapped(QStringLiteral("toSETFanUnitDisconnected"), [&] {
        execute(QStringLiteral("UPDATE %1 SET %2='#',%3='0'").arg(q(schema::kSensor), q("SensorStatus"), q("TempReadingStatus")));
        execute(QStringLiteral("UPDATE %1 SET %2='#',%3='0',%4='0',%5='0'")
                    .arg(q(schema::kFan), q("FanConnection"), q("FanStatus"), q("FanONOFF"), q("FanSpeed")));
        execute(QStringLiteral("UPDATE %1 SET %2='#',%3='0',%4='0',%5='0',%6='0'")
                    .arg(q(schema::kFanUnit), q("FanUnitStatus"), q("SearchStatus"), q("FanStatus"), q("TStatus"),
                         q("ChangedStatus")));
    });
}

void U_Database::toDELFanUnitSearch()
{
    trapped(QStringLiteral("toDELFanUnitSearch"), [&] {
        // Children first: the foreign keys have no delete action.
        const QString inSearch = QStringLiteral("SELECT %1 FROM %2 WHERE %3='1'").arg(q("FanUnitID"), q(schema::kFanUnit), q("SearchStatus"));
        execute(QStringLiteral("DELETE FROM %1 WHERE %2 IN (%3)").arg(q(schema::kSensor), q("FanUnitID"), inSearch));
        execute(QStringLiteral("DELETE FROM %1 WHERE %2 IN (%3)").arg(q(schema::kFan), q("FanUnitID"), inSearch));
        execute(QStringLiteral("DELETE FROM %1 WHERE %2='1'").arg(q(schema::kFanUnit), q("SearchStatus")));
    });
}

} // namespace kwx
