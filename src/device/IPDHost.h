#pragma once

#include <QString>

namespace kwx {

// The owner of the group links (the service core). A link reports everything
// through these calls, synchronously, with its instance index g first (g is
// the group index 0..29). Handlers may call back into the same link: its list
// operations in particular, and toStopIPD/toStartIPD. Texts are passed as
// copies held by the link for the duration of the call, so a handler that
// changes the link never invalidates its own arguments.
//
// Each default does nothing (EventToQueue grants nothing).
class IPDHost {
public:
    virtual ~IPDHost() = default;

    // Last act of every tick, exactly once: 0 tick done, 1 stop requested,
    // 2 restart requested. A tick during which a handler stopped or
    // restarted the link ends early and still reports, with 0.
    virtual void EventTimerCompleted(int g, int M_Mode) {}
    // An idle link asks for one of the connection slots; set M_Flag true to grant it.
    virtual void EventToQueue(int g, bool &M_Flag) {}
    // The link gives a granted slot back (exactly once per grant).
    virtual void EventToQueueOut(int g) {}
    // "1" connected and verified, "0" disconnected.
    virtual void EventToReturnIPDGroupConnStatus(int g, const QString &M_VAL) {}
    // "1" a connection attempt starts, "0" not connecting.
    virtual void EventToReturnIPDGroupSearchStatus(int g, const QString &M_VAL) {}
    // After a complete identity answer: "0" password digest matches, "1" not.
    virtual void EventToReturnIPDGroupPwStatus(int g, const QString &M_VAL) {}
    // The identity properties IPDName .. IPDFirmware hold the new answer.
    virtual void EventToReturnIPDData(int g) {}
    // Right after EventToReturnIPDData: the host may queue its first commands.
    virtual void EventToCaptureDevice(int g) {}
    // One command entry finished: answered (M_Data = reply in hex notation)
    // or failed (M_Data = "-"). The command is still current during the call.
    virtual void EventToReturnDeviceData(int g, const QString &M_RequestID, const QString &M_UserID,
                                         const QString &M_CmdID, const QString &M_DeviceLevel,
                                         const QString &M_SubLevel, const QString &M_Content,
                                         const QString &M_Data, const QString &M_Special,
                                         const QString &M_EventNumber) {}
    // A due unit has no queued entry. The handler is expected to drop the
    // unit's lists (toDELVariable, toDELCriticalList, toDELNormalList).
    virtual void EventToReturnErrorDevice(int g, const QString &M_DeviceLevel) {}
    // A dropped priority entry came from a request: its process marker can go.
    virtual void EventToDELProcess(int g, const QString &M_RequestID) {}
    // The priority entries of unit M_DeviceLevel (0..15) are being dropped.
    virtual void EventToDELEvent(int g, int M_DeviceLevel) {}
};

} // namespace kwx
