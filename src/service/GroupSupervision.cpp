/*
 * Keeps the groups in lock step and stores what their links report. A group's index stands as text
 * in dead_ while idle, in process_ while busy in the current cycle, and in alive_ once done and
 * waiting. toConnectIPDGroup moves it from dead_ to process_, EventTimerCompleted moves it on, and
 * when process_ is empty startNextCycle releases the waiting groups together. A group must be
 * listed by addIdle and have a link before it can connect. The other events bring records and
 * database up to date or pass replies to replies_; the handlers that touch records or the database
 * log their errors.
 */
#include "service/GroupSupervision.h"

#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "common/Records.h"
#include "database/U_Database.h"
#include "device/M_Ping.h"
#include "device/U_IPD.h"
#include "notify/M_KWXEvent.h"
#include "notify/M_KWXSMTP.h"
#include "notify/U_Mail.h"
#include "platform/Clock.h"
#include "service/GroupSummary.h"

#include <exception>

namespace kwx {

namespace {

const QString kDevicePort = QStringLiteral("4000");
constexpr int kEchoWaitMs = 500;
constexpr int kConnectionSlots = 3;

// Two digits, with the index as it is: 5 gives "05".
QString levelText(int index)
{
    return QStringLiteral("%1").arg(index, 2, 10, QLatin1Char('0'));
}

// Monotonic time, so setting the wall clock neither hides a slow cycle nor reports a false one.
qint64 nowMs()
{
    return platform::clock().monotonicMs();
}

} // namespace

GroupSupervision::GroupSupervision(U_Database &database, U_Mail &mail, Links &links, YieldDepth &yields,
                                   EchoTest echo)
    : database_(database), mail_(mail), links_(links), yields_(yields), echo_(std::move(echo))
{
    // Without an echo test from the caller the real ping is used. The lambda captures nothing, so
    // the toStartConnection it calls must stay static.
    if (!echo_) {
        echo_ = [](const QString &address) {
            bool ok = false;
            toStartConnection(address, ok);
            return ok;
        };
    }
    // Checked once a second, so a slow cycle is logged up to about a second after its limit. The
    // timer stands still until startCycleWatch().
    watch_.setInterval(1000);
    QObject::connect(&watch_, &QTimer::timeout, &watch_, [this] { checkCycle(); });
}

GroupSupervision::~GroupSupervision() = default;

// Raises for an index out of range or without a link, so callers never get a null link.
U_IPD &GroupSupervision::link(int g)
{
    checkIndex(g, kGroupCount);
    if (!links_[g])
        throw KwxError(kErrorInvalidCall, QStringLiteral("group index %1 has no link").arg(g));
    return *links_[g];
}

// ---- lists and group operations ---------------------------------------------

void GroupSupervision::clearLists()
{
    process_.clear();
    alive_.clear();
    dead_.clear();
}

// Add a group once only: a second entry is not noticed here, and toConnectIPDGroup would take out
// just one of them.
void GroupSupervision::addIdle(int g)
{
    checkIndex(g, kGroupCount);
    dead_.append(QString::number(g));
}

void GroupSupervision::toConnectIPDGroup(int g)
{
    checkIndex(g, kGroupCount);
    const QString item = QString::number(g);
    const qsizetype position = dead_.indexOf(item);
    if (position < 0)
        throw KwxError(kErrorInvalidCall, QStringLiteral("group index %1 is not idle").arg(g));
    dead_.removeAt(position);
    // Only the first group of an idle system starts the measured time. One that joins a running
    // cycle is measured from that cycle's start.
    if (process_.isEmpty() && alive_.isEmpty())
        markCycleStart();
    // Listed as busy before the link starts, so that a completion reported during the start would
    // find the group in process_.
    process_.append(item);
    try {
        const T_IPDGroup &group = g_IPDGroup(g);
        // A failed echo does not prevent the start; the link learns of it through the last
        // argument.
        const bool answered = echo_(group.IPAddress);
        link(g).toStartIPD(group.IPAddress, kDevicePort, group.DevicePw, !answered);
    } catch (...) {
        // Undo for a failed start: the group returns to its former place among the idle ones, or
        // to the end if the list has become shorter, and can be connected again. The check avoids
        // a second entry when it is already back there.
        process_.removeAll(item);
        if (!dead_.contains(item))
            dead_.insert(qMin(position, dead_.size()), item);
        throw;
    }
}

void GroupSupervision::toStartConnection(const QString &address, bool &ok)
{
    ok = false;
    try {
        // Only the result "0" is an answer. An exception from the ping is logged and counts as no
        // answer.
        ok = toPingIP(1, address, kEchoWaitMs, QString()) == QLatin1String("0");
    } catch (const std::exception &error) {
        logError(QStringLiteral("toStartConnection"), error);
        ok = false;
    }
}

void GroupSupervision::toClearFanUnitSlot(int g, int u)
{
    toClearFanUnitSlot(g, u, resetTimesNow());
}

// Takes the times from the caller, so that a loop over a whole group can give all its slots the
// same moment.
void GroupSupervision::toClearFanUnitSlot(int g, int u, const ResetTimes &times)
{
    toResetSensors(g, u, times);
    toResetFans(g, u, times);
    toResetFanUnit(g, u, times);
}

void GroupSupervision::toDELFanUnitRecords(int g, int u)
{
    // The ID in memory decides: "-" is an empty slot and sends no statement. Delete therefore
    // before clearing the slot, as stopAndEmpty does.
    if (g_FanUnit(g, u).FanUnitID == QLatin1String("-"))
        return;
    database_.toDELSensor(g, u);
    database_.toDELFan(g, u);
    database_.toDELFanUnit(g, u);
}

void GroupSupervision::toSETProcess(const QString &id, int g)
{
    checkIndex(g, kGroupCount);
    // Set before the write, so that markers are still deleted later when the write fails midway.
    markersWritten_[g] = true;
    database_.toSETProcess(id, g_IPDGroup(g).GroupLevel);
}

void GroupSupervision::deleteGroupMarkers(int g)
{
    // Repeated disconnect reports send no further statement. The flag falls only after the
    // deletion, so one that raised is tried again next time.
    if (!markersWritten_.at(g))
        return;
    database_.toDELProcess_IPDGroup(g_IPDGroup(g).GroupLevel);
    markersWritten_[g] = false;
}

// ---- the lock-step barrier --------------------------------------------------

void GroupSupervision::EventTimerCompleted(int g, int M_Mode)
{
    // M_Mode 0 lets the group wait for the next cycle, 1 stops it and leaves it idle, 2 stops it
    // and connects it again at once.
    const QString item = QString::number(g);
    const qsizetype position = process_.indexOf(item);
    // A completion from a group that is not busy is logged and dropped; it can neither list the
    // group twice nor start a cycle.
    if (position < 0) {
        logError(QStringLiteral("U_IPD_EventTimerCompleted"), 0, QString());
        return;
    }
    process_.removeAt(position);
    try {
        switch (M_Mode) {
        case 0:
            alive_.append(item);
            break;
        case 1:
        case 2:
            // Idle before the stop: toConnectIPDGroup accepts only groups in dead_, and if the
            // stop raises, the group can still be connected later.
            dead_.append(item);
            stopAndEmpty(g);
            if (M_Mode == 2)
                toConnectIPDGroup(g);
            break;
        default:
            break;
        }
    } catch (const std::exception &error) {
        // Logged and not passed on, so that the check below still runs; otherwise one failing
        // group would hold up all that wait in alive_.
        logError(QStringLiteral("U_IPD_EventTimerCompleted"), error);
    }
    // The lists may have changed while the link stopped; only their present
    // state counts.
    if (process_.isEmpty())
        startNextCycle();
}

void GroupSupervision::stopAndEmpty(int g)
{
    {
        // The yield scope covers the stop alone and is closed before the deletions begin.
        YieldScope yielding(yields_);
        link(g).toStopIPD();
    }
    for (int u = 0; u < kFanUnitsPerGroup; ++u) {
        toDELFanUnitRecords(g, u);
        // Read after the deletion: its statements may take a while.
        toClearFanUnitSlot(g, u, resetTimesNow());
    }
    // After the loop, so that the summary is taken from the emptied slots and not from units about
    // to go.
    storeGroupSummary(database_, g);
}

void GroupSupervision::startNextCycle()
{
    if (g_isClosing || alive_.isEmpty())
        return;
    // The loop runs over a copy, so it stays intact if an event changes alive_ meanwhile. With "0"
    // and "3" waiting, both move to process_, and the next cycle begins only when both have left
    // it.
    const QStringList ready = alive_;
    alive_.clear();
    markCycleStart();
    for (const QString &item : ready) {
        process_.append(item);
        link(item.toInt()).toControlMT(true);
    }
}

void GroupSupervision::markCycleStart()
{
    // Clearing the flag together with the new start time allows each cycle one warning of its own.
    cycleStartMs_ = nowMs();
    cycleReported_ = false;
}

void GroupSupervision::startCycleWatch()
{
    markCycleStart();
    watch_.start();
}

void GroupSupervision::stopCycleWatch()
{
    watch_.stop();
}

void GroupSupervision::checkCycle()
{
    // Nothing to report while closing, with no group busy, or when this cycle was logged before.
    if (g_isClosing || process_.isEmpty() || cycleReported_)
        return;
    if (nowMs() - cycleStartMs_ <= kCycleWarningMs)
        return;
    // Without this the timer would log the same cycle every second.
    cycleReported_ = true;
    // The text names 10 s by itself; keep it in step with kCycleWarningMs.
    logError(QStringLiteral("U_IPD_EventTimerCompleted"), 0,
             QStringLiteral("cycle waits more than 10 s for group index ") + process_.join(QStringLiteral(", ")));
}

// ---- connection slots -------------------------------------------------------

void GroupSupervision::EventToQueue(int, bool &M_Flag)
{
    // M_Flag is written only when a slot is granted, so the caller must hand it in as false. At a
    // count of 2 the third slot is granted; the next request is refused until EventToQueueOut
    // gives one back.
    if (g_QueueCount < kConnectionSlots) {
        M_Flag = true;
        ++g_QueueCount;
    }
}

void GroupSupervision::EventToQueueOut(int)
{
    // To be called once for each granted slot; the count is not held at zero here.
    --g_QueueCount;
}

// ---- states -------------------------------------------------------------------

void GroupSupervision::writeDeviceEvent(int g, const QString &code)
{
    database_.toCreateDeviceEvent(
        g, toGENDeviceEvent(code, QStringLiteral("-"), QStringLiteral("1"), QStringLiteral("-"), g, 0, 0, 0, QString()));
}

void GroupSupervision::queueAlarmMail(int g, const QString &code)
{
    const QString mail = toGENAlarmMail(code, g, 0, 0, 0);
    if (!mail.isEmpty())
        mail_.toOutputMailFile(mail);
}

void GroupSupervision::EventToReturnIPDGroupConnStatus(int g, const QString &M_VAL)
{
    try {
        T_IPDGroup &group = g_IPDGroup(g);
        {
            RecordChange<T_IPDGroup> change(group, g_IPDGroupRollback, ipdGroupColumns());
            // Compared before set() replaces the old value, which the events depend on. "0" to "1"
            // writes a reconnect event and mail, while "1" after any other state, such as the
            // first connect, writes neither. A change to "0" writes its event whatever came
            // before.
            if (M_VAL != group.ConnStatus) {
                if (M_VAL == QLatin1String("1") && group.ConnStatus == QLatin1String("0")) {
                    writeDeviceEvent(g, QStringLiteral("eCx0302"));
                    queueAlarmMail(g, QStringLiteral("mCx0102"));
                } else if (M_VAL == QLatin1String("0")) {
                    writeDeviceEvent(g, QStringLiteral("eCx0301"));
                }
                change.set(&T_IPDGroup::ConnStatus, M_VAL);
            }
            // Outside the comparison above: each report of "0" queues this mail, a repeated one
            // too, while the event is written only on the change.
            if (group.ConnStatus == QLatin1String("0"))
                queueAlarmMail(g, QStringLiteral("mCx0101"));
            // If the save raises, the block below is skipped, and markers and slots stay as they
            // are until the next report.
            change.save([&](const ChangeList &changes) { return database_.toSETIPDGroup(g, changes); });
        }
        if (group.ConnStatus == QLatin1String("0")) {
            deleteGroupMarkers(g);
            // One moment for the whole group: the slots are cleared within
            // microseconds, and the texts hold whole seconds.
            const ResetTimes times = resetTimesNow();
            for (int u = 0; u < kFanUnitsPerGroup; ++u)
                toClearFanUnitSlot(g, u, times);
            // No unit is monitored now; written once, at the first report.
            storeGroupSummary(database_, g);
        }
    } catch (const std::exception &error) {
        logError(QStringLiteral("U_IPD_EventToReturnIPDGroupConnStatus"), error);
    }
}

// Shared by the search and password states, with the field chosen by member pointer. Errors go up
// to the event handler, which logs them under its own name.
void GroupSupervision::saveStatus(int g, QString T_IPDGroup::*field, const QString &value)
{
    RecordChange<T_IPDGroup> change(g_IPDGroup(g), g_IPDGroupRollback, ipdGroupColumns());
    change.set(field, value);
    change.save([&](const ChangeList &changes) { return database_.toSETIPDGroup(g, changes); });
}

void GroupSupervision::EventToReturnIPDGroupSearchStatus(int g, const QString &M_VAL)
{
    try {
        saveStatus(g, &T_IPDGroup::SearchStatus, M_VAL);
    } catch (const std::exception &error) {
        logError(QStringLiteral("U_IPD_EventToReturnIPDGroupSearchStatus"), error);
    }
}

void GroupSupervision::EventToReturnIPDGroupPwStatus(int g, const QString &M_VAL)
{
    try {
        saveStatus(g, &T_IPDGroup::PwStatus, M_VAL);
    } catch (const std::exception &error) {
        logError(QStringLiteral("U_IPD_EventToReturnIPDGroupPwStatus"), error);
    }
}

void GroupSupervision::EventToReturnIPDData(int g)
{
    try {
        const U_IPD &source = link(g);
        T_IPDongle &dongle = g_IPDongle(g);
        RecordChange<T_IPDongle> change(dongle, g_IPDongleRollback, ipDongleColumns());
        // Not listed: they serve the insert of a new row.
        dongle.GroupID = g_IPDGroup(g).GroupID;
        dongle.GroupLevel = g_IPDGroup(g).GroupLevel;
        change.set(&T_IPDongle::Name, source.IPDName());
        change.set(&T_IPDongle::Pw, source.IPDPw());
        change.set(&T_IPDongle::Location, source.IPDLocation());
        change.set(&T_IPDongle::DHCP, source.IPDDHCP());
        change.set(&T_IPDongle::IPAddress, source.IPDIPAddress());
        change.set(&T_IPDongle::Subnet, source.IPDSubnet());
        change.set(&T_IPDongle::Gateway, source.IPDGateway());
        change.set(&T_IPDongle::Port, source.IPDPort());
        change.set(&T_IPDongle::SerialNumber, source.IPDSerialNumber());
        change.set(&T_IPDongle::MACAddress, source.IPDMACAddress());
        change.set(&T_IPDongle::Firmware, source.IPDFirmware());
        change.save([&](const ChangeList &changes) { return database_.toSETIPDongle(g, changes); });
    } catch (const std::exception &error) {
        logError(QStringLiteral("U_IPD_EventToReturnIPDData"), error);
    }
}

QString GroupSupervision::statusReadEntry(int u)
{
    // Five fields joined by character 30. For u = 5 the third is "0x25F05---"; the others are the
    // same for every unit.
    const QChar separator(30);
    return QStringList{QStringLiteral("-"), QStringLiteral("-"),
                       QStringLiteral("0x25F") + levelText(u) + QStringLiteral("--") + QStringLiteral("-"),
                       QStringLiteral("1"), QStringLiteral("-")}
        .join(separator);
}

void GroupSupervision::EventToCaptureDevice(int g)
{
    try {
        U_IPD &target = link(g);
        // Loaded first, since the loop tells used slots from empty ones by the FanUnitID read
        // here. One try block covers all units, so an error leaves the remaining ones untouched.
        database_.toGETFanUnit(g);
        for (int u = 0; u < kFanUnitsPerGroup; ++u) {
            T_FanUnit &unit = g_FanUnit(g, u);
            if (unit.FanUnitID == QLatin1String("-"))
                continue;
            database_.toGETSensor(g, u);
            database_.toGETFan(g, u);
            {
                RecordChange<T_FanUnit> change(unit, g_FanUnitRollback, fanUnitColumns());
                // While SearchStatus is "1", isMonitoredUnit() is false and the unit counts for
                // nothing in the group's summary.
                change.set(&T_FanUnit::SearchStatus, QStringLiteral("1"));
                change.save([&](const ChangeList &changes) { return database_.toSETFanUnit(g, u, changes); });
            }
            target.toSETSearch(u, true);
            // The link is told of a maintenance state kept in the database, so that it survives a
            // new login.
            if (unit.MaintenanceStatus == QLatin1String("1"))
                target.toSETMaintenance(u, true);
            target.toSETProfileList(u, statusReadEntry(u));
        }
    } catch (const std::exception &error) {
        logError(QStringLiteral("U_IPD_EventToCaptureDevice"), error);
    }
}

// ---- dropped entries and replies ---------------------------------------------

void GroupSupervision::EventToDELProcess(int, const QString &M_RequestID)
{
    // No statement is sent for the ID "-".
    if (M_RequestID == QLatin1String("-"))
        return;
    try {
        database_.toDELProcess(M_RequestID);
    } catch (const std::exception &error) {
        logError(QStringLiteral("U_IPD_EventToDELProcess"), error);
    }
}

void GroupSupervision::EventToDELEvent(int g, int M_DeviceLevel)
{
    try {
        toResetFanUnitPending(g, M_DeviceLevel);
        toResetFanPending(g, M_DeviceLevel);
        toResetSensorPending(g, M_DeviceLevel);
    } catch (const std::exception &error) {
        logError(QStringLiteral("U_IPD_EventToDELEvent"), error);
    }
}

void GroupSupervision::EventToReturnDeviceData(int g, const QString &M_RequestID, const QString &M_UserID,
                                               const QString &M_CmdID, const QString &M_DeviceLevel,
                                               const QString &M_SubLevel, const QString &M_Content,
                                               const QString &M_Data, const QString &M_Special,
                                               const QString &M_EventNumber)
{
    // Without a receiver in replies_ the reply is dropped silently. The pointer is tested at every
    // event, so none has to be set before the links run.
    if (replies_)
        replies_->EventToReturnDeviceData(g, M_RequestID, M_UserID, M_CmdID, M_DeviceLevel, M_SubLevel, M_Content,
                                          M_Data, M_Special, M_EventNumber);
}

void GroupSupervision::EventToReturnErrorDevice(int g, const QString &M_DeviceLevel)
{
    if (replies_)
        replies_->EventToReturnErrorDevice(g, M_DeviceLevel);
}

} // namespace kwx
