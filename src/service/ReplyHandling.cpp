/*
 * Handles the end of every device command: a reply, a missing reply or an error device.
 * EventToReturnDeviceData splits the cases: an acknowledged reply goes through handleAcknowledged
 * to the parser of its layout, and whatever is not accepted goes to handleNoAnswer, which times
 * the silence and finally declares the unit lost. The state between calls lives in the unit record
 * (NoResponse, FirstMissTime, DataReceived) and in the link's command lists. Both events log
 * exceptions instead of letting them reach the link.
 */
#include "service/ReplyHandling.h"

#include "common/DateTimeText.h"
#include "common/ErrorLog.h"
#include "common/HexNotation.h"
#include "common/KwxError.h"
#include "common/Records.h"
#include "common/TextHelpers.h"
#include "context/ServiceContext.h"
#include "database/U_Database.h"
#include "device/M_FAN_Cmd.h"
#include "device/U_IPD.h"
#include "notify/M_KWXEvent.h"
#include "notify/M_KWXSMTP.h"
#include "notify/U_Mail.h"
#include "platform/Clock.h"
#include "service/GroupSummary.h"
#include "service/ReplyHandlingDetail.h"

#include <exception>

namespace kwx {

using namespace replies;

namespace {

const QString kReplyProcedure = QStringLiteral("U_IPD_EventToReturnDeviceData");
const QString kErrorDeviceProcedure = QStringLiteral("U_IPD_EventToReturnErrorDevice");

// A level text "00" .. "15" as its number; raises KwxError otherwise.
int unitIndexOfLevel(const QString &level)
{
    // Digits are checked one by one because toInt alone would also accept a sign or surrounding
    // blanks. "07" gives 7; an empty text, "-" or "16" raises.
    bool ok = !level.isEmpty();
    for (const QChar c : level)
        ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const int u = ok ? level.toInt(&ok) : -1;
    if (!ok || u < 0 || u >= kFanUnitsPerGroup)
        raiseError(kErrorSubscriptOutOfRange, QStringLiteral("unit level ") + level);
    return u;
}

} // namespace

ReplyHandling::ReplyHandling(ServiceContext &context) : context_(context) {}

// ---- the reply event ----------------------------------------------------------

void ReplyHandling::EventToReturnDeviceData(int g, const QString &M_RequestID, const QString &M_UserID,
                                            const QString &M_CmdID, const QString &M_DeviceLevel,
                                            const QString &M_SubLevel, const QString &M_Content,
                                            const QString &M_Data, const QString &M_Special,
                                            const QString &M_EventNumber)
{
    // Bundles the arguments for the helpers. The parsers receive members of this copy, so a change
    // they make to special stays within this call.
    Finished done{M_RequestID, M_UserID, M_CmdID, M_DeviceLevel, M_SubLevel, M_Content, M_Data, M_Special,
                  M_EventNumber};
    try {
        // Group and level are checked before any record or link is touched. A bad index is logged
        // below, and the request's marker is still deleted.
        checkIndex(g, kGroupCount);
        const int u = unitIndexOfLevel(M_DeviceLevel);
        U_IPD &link = context_.link(g);
        T_FanUnit &unit = g_FanUnit(g, u);

        if (unit.MaintenanceStatus == QLatin1String("1")) {
            // In maintenance the reply is not read and the timing stays.
            forgetPending(g, u, done);
            link.toSETMaintenance(u, true);
            requeueBySpecial(g, u, done);
        } else {
            link.toSETMaintenance(u, false);
            bool answered = false;
            const bool replyArrived = M_Data != QLatin1String("-");
            if (replyArrived) {
                // Any reply ends the silence, even one that is refused further down. For a unit
                // with a known status, handleNoAnswer then only sets NoResponse again, so refused
                // replies alone do not add up to a lost unit.
                unit.NoResponse = false;
                unit.FirstMissTime = QStringLiteral("-");
                link.toSETControl(u, true);
                // Runs before the reply is interpreted, because the later steps may replace the
                // entry: handleNoAnswer empties it, and an accepted reply can queue further reads.
                requeueBySpecial(g, u, done);
                // A reply with another byte here, or one that matches no known command, leaves
                // answered false and is treated like silence.
                if (replyByte(M_Data, 2) == QLatin1String("<06>")) {
                    if (const DeviceCommand *command = findDeviceCommandOfReply(M_Data))
                        answered = handleAcknowledged(g, u, *command, done);
                }
            }
            if (!answered)
                handleNoAnswer(g, u, done, replyArrived);
        }
    } catch (const std::exception &error) {
        logError(kReplyProcedure, error);
    }
    // The marker of the finished command goes, whatever happened above.
    if (M_RequestID != QLatin1String("-")) {
        // Has its own try block so that a failed delete is logged too and does not escape to the
        // caller.
        try {
            context_.database().toDELProcess(M_RequestID);
        } catch (const std::exception &error) {
            logError(kReplyProcedure, error);
        }
    }
}

// Special "0" repeats the command: its text is put together again from id, levels and content,
// with "-" in the remaining parts. Special "-" empties the unit's entry. Any other value, such as
// "1", leaves the entry alone.
void ReplyHandling::requeueBySpecial(int g, int u, const Finished &done)
{
    U_IPD &link = context_.link(g);
    if (done.special == QLatin1String("0"))
        link.toSETCmdList(u, commandEntry(QStringLiteral("-"), QStringLiteral("-"),
                                          done.cmdId + done.deviceLevel + done.subLevel + done.content,
                                          done.special, QStringLiteral("-")));
    else if (done.special == QLatin1String("-"))
        link.toSETCmdList(u, QString());
}

// Returns true when the reply needs no further care. A command without a reply layout carries no
// data, so its acknowledgement only queues a read-back, which fetches the new value.
bool ReplyHandling::handleAcknowledged(int g, int u, const DeviceCommand &command, Finished &done)
{
    if (command.layout == ReplyLayout::None) {
        queueReadBack(g, u, command, done);
        return true;
    }
    // Marked before parsing, so the slot stays set even when the reply is then refused.
    g_FanUnit(g, u).DataReceived[size_t(command.receivedSlot())] = 1;
    if (!parseReply(g, command, done))
        return false;
    // Tested after the parse, since parseReply works on the caller's done and can alter special.
    // An accepted status reply with special "1" leads on to the full read of the unit.
    if (command.layout == ReplyLayout::Status && done.special == QLatin1String("1"))
        queueFullRead(g, u);
    return true;
}

// Cuts the reply into fields and calls the setter of its layout. Each reply byte takes four
// characters, as in "<06>", so an acknowledgeLength of 25 needs at least 100 characters.
bool ReplyHandling::parseReply(int g, const DeviceCommand &command, Finished &done)
{
    // A reply shorter than its layout would fill its last fields in part:
    // a manufacturing code cut short reads as another unit. It is of no use.
    if (done.data.size() < 4 * qsizetype(command.acknowledgeLength))
        return false;
    // One entry more than there are widths, so the highest field number equals the number of
    // widths.
    QStringList fields(command.widths.size() + 1);
    toSplitReply(command.layout, done.data, fields);
    // Stays false unless a setter reports success, so a layout without a setter is refused.
    bool success = false;
    switch (command.layout) {
    case ReplyLayout::Status:
        toSETFanUnitStatus(g, fields, done.userId, done.eventNumber, done.special, success);
        break;
    case ReplyLayout::Model:
        toSETFanUnitModel(g, fields, done.userId, done.eventNumber, done.special, success);
        break;
    case ReplyLayout::Name:
        toSETFanUnitName(g, fields, done.userId, done.eventNumber, done.special, success);
        break;
    case ReplyLayout::Location:
        toSETFanUnitLocation(g, fields, done.userId, done.eventNumber, done.special, success);
        break;
    case ReplyLayout::SensorLocation:
        toSETSensorLocation(g, fields, 0, done.userId, done.eventNumber, done.special, success);
        break;
    case ReplyLayout::FanUnit:
        toSETFanUnitLayout(g, fields, done.userId, done.eventNumber, done.special, success);
        break;
    case ReplyLayout::None:
        break;
    }
    return success;
}

// Withdraws the change request that the finished command belonged to. An event number of "-" means
// there was none.
void ReplyHandling::forgetPending(int g, int u, const Finished &done)
{
    if (done.eventNumber == QLatin1String("-"))
        return;
    int f = 0;
    bool numeric = false;
    // The sublevel is compared as a number: "03" becomes 3 and matches FanIndex "3". The slot
    // found this way is passed on, not the position; a sublevel that is no number or matches no
    // fan leaves slot 0.
    const int position = done.subLevel.toInt(&numeric);
    if (numeric) {
        for (int slot = 0; slot < kFansPerUnit; ++slot) {
            if (g_Fan(g, u, slot).FanIndex == QString::number(position)) {
                f = slot;
                break;
            }
        }
    }
    toDELPendingRequest(done.eventNumber, g, u, f);
}

// Decides what silence or a refused reply means for the unit. An empty slot is only taken out of
// control, and an unconfirmed unit is removed. A known unit passes through stages: the first miss
// sets NoResponse, the second stamps FirstMissTime, and later ones measure from that stamp until
// the limit is exceeded.
void ReplyHandling::handleNoAnswer(int g, int u, const Finished &done, bool replyArrived)
{
    U_IPD &link = context_.link(g);
    T_FanUnit &unit = g_FanUnit(g, u);
    forgetPending(g, u, done);
    if (unit.FanUnitID == QLatin1String("-")) {
        link.toSETControl(u, false);
        return;
    }
    if (unit.FanUnitStatus == QLatin1String("-")) {
        // An unconfirmed unit that does not answer is no unit.
        link.toDELVariable(u);
        // Lists and stored rows go first, and the slot in memory is cleared last.
        link.toDELCriticalList(u);
        link.toDELNormalList(u);
        context_.toDELFanUnitRecords(g, u);
        context_.toClearFanUnitSlot(g, u);
        return;
    }
    const QString now = nowDateTimeText();
    if (unit.FanUnitStatus == QLatin1String("#")) {
        // Not heard since the start: its timing starts a day back.
        unit.NoResponse = true;
        // With NoResponse set and a stamp in place, both early returns below are skipped, so this
        // very call already compares about a day of silence with the limit.
        unit.FirstMissTime = toFormatDateTime(platform::clock().now().addDays(-1), 0);
    }
    // Drops the entry that requeueBySpecial may just have made; only the one-shot query below is
    // put back.
    link.toSETCmdList(u, QString());
    link.toSETControl(u, true);
    if (replyArrived && done.special == QLatin1String("1")) {
        // A refused or unreadable answer to a one-shot status query: ask
        // again, or the unit would sit in the rotation with nothing to send.
        link.toSETCmdList(u, commandEntry(QStringLiteral("-"), QStringLiteral("-"),
                                          done.cmdId + done.deviceLevel + done.subLevel + done.content,
                                          done.special, QStringLiteral("-")));
    }
    if (!unit.NoResponse) {
        unit.NoResponse = true;
        return;
    }
    if (unit.FirstMissTime == QLatin1String("-")) {
        unit.FirstMissTime = now;
        return;
    }
    bool readable = false;
    const qint64 seconds = secondsBetween(unit.FirstMissTime, now, &readable);
    // The exception ends in the event's handler and is logged; the unit keeps its status.
    if (!readable)
        raiseError(kErrorTypeMismatch, QStringLiteral("FirstMissTime ") + unit.FirstMissTime);
    // Exactly kLostAfterSeconds is still tolerated; one second more makes the unit lost.
    if (seconds <= kLostAfterSeconds)
        return;
    // Must come before toSETFanUnitLost, which sets FanUnitStatus to "0": unitLost picks its
    // events and mails by the status the unit had until now. NoResponse and FirstMissTime are
    // kept, so a further miss gets here again, then with status "0".
    carryOut(g, u, 0, unitLost(unit.FanUnitStatus, unit.MaintenanceStatus == QLatin1String("0")));
    toSETFanUnitLost(g, u);
}

// ---- the error-device event -----------------------------------------------------

void ReplyHandling::EventToReturnErrorDevice(int g, const QString &M_DeviceLevel)
{
    try {
        checkIndex(g, kGroupCount);
        const int u = unitIndexOfLevel(M_DeviceLevel);
        // Written while the slot still holds the unit's data; the steps below delete its rows and
        // clear the record.
        writeEvent(g, u, 0, QStringLiteral("eCx9999"));
        U_IPD &link = context_.link(g);
        link.toDELVariable(u);
        link.toDELCriticalList(u);
        link.toDELNormalList(u);
        context_.toDELFanUnitRecords(g, u);
        context_.toClearFanUnitSlot(g, u);
        // Comes after the clearing, so that the summary is stored for a group without this unit.
        storeGroupSummary(context_.database(), g);
    } catch (const std::exception &error) {
        logError(kErrorDeviceProcedure, error);
    }
}

// ---- the lost unit --------------------------------------------------------------

void ReplyHandling::toSETFanUnitLost(int g, int u)
{
    // Stores the lost state in three steps: unit, fans, sensor. Each record has its own change and
    // its own save, so a failure part way leaves the records saved before it in the lost state.
    U_Database &database = context_.database();
    T_FanUnit &unit = g_FanUnit(g, u);
    {
        RecordChange<T_FanUnit> change(unit, g_FanUnitRollback, fanUnitColumns());
        // The identity is rebuilt from the dongle's GroupID and the slot number. It is assigned
        // directly, not through change.set.
        unit.GroupID = g_IPDongle(g).GroupID;
        unit.FanUnitLevel = levelText(u);
        unit.FanUnitID = unit.GroupID + unit.FanUnitLevel;
        change.set(&T_FanUnit::RealTimeClock, QStringLiteral("-"));
        change.set(&T_FanUnit::CFM, QStringLiteral("-"));
        change.set(&T_FanUnit::FanUnitStatus, QStringLiteral("0"));
        change.set(&T_FanUnit::SearchStatus, QStringLiteral("0"));
        change.set(&T_FanUnit::FanStatus, QStringLiteral("0"));
        change.set(&T_FanUnit::TStatus, QStringLiteral("0"));
        change.set(&T_FanUnit::ChangedStatus, QStringLiteral("0"));
        // Forgets which replies had arrived; handleAcknowledged marks them afresh once the unit
        // answers again.
        unit.DataReceived.fill(0);
        change.save([&](const ChangeList &changes) { return database.toSETFanUnit(g, u, changes); });
    }
    for (int f = 0; f < kFansPerUnit; ++f) {
        T_Fan &fan = g_Fan(g, u, f);
        // Relies on the fans filling the slots from 0 without gaps: nothing behind the first empty
        // slot is updated.
        if (fan.FanID == QLatin1String("-"))
            break;
        RecordChange<T_Fan> change(fan, g_FanRollback, fanColumns());
        change.set(&T_Fan::FanConnection, QStringLiteral("#"));
        change.set(&T_Fan::FanStatus, QStringLiteral("0"));
        change.set(&T_Fan::FanONOFF, QStringLiteral("0"));
        change.set(&T_Fan::FanSpeed, QStringLiteral("0"));
        change.save([&](const ChangeList &changes) { return database.toSETFan(g, u, f, changes); });
    }
    // Only sensor slot 0 is handled, the same slot that parseReply fills.
    T_Sensor &sensor = g_Sensor(g, u, 0);
    if (sensor.SensorID != QLatin1String("-")) {
        RecordChange<T_Sensor> change(sensor, g_SensorRollback, sensorColumns());
        change.set(&T_Sensor::TempReading, QStringLiteral("-"));
        change.set(&T_Sensor::TempAlarm, QStringLiteral("-"));
        change.set(&T_Sensor::TempAlert, QStringLiteral("-"));
        change.set(&T_Sensor::SensorStatus, QStringLiteral("#"));
        change.set(&T_Sensor::TempReadingStatus, QStringLiteral("0"));
        change.save([&](const ChangeList &changes) { return database.toSETSensor(g, u, 0, changes); });
    }
    // A lost unit is no longer monitored: its group no longer shows its faults.
    storeGroupSummary(database, g);
}

// ---- events and mails -------------------------------------------------------------

void ReplyHandling::writeEvent(int g, int u, int f, const QString &code, const QString &user, const QString &value)
{
    context_.database().toCreateDeviceEvent(
        g, toGENDeviceEvent(code, user, QStringLiteral("1"), QStringLiteral("-"), g, u, f, 0, value));
}

void ReplyHandling::offerMail(int g, int u, int f, const QString &code)
{
    // An empty record means that there is no mail to send for this code, and nothing is queued.
    const QString record = toGENAlarmMail(code, g, u, f, 0);
    if (!record.isEmpty())
        context_.mail().toOutputMailFile(record);
}

// Carries out the actions in the order of the list. An exception from one of them leaves the rest
// undone.
void ReplyHandling::carryOut(int g, int u, int f, const AlarmActions &actions)
{
    for (const AlarmAction &action : actions) {
        switch (action.kind) {
        case AlarmAction::Kind::Event:
            writeEvent(g, u, f, action.code);
            break;
        case AlarmAction::Kind::Mail:
            offerMail(g, u, f, action.code);
            break;
        case AlarmAction::Kind::ReArmTempMail:
            // Dating the last temperature mail a day back makes it look old, so it does not hold
            // up the next one. This always concerns sensor slot 0; f is not used.
            g_Sensor(g, u, 0).LastTempMailTime = toFormatDateTime(platform::clock().now().addDays(-1), 0);
            break;
        }
    }
}

// Writes the event of a change request once the device has reported the value back. A pending mark
// of "-" means that nobody is waiting, so ordinary reads of the same field write no event.
void ReplyHandling::confirm(int g, int u, int f, QString &pending, const QString &M_EventNumber,
                            const QString &M_UserID, const QString &value)
{
    if (pending == QLatin1String("-"))
        return;
    // Cleared before the event is written, so a second reply with the same event number finds "-"
    // and does not write it again.
    pending = QStringLiteral("-");
    writeEvent(g, u, f, M_EventNumber, M_UserID, value);
}

} // namespace kwx
