#include "requests/FanUnitRequests.h"

#include "common/Records.h"
#include "common/RecordChange.h"
#include "common/TextHelpers.h"
#include "common/Validators.h"
#include "database/U_Database.h"
#include "device/U_IPD.h"
#include "requests/DeviceRequests.h"
#include "requests/RequestText.h"

namespace kwx {

namespace {

struct UnitSlot {
    int g;
    int u;
};

UnitSlot unitSlot(const QStringList &parameters)
{
    return {groupIndexParameter(parameters[0]), unitIndexParameter(parameters[1])};
}

QString switchParameter(const QString &text)
{
    if (!isFanSwitch(text))
        refuseRequest(QStringLiteral("switch value is not \"0\" or \"1\""));
    return text;
}

// The fan slot of a fan level parameter (1 .. 9) that holds a fan with a
// device position; refuses the request otherwise.
int fanSlotParameter(const QString &text, const UnitSlot &slot)
{
    const int level = levelParameter(text, kFansPerUnit);
    if (level == 0)
        refuseRequest(QStringLiteral("fan level is not a whole number 1 to 9"));
    const T_Fan &fan = g_Fan(slot.g, slot.u, level - 1);
    if (fan.FanID == QLatin1String("-"))
        refuseRequest(QStringLiteral("fan level %1 names no fan of the unit").arg(levelText(level - 1)));
    return level - 1;
}

// A fan's device position "0" .. "8" as the two-digit sub-level of a
// command; empty when the fan has no known position.
QString fanSubLevel(const T_Fan &fan)
{
    if (fan.FanIndex.size() != 1 || fan.FanIndex[0] < QLatin1Char('0') || fan.FanIndex[0] > QLatin1Char('8'))
        return QString();
    return QStringLiteral("0") + fan.FanIndex;
}

// The marker first, then the pending value, then the entry at the end of the
// unit's priority queue: a failure leaves nothing half done.
void queueCommand(const RequestContext &context, const UnitSlot &slot, QString &pending, const QString &value,
                  const QString &command, const QString &eventNumber)
{
    const QString marker = writeProcessMarker(context, slot.g);
    pending = value;
    context.link(slot.g).toSETProfileList(
        slot.u, commandEntry(marker, context.userId, command, QStringLiteral("-"), eventNumber));
}

QString unitCommand(const char *commandId, int u, const QString &subLevel, const QString &content)
{
    return QLatin1String(commandId) + twoDigits(u) + subLevel + content;
}

void changeUnitText(RequestContext &context, const QStringList &parameters, QString T_FanUnit::*field,
                    QString T_FanUnitPending::*pendingField, const char *commandId, const char *eventNumber)
{
    const UnitSlot slot = unitSlot(parameters);
    const QString text = deviceTextParameter(parameters[2]);
    QString &pending = g_FanUnitPending(slot.g, slot.u).*pendingField;
    if (pending != QLatin1String("-") || !isUnitAnswering(slot.g, slot.u) || text == g_FanUnit(slot.g, slot.u).*field)
        return;
    queueCommand(context, slot, pending, text, unitCommand(commandId, slot.u, QStringLiteral("--"), deviceText16(text)),
                 QLatin1String(eventNumber));
}

// Every marker first, then the pending values and the entries: a marker
// that cannot be written takes back the ones written before it, so the
// unit's fans are switched all or not at all.
void switchAllFans(RequestContext &context, const QStringList &parameters, const QString &value)
{
    // The fan slot digit ends every marker id of these commands.
    requireMarkerRoom(context, 1);
    const UnitSlot slot = unitSlot(parameters);
    if (switchParameter(parameters[2]) != value)
        return;
    if (!isUnitAnswering(slot.g, slot.u))
        return;
    bool isNumber = false;
    const int count = g_FanUnit(slot.g, slot.u).TotalNumberOfFan.toInt(&isNumber);
    if (!isNumber)
        return;
    QList<int> fanSlots;
    for (int f = 0; f < qMin(count, kFansPerUnit); ++f) {
        const T_Fan &fan = g_Fan(slot.g, slot.u, f);
        if (fan.FanID != QLatin1String("-") && !fanSubLevel(fan).isEmpty())
            fanSlots.append(f);
    }
    QStringList markers;
    try {
        for (const int f : fanSlots)
            markers.append(writeProcessMarker(context, slot.g, QString::number(f)));
    } catch (...) {
        for (const QString &marker : markers) {
            try {
                context.database().toDELProcess(marker);
            } catch (...) {
                // Markers are all deleted when the group disconnects and at stop.
            }
        }
        throw;
    }
    const QString eventHead = value == QLatin1String("0") ? QStringLiteral("eCx0104") : QStringLiteral("eCx0105");
    for (qsizetype i = 0; i < fanSlots.size(); ++i) {
        const int f = fanSlots[i];
        const T_Fan &fan = g_Fan(slot.g, slot.u, f);
        g_FanPending(slot.g, slot.u, f).FanONOFF = value;
        context.link(slot.g).toSETProfileList(
            slot.u, commandEntry(markers[i], context.userId, unitCommand("0x19F", slot.u, fanSubLevel(fan), value),
                                 QStringLiteral("-"), eventHead + fan.FanLevel));
    }
}

void switchOneFan(RequestContext &context, const QStringList &parameters, const QString &value)
{
    const UnitSlot slot = unitSlot(parameters);
    const int f = fanSlotParameter(parameters[2], slot);
    if (switchParameter(parameters[3]) != value)
        return;
    const T_Fan &fan = g_Fan(slot.g, slot.u, f);
    const QString subLevel = fanSubLevel(fan);
    if (subLevel.isEmpty())
        refuseRequest(QStringLiteral("fan level %1 has no device position").arg(levelText(f)));
    QString &pending = g_FanPending(slot.g, slot.u, f).FanONOFF;
    if (pending != QLatin1String("-") || !isUnitAnswering(slot.g, slot.u) || value == fan.FanONOFF)
        return;
    const QString eventHead = value == QLatin1String("0") ? QStringLiteral("eCx0104") : QStringLiteral("eCx0105");
    queueCommand(context, slot, pending, value, unitCommand("0x19F", slot.u, subLevel, value), eventHead + fan.FanLevel);
}

} // namespace

void toChangeUnitRack(RequestContext &context, const QStringList &parameters)
{
    changeUnitText(context, parameters, &T_FanUnit::Name, &T_FanUnitPending::Name, "0x12F", "eCx0101");
}

void toChangeUnitPosition(RequestContext &context, const QStringList &parameters)
{
    changeUnitText(context, parameters, &T_FanUnit::Location, &T_FanUnitPending::Location, "0x11F", "eCx0102");
}

void toChangeUnitCFM(RequestContext &context, const QStringList &parameters)
{
    const UnitSlot slot = unitSlot(parameters);
    const QString &value = parameters[2];
    if (!isCFMLevel(value))
        refuseRequest(QStringLiteral("CFM level is not \"1\", \"2\" or \"3\""));
    QString &pending = g_FanUnitPending(slot.g, slot.u).CFM;
    if (pending != QLatin1String("-") || !isUnitAnswering(slot.g, slot.u) || value == g_FanUnit(slot.g, slot.u).CFM)
        return;
    queueCommand(context, slot, pending, value, unitCommand("0x10F", slot.u, QStringLiteral("--"), value),
                 QStringLiteral("eCx0103"));
}

void toSwitchAllFanOFF(RequestContext &context, const QStringList &parameters)
{
    switchAllFans(context, parameters, QStringLiteral("0"));
}

void toSwitchAllFanON(RequestContext &context, const QStringList &parameters)
{
    switchAllFans(context, parameters, QStringLiteral("1"));
}

void toSwitchFanOFF(RequestContext &context, const QStringList &parameters)
{
    switchOneFan(context, parameters, QStringLiteral("0"));
}

void toSwitchFanON(RequestContext &context, const QStringList &parameters)
{
    switchOneFan(context, parameters, QStringLiteral("1"));
}

void toChangeUnitMaintenance(RequestContext &context, const QStringList &parameters)
{
    const UnitSlot slot = unitSlot(parameters);
    const QString &value = parameters[2];
    if (!isEnableFlag(value))
        refuseRequest(QStringLiteral("maintenance value is not \"0\" or \"1\""));
    T_FanUnit &unit = g_FanUnit(slot.g, slot.u);
    if (unit.FanUnitID == QLatin1String("-"))
        refuseRequest(QStringLiteral("unit %1 of group %2 is empty").arg(levelText(slot.u), levelText(slot.g)));
    if (unit.SearchStatus == QLatin1String("1") && value == QLatin1String("1"))
        return;
    {
        RecordChange<T_FanUnit> change(unit, g_FanUnitRollback, fanUnitColumns());
        change.set(&T_FanUnit::MaintenanceStatus, value);
        if (!change.save([&](const ChangeList &changes) {
                return context.database().toSETFanUnit(slot.g, slot.u, changes);
            }))
            return;
    }
    // The group's summary follows: a unit in maintenance counts for nothing
    // (it is not polled, so no reply of its own would clear a fault it
    // showed); a unit taken out counts again with its last summary.
    context.service.refreshGroupSummary(slot.g);
    U_IPD &link = context.link(slot.g);
    if (value == QLatin1String("1")) {
        link.toSETNoCommand_Maintenance(slot.u);
        link.toSETMaintenance(slot.u, true);
        writeUnitEvent(context, QStringLiteral("eCx0106"), slot.g, slot.u);
    } else {
        link.toSETMaintenance(slot.u, false);
        writeUnitEvent(context, QStringLiteral("eCx0107"), slot.g, slot.u);
    }
}

void toDisableUnitMonitoring(RequestContext &context, const QStringList &parameters)
{
    const UnitSlot slot = unitSlot(parameters);
    // The event names the unit: written while the slot still holds it.
    writeUnitEvent(context, QStringLiteral("eCx0108"), slot.g, slot.u);
    U_IPD &link = context.link(slot.g);
    link.toDELVariable(slot.u);
    link.toDELCriticalList(slot.u);
    link.toDELNormalList(slot.u);
    link.toSETNoCommand(slot.u);
    // The rows are found by the FanUnitID still held in memory.
    context.service.toDELFanUnitRecords(slot.g, slot.u);
    context.service.toClearFanUnitSlot(slot.g, slot.u);
    context.service.refreshGroupSummary(slot.g);
}

} // namespace kwx
