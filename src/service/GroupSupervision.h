#pragma once

#include "common/IPDGroupRecords.h"
#include "common/RecordTimes.h"
#include "context/YieldDepth.h"
#include "device/IPDHost.h"

#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

namespace kwx {

class U_Database;
class U_IPD;
class U_Mail;

// The host of the 30 group links: it starts groups (echo test, then the
// link), keeps every running link in lock-step, grants the three connection
// slots, and stores what the links report (connection, search and password
// states with their device events and alarm mails, the dongle identity) and
// queues the first commands of a login.
//
// Every group index is in exactly one of three lists once addIdle() has run
// for it: lbx_IPDDead (link not running), lbx_IPDProcess (running, its
// report of this cycle still awaited) and lbx_IPDAlive (running, reported).
// A cycle ends when lbx_IPDProcess is empty; then every link of
// lbx_IPDAlive is re-armed at once, in the order of the reports. The
// barrier relies on every tick of a running link ending with
// EventTimerCompleted; a cycle that still waits after 10 s is logged once
// with the groups it waits for.
//
// The two device-reply events go to the reply handler, when one is set.
class GroupSupervision : public IPDHost {
public:
    using Links = std::array<std::unique_ptr<U_IPD>, 30>;
    // True when `address` answered the echo.
    using EchoTest = std::function<bool(const QString &address)>;

    static constexpr qint64 kCycleWarningMs = 10000;

    // The components and the link array must outlive the supervision; the
    // links are created by the owner with this object as their host. An
    // empty `echo` uses toStartConnection.
    GroupSupervision(U_Database &database, U_Mail &mail, Links &links, YieldDepth &yields, EchoTest echo = {});
    ~GroupSupervision() override;

    // ---- Lists --------------------------------------------------------------
    const QStringList &lbx_IPDDead() const { return dead_; }
    const QStringList &lbx_IPDProcess() const { return process_; }
    const QStringList &lbx_IPDAlive() const { return alive_; }
    void clearLists();
    // Start-up: the group joins lbx_IPDDead.
    void addIdle(int g);

    // ---- Group operations ----------------------------------------------------
    // REQUIRES: g in lbx_IPDDead; otherwise raises KwxError 5 and changes
    // nothing. A failure after the list move puts g back into lbx_IPDDead.
    void toConnectIPDGroup(int g);
    // One ICMP echo, 500 ms; ok exactly when it was answered.
    static void toStartConnection(const QString &address, bool &ok);
    // Reads the clock once for the slot's unit, fans and sensor.
    void toClearFanUnitSlot(int g, int u);
    void toClearFanUnitSlot(int g, int u, const ResetTimes &times);
    void toDELFanUnitRecords(int g, int u);
    // Writes a process marker and remembers that group g may hold markers.
    void toSETProcess(const QString &id, int g);
    bool mayHoldMarkers(int g) const { return markersWritten_.at(g); }

    void setReplyHandler(IPDHost *handler) { replies_ = handler; }

    // ---- Cycle watch ---------------------------------------------------------
    // Starts the once-a-second check of the cycle, counting from now.
    void startCycleWatch();
    void stopCycleWatch();
    // The check itself (the watch timer calls it).
    void checkCycle();

    // ---- IPDHost ---------------------------------------------------------------
    void EventTimerCompleted(int g, int M_Mode) override;
    void EventToQueue(int g, bool &M_Flag) override;
    void EventToQueueOut(int g) override;
    void EventToReturnIPDGroupConnStatus(int g, const QString &M_VAL) override;
    void EventToReturnIPDGroupSearchStatus(int g, const QString &M_VAL) override;
    void EventToReturnIPDGroupPwStatus(int g, const QString &M_VAL) override;
    void EventToReturnIPDData(int g) override;
    void EventToCaptureDevice(int g) override;
    void EventToReturnDeviceData(int g, const QString &M_RequestID, const QString &M_UserID, const QString &M_CmdID,
                                 const QString &M_DeviceLevel, const QString &M_SubLevel, const QString &M_Content,
                                 const QString &M_Data, const QString &M_Special,
                                 const QString &M_EventNumber) override;
    void EventToReturnErrorDevice(int g, const QString &M_DeviceLevel) override;
    void EventToDELProcess(int g, const QString &M_RequestID) override;
    void EventToDELEvent(int g, int M_DeviceLevel) override;

    // The status read that a login queues for unit u.
    static QString statusReadEntry(int u);

private:
    U_IPD &link(int g);
    void stopAndEmpty(int g);
    void startNextCycle();
    void markCycleStart();
    void writeDeviceEvent(int g, const QString &code);
    void queueAlarmMail(int g, const QString &code);
    void deleteGroupMarkers(int g);
    void saveStatus(int g, QString T_IPDGroup::*field, const QString &value);

    U_Database &database_;
    U_Mail &mail_;
    Links &links_;
    YieldDepth &yields_;
    EchoTest echo_;
    IPDHost *replies_ = nullptr;

    QStringList dead_;
    QStringList process_;
    QStringList alive_;
    std::array<bool, 30> markersWritten_{};

    QTimer watch_;
    qint64 cycleStartMs_ = 0;
    bool cycleReported_ = false;
};

} // namespace kwx
