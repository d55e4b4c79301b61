/*
 * Compares state texts before and after a reply or a silence and returns the events and mails that
 * follow, in the order they are to be carried out. The functions keep no state, so the caller
 * supplies both states and the maintenance flag each time. For a fan, the two change functions
 * yield the kind that fanAlarms takes; for the sensor, the derived status and temperature state
 * feed the matching alarm functions.
 */
#include "service/AlarmDecisions.h"

#include "common/KwxError.h"

namespace kwx {

namespace {

AlarmAction event(const char *code) { return {AlarmAction::Kind::Event, QLatin1String(code)}; }
AlarmAction mail(const char *code) { return {AlarmAction::Kind::Mail, QLatin1String(code)}; }

bool is(const QString &text, const char *value) { return text == QLatin1String(value); }

// Raises on text such as "----" or an empty string, so callers must sort out such markers first.
// Leading zeros are harmless: "0250" gives 250.
int wholeNumber(const QString &text)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok)
        raiseError(kErrorTypeMismatch, text);
    return number;
}

} // namespace

AlarmActions unitSearchCompleted(const QString &before, bool maintenanceOff)
{
    if (is(before, "0") && maintenanceOff)
        return {event("eCx0402"), mail("mCx0202")};
    return {};
}

AlarmActions unitLost(const QString &fanUnitStatus, bool maintenanceOff)
{
    AlarmActions actions;
    // A unit already at "0" gets no second event, only the repeated mail below.
    if ((is(fanUnitStatus, "#") || is(fanUnitStatus, "1")) && maintenanceOff)
        actions.append(event("eCx0401"));
    if (maintenanceOff)
        actions.append(mail("mCx0201"));
    return actions;
}

FanEventKind fanConnectionChange(const QString &before, const QString &after)
{
    if (before == after)
        return FanEventKind::None;
    // Only a return from a known state counts: "0" to "1" is a recovery, "-" to "1" is none. A
    // first known "0" is still a failure.
    if (is(after, "1") && !is(before, "-") && !is(before, "#"))
        return FanEventKind::Recovery;
    if (is(after, "0"))
        return FanEventKind::Failure;
    return FanEventKind::None;
}

FanEventKind fanStateChange(const QString &before, const QString &after, const QString &connection)
{
    if (before == after || is(connection, "0"))
        return FanEventKind::None;
    if (is(after, "1"))
        return FanEventKind::Failure;
    // A first known good state is no recovery, while a first known "1" has already been returned
    // as a failure above.
    if (is(after, "0") && !is(before, "-"))
        return FanEventKind::Recovery;
    return FanEventKind::None;
}

AlarmActions fanAlarms(FanEventKind kind, const QString &fanStatus, const QString &fanConnection, bool maintenanceOff)
{
    AlarmActions actions;
    if (kind == FanEventKind::Failure)
        actions.append(event("eCx0601"));
    if (kind == FanEventKind::Recovery) {
        actions.append(event("eCx0602"));
        if (maintenanceOff)
            actions.append(mail("mCx0402"));
    }
    // This looks at the present state, not at the kind. A fan that reconnects with status "1"
    // therefore gets the recovery event and mail and then the fault mail.
    if (maintenanceOff && (is(fanStatus, "1") || is(fanConnection, "0")))
        actions.append(mail("mCx0401"));
    return actions;
}

QString sensorStatusOf(const QString &sensorControl, const QString &reading)
{
    if (is(sensorControl, "0"))
        return QStringLiteral("-");
    return is(reading, "----") ? QStringLiteral("0") : QStringLiteral("1");
}

AlarmActions sensorStatusAlarms(const QString &before, const QString &after, const QString &sensorControl,
                                bool maintenanceOff)
{
    AlarmActions actions;
    if (before != after && !is(sensorControl, "0") && maintenanceOff) {
        // From "-" to "1" nothing is reported, since no loss came before; from "-" to "0" the loss
        // event is.
        if (is(after, "1") && is(before, "0"))
            actions << event("eCx0502") << mail("mCx0302");
        else if (is(after, "0"))
            actions << event("eCx0501");
    }
    if (is(sensorControl, "1") && is(after, "0") && maintenanceOff)
        actions << mail("mCx0301");
    return actions;
}

QString temperatureStateOf(bool alarmBit, const QString &reading, const QString &alert)
{
    // The alarm bit is tested first, so it wins even when the reading is missing or no number.
    if (alarmBit)
        return QStringLiteral("1");
    if (is(reading, "----") || is(reading, "-") || is(alert, "0000") || is(alert, "-"))
        return QStringLiteral("0");
    // Equality counts as reached: reading "0250" with alert "0250" gives "2", and "0249" gives
    // "0".
    return wholeNumber(reading) >= wholeNumber(alert) ? QStringLiteral("2") : QStringLiteral("0");
}

AlarmActions temperatureAlarms(const QString &before, const QString &after, const QString &sensorControl,
                               const QString &sensorStatus, bool maintenanceOff)
{
    AlarmActions actions;
    if (before != after && is(sensorControl, "1") && is(sensorStatus, "1")) {
        if (is(after, "0") && !is(before, "-")) {
            if (maintenanceOff)
                actions << event("eCx0504") << mail("mCx0304");
        } else if (is(after, "2") || is(after, "1")) {
            if (maintenanceOff)
                actions << event(is(after, "2") ? "eCx0505" : "eCx0503");
            // This is issued during maintenance too. It precedes the mails below, so the mail time
            // is already set back when they are offered.
            actions << AlarmAction{AlarmAction::Kind::ReArmTempMail, QString()};
        }
    }
    // The lasting mails depend on the present state alone. From "1" to "2" the order is event
    // eCx0505, the re-arm, then mail mCx0305; the next reply still at "2" yields only the mail.
    if (maintenanceOff && is(after, "1"))
        actions << mail("mCx0303");
    if (maintenanceOff && is(after, "2"))
        actions << mail("mCx0305");
    return actions;
}

} // namespace kwx
