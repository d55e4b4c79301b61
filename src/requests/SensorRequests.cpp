/*
 * Turns requests for one unit's temperature sensor into queued device commands or, for the rising
 * alert, into a direct change of the stored record. Handlers read their parameters first, and a
 * malformed one refuses the request; a sensor state that rules the change out, or a failed
 * threshold test, then ends it silently. Queued changes go through queueCommand, which fills the
 * pending value that makes a further request for the same field return early. The caller must pass
 * as many parameters as the handler indexes.
 */
#include "requests/SensorRequests.h"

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

struct SensorSlot {
    int g;
    int u;
};

SensorSlot sensorSlot(const QStringList &parameters)
{
    const SensorSlot slot{groupIndexParameter(parameters[0]), unitIndexParameter(parameters[1])};
    // P3 counts levels from 1 while the records use index 0 for this sensor. With maximum 1, "1"
    // and "01" pass, and "2" yields 0 and is refused.
    if (levelParameter(parameters[2], 1) != 1)
        refuseRequest(QStringLiteral("sensor level is not 1"));
    return slot;
}

QString switchParameter(const QString &text)
{
    if (!isSensorSwitch(text))
        refuseRequest(QStringLiteral("switch value is not \"0\" or \"1\""));
    return text;
}

// The alarm and the rising alert of P4 and P5 as 4 digits when they pass the
// threshold test (alarm 1 .. 999, alert 0 or 1 .. alarm - 1); false when
// they do not. Refuses texts that are not 1 to 4 digits.
bool thresholds(const QStringList &parameters, QString &alarm, QString &alert)
{
    // Malformed text refuses the request, whereas a well-formed pair that fails the test only
    // makes the result false. Alarm "300" with alert "250" passes and leaves "0300" and "0250";
    // alert "300" with the same alarm does not pass.
    if (!isTemperatureText(parameters[3]) || !isTemperatureText(parameters[4]))
        refuseRequest(QStringLiteral("temperature is not a whole number of 1 to 4 digits"));
    alarm = parameters[3];
    alert = parameters[4];
    QString third = QStringLiteral("0");
    return isTempThreshold(4, QStringLiteral("0999"), alarm, alert, third);
}

// Only "0" counts as switched off; any other text lets the handlers go on.
bool isDeactivated(const SensorSlot &slot)
{
    return g_Sensor(slot.g, slot.u, 0).SensorControl == QLatin1String("0");
}

// As for the fan unit requests: marker, pending value, entry.
void queueCommand(const RequestContext &context, const SensorSlot &slot, QString &pending, const QString &value,
                  const char *commandId, const QString &content, const char *eventNumber)
{
    // The marker comes first because the command entry needs it, and if writing it raises, the
    // pending value is still untouched.
    const QString marker = writeProcessMarker(context, slot.g);
    // This writes through to the shared pending record, so requests for the same field stop early
    // until it reads "-" again.
    pending = value;
    // For slot.u 2 and a switch-on the text is 0x18F02--10.
    const QString command = QLatin1String(commandId) + twoDigits(slot.u) + QStringLiteral("--") + content;
    context.link(slot.g).toSETProfileList(
        slot.u, commandEntry(marker, context.userId, command, QStringLiteral("-"), QLatin1String(eventNumber)));
}

void switchSensor(RequestContext &context, const QStringList &parameters, const QString &value, const char *eventNumber)
{
    const SensorSlot slot = sensorSlot(parameters);
    // A valid switch value that is not this handler's own, such as "1" sent to the deactivation,
    // ends the request silently; other text is refused inside switchParameter.
    if (switchParameter(parameters[3]) != value)
        return;
    QString &pending = g_SensorPending(slot.g, slot.u, 0).SensorControl;
    if (pending != QLatin1String("-") || !isUnitAnswering(slot.g, slot.u) ||
        value == g_Sensor(slot.g, slot.u, 0).SensorControl)
        return;
    // The content is the sensor digit followed by the CFM digit, so switching sends "00" or "10",
    // with the CFM digit 0 in both cases.
    queueCommand(context, slot, pending, value, "0x18F", value + QStringLiteral("0"), eventNumber);
}

} // namespace

void toDeactivateTempSensor(RequestContext &context, const QStringList &parameters)
{
    switchSensor(context, parameters, QStringLiteral("0"), "eCx0201");
}

void toActivateTempSensor(RequestContext &context, const QStringList &parameters)
{
    switchSensor(context, parameters, QStringLiteral("1"), "eCx0202");
}

void toChangeAutoCFMControl(RequestContext &context, const QStringList &parameters)
{
    const SensorSlot slot = sensorSlot(parameters);
    const QString value = switchParameter(parameters[3]);
    QString &pending = g_SensorPending(slot.g, slot.u, 0).CFMControl;
    if (isDeactivated(slot) || pending != QLatin1String("-") || !isUnitAnswering(slot.g, slot.u) ||
        value == g_Sensor(slot.g, slot.u, 0).CFMControl)
        return;
    // A switched-off sensor has already returned above, so the sensor digit is sent as 1 and the
    // content is "10" or "11".
    queueCommand(context, slot, pending, value, "0x18F", QStringLiteral("1") + value, "eCx0203");
}

void toChangeTempLocation(RequestContext &context, const QStringList &parameters)
{
    const SensorSlot slot = sensorSlot(parameters);
    const QString text = deviceTextParameter(parameters[3]);
    QString &pending = g_SensorPending(slot.g, slot.u, 0).Location;
    if (isDeactivated(slot) || pending != QLatin1String("-") || !isUnitAnswering(slot.g, slot.u) ||
        text == g_Sensor(slot.g, slot.u, 0).Location)
        return;
    queueCommand(context, slot, pending, text, "0x17F", deviceText16(text), "eCx0204");
}

void toChangeTempAlarm(RequestContext &context, const QStringList &parameters)
{
    const SensorSlot slot = sensorSlot(parameters);
    QString alarm;
    QString alert;
    const bool passes = thresholds(parameters, alarm, alert);
    QString &pending = g_SensorPending(slot.g, slot.u, 0).TempAlarm;
    // The stored alarm is not compared, so an equal alarm is queued again. P5 serves only the
    // threshold test and is not sent.
    if (isDeactivated(slot) || pending != QLatin1String("-") || !isUnitAnswering(slot.g, slot.u) || !passes)
        return;
    queueCommand(context, slot, pending, alarm, "0x16F", alarm, "eCx0205");
}

void toChangeTempRisingAlert(RequestContext &context, const QStringList &parameters)
{
    const SensorSlot slot = sensorSlot(parameters);
    QString alarm;
    QString alert;
    const bool passes = thresholds(parameters, alarm, alert);
    if (isDeactivated(slot) || !isUnitAnswering(slot.g, slot.u) || !passes)
        return;
    {
        // The alert goes straight to the table, with no marker or pending value. A save that fails
        // returns before the unit event is written.
        RecordChange<T_Sensor> change(g_Sensor(slot.g, slot.u, 0), g_SensorRollback, sensorColumns());
        change.set(&T_Sensor::TempAlert, alert);
        if (!change.save([&](const ChangeList &changes) {
                return context.database().toSETSensor(slot.g, slot.u, 0, changes);
            }))
            return;
    }
    writeUnitEvent(context, QStringLiteral("eCx0206"), slot.g, slot.u);
}

} // namespace kwx
