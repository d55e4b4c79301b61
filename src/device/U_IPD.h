#pragma once

#include "device/DeviceCommands.h"
#include "device/DeviceQueues.h"
#include "device/DongleIdentity.h"

#include <QHostAddress>
#include <QString>
#include <QTimer>

#include <memory>

namespace kwx {

class IPDHost;
class TcpTransport;
class UdpTransport;

// The link to one master IP group's IP dongle. It ticks on its own timer:
// every tick switches the timer off, takes one step (ask for a connection
// slot, connect over TCP, identify the dongle over UDP, or run the command
// engine once) and ends with EventTimerCompleted; the host switches the
// timer on again. All waits are counted in ticks (the timer interval is
// subtracted at each tick). Everything runs on the event loop thread; the
// link lets pending events run only after closing a socket before a
// connect, while waiting for the identity answer, and while it stops.
//
// Every connection slot granted through EventToQueue is given back exactly
// once with EventToQueueOut: on the first connected tick, on giving up, by
// a reset (disconnected tick, toStartIPD) or by toStopIPD.
class U_IPD {
public:
    // `host` must outlive the link; `group` (0..29) comes first in every event.
    U_IPD(int group, IPDHost &host);
    // Runs on the given sockets (tests pass fakes).
    U_IPD(int group, IPDHost &host, std::unique_ptr<TcpTransport> tcp, std::unique_ptr<UdpTransport> udp);
    ~U_IPD();
    U_IPD(const U_IPD &) = delete;
    U_IPD &operator=(const U_IPD &) = delete;

    int group() const { return group_; }

    // Life cycle.
    void toStartIPD(const QString &M_IP, const QString &M_Port, const QString &M_Pw, bool M_IsDisconnected = false);
    void toStopIPD();
    void toControlMT(bool on);
    void toSETMTInterval(int milliseconds);
    void toStartTCPCapture(bool on) { tcpCapture_ = on; }
    void toControlIPDongle(bool disconnected) { disconnected_ = disconnected; }
    void toMaintainIPDongle(bool value);
    void toStopIPDongle(bool value) { stopRequest_ = value; }
    void toRestartIPDongle(bool value) { restartRequest_ = value; }
    // A stop or restart asked for and not yet carried out (a start clears both).
    bool isStopRequested() const { return stopRequest_; }
    bool isRestartRequested() const { return restartRequest_; }

    // The dongle's identity from its last verified-or-refused answer.
    QString IPDName() const { return identityTexts_.name; }
    QString IPDPw() const { return identityTexts_.pw; }
    QString IPDLocation() const { return identityTexts_.location; }
    QString IPDDHCP() const { return identityTexts_.dhcp; }
    QString IPDIPAddress() const { return identityTexts_.ipAddress; }
    QString IPDSubnet() const { return identityTexts_.subnet; }
    QString IPDGateway() const { return identityTexts_.gateway; }
    QString IPDPort() const { return identityTexts_.port; }
    QString IPDSerialNumber() const { return identityTexts_.serialNumber; }
    QString IPDMACAddress() const { return identityTexts_.macAddress; }
    QString IPDFirmware() const { return identityTexts_.firmware; }

    // Units and queues; a level outside 0..15 raises KwxError 9.
    void toSETMaintenance(int M_DeviceLevel, bool M_VAL) { queues_.toSETMaintenance(M_DeviceLevel, M_VAL); }
    void toSETSearch(int M_DeviceLevel, bool M_VAL) { queues_.toSETSearch(M_DeviceLevel, M_VAL); }
    void toSETControl(int M_DeviceLevel, bool M_VAL) { queues_.toSETControl(M_DeviceLevel, M_VAL); }
    void toSETStatus(int M_DeviceLevel, bool M_VAL) { queues_.toSETStatus(M_DeviceLevel, M_VAL); }
    void toSETProfileList(int M_DeviceLevel, const QString &M_VAL, int M_Index = 1)
    {
        queues_.toSETProfileList(M_DeviceLevel, M_VAL, M_Index);
    }
    void toSETCmdList(int M_DeviceLevel, const QString &M_VAL) { queues_.toSETCmdList(M_DeviceLevel, M_VAL); }
    // Forgets the command in flight (all units for 99), without any event.
    void toSETNoCommand(int M_Level = 99);
    // As toSETNoCommand; for a given unit the command is queued again first:
    // a rotation entry (special "0") back into the rotation, any other entry
    // at the front of the unit's priority list, with all its fields.
    void toSETNoCommand_Maintenance(int M_Level = 99);
    void toDELallVariable() { queues_.toDELallVariable(); }
    void toDELVariable(int M_DeviceLevel) { queues_.toDELVariable(M_DeviceLevel); }
    void toDELallList() { queues_.toDELallList(); }
    void toDELCriticalList(int M_DeviceLevel) { queues_.toDELCriticalList(M_DeviceLevel); }
    void toDELProfileList(int M_DeviceLevel) { queues_.toDELProfileList(M_DeviceLevel); }
    void toDELNormalList(int M_DeviceLevel) { queues_.toDELNormalList(M_DeviceLevel); }
    void toDELCmdList(int M_DeviceLevel) { queues_.toDELCmdList(M_DeviceLevel); }

    // The tick. The timer calls it; a host or a test may call it directly.
    void tmr_Main_Timer();
    bool isTimerActive() const { return timer_.isActive(); }

    // Read-only views for the host's diagnostics and for tests.
    const DeviceQueues &queues() const { return queues_; }
    bool isDisconnected() const { return disconnected_; }
    bool isVerified() const { return verified_; }
    bool holdsSlot() const { return slotHeld_; }
    bool hasCommandInFlight() const { return inFlight_; }
    QString currentFrame() const { return current_.frame; }

private:
    struct CurrentCommand {
        QString requestId, userId, cmdId, deviceLevel, subLevel, content, special, eventNumber, frame, data;
        const DeviceCommand *command = nullptr;  // its row of the command table; none for an unknown id
    };

    int runTick(int interval);
    void connectedStep(int interval);
    void toConnectTCP();
    void toCloseTCP();
    void toCloseUDP();
    void toResetIPD();
    void giveSlotBack();
    bool yieldEvents();

    void identityStep(int interval);
    void toConnectUDP();
    void toSendSearch();
    void wsk_UDP_DataArrival();
    void takeDatagram(const QByteArray &datagram);

    void toGETDeviceDate(int interval);
    int priorityPass();
    int rotationPass();
    void raiseErrorDevice(QStringList &walked, qsizetype &position, int level);
    bool isDue(int level) const;
    void makeCurrent(const QString &entry);
    void transmit(int level);
    void clearCommand();
    void toReturnDeviceData();
    void toReturnNoReply();
    void deliverCommand();
    void wsk_TCP_DataArrival();

    const int group_;
    IPDHost &host_;
    std::unique_ptr<TcpTransport> tcp_;
    std::unique_ptr<UdpTransport> udp_;
    QTimer timer_;
    DeviceQueues queues_;
    DongleIdentity identity_;
    IdentityTexts identityTexts_;
    CurrentCommand current_;

    bool stopRequest_ = false;
    bool restartRequest_ = false;
    bool tcpCapture_ = false;
    bool disconnected_ = false;
    bool slotHeld_ = false;
    bool tcpConnected_ = false;
    bool slotGrant_ = false;
    bool verified_ = false;
    bool searchSent_ = false;
    int tcpWait_ = 0;
    int tcpAttempts_ = 0;
    int udpAttempts_ = 0;
    int udpWait_ = 0;
    int partCount_ = 0;
    int sendCount_ = 0;
    int replyWait_ = 0;
    bool lastCritical_ = false;
    bool inFlight_ = false;
    QString ip_;
    QString port_;
    QString pw_;
    QString runState_;

    // Busy flags and the life counter: toStartIPD and toStopIPD begin a new
    // life; a tick that finds its life ended after a yield stops there.
    bool inTick_ = false;
    bool stopping_ = false;
    bool delivering_ = false;
    quint64 life_ = 0;
};

} // namespace kwx
