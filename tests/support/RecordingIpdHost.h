#pragma once

#include "device/IPDHost.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

namespace kwx::test {

// One finished command as EventToReturnDeviceData reported it.
struct FinishedCommand {
    int group = 0;
    QString requestId, userId, cmdId, deviceLevel, subLevel, content, data, special, eventNumber;
};

// A host for group links that records every event as a short text
// ("EventToQueue", "EventToReturnIPDGroupConnStatus(1)", "EventTimerCompleted(0)",
// "EventToReturnDeviceData(0x25F,03,data)" or "(...,-)" for a failed command),
// grants connection slots like the service core (at most `slotLimit` at once),
// checks that every granted slot comes back exactly once, and lets a test add
// behaviour through the hooks (they run after the event was recorded).
class RecordingIpdHost : public IPDHost {
public:
    int slotLimit = 3;           // 0: grant nothing
    int slotsInUse = 0;
    int slotsGranted = 0;
    int slotsReturned = 0;
    bool slotReturnedTwice = false;  // a give-back without a slot in use

    std::function<void(int g, int mode)> onTimerCompleted;
    std::function<void(int g)> onCaptureDevice;
    std::function<void(const FinishedCommand &)> onDeviceData;
    std::function<void(int g, const QString &level)> onErrorDevice;
    std::function<void(int g, int level)> onDELEvent;
    // Runs for every event right after it was recorded, before its own hook.
    std::function<void(int g, const QString &event)> onEvent;

    QList<FinishedCommand> finished;

    // Every event in order, of all groups.
    QStringList events() const
    {
        QStringList texts;
        for (const auto &event : log_)
            texts << event.second;
        return texts;
    }
    // The events of one group.
    QStringList eventsOf(int g) const
    {
        QStringList texts;
        for (const auto &event : log_)
            if (event.first == g)
                texts << event.second;
        return texts;
    }
    void clearEvents() { log_.clear(); }

    void EventTimerCompleted(int g, int M_Mode) override
    {
        record(g, QStringLiteral("EventTimerCompleted(%1)").arg(M_Mode));
        if (onTimerCompleted)
            onTimerCompleted(g, M_Mode);
    }
    void EventToQueue(int g, bool &M_Flag) override
    {
        record(g, QStringLiteral("EventToQueue"));
        if (slotsInUse < slotLimit) {
            M_Flag = true;
            ++slotsInUse;
            ++slotsGranted;
        }
    }
    void EventToQueueOut(int g) override
    {
        record(g, QStringLiteral("EventToQueueOut"));
        if (slotsInUse == 0)
            slotReturnedTwice = true;
        else
            --slotsInUse;
        ++slotsReturned;
    }
    void EventToReturnIPDGroupConnStatus(int g, const QString &M_VAL) override
    {
        record(g, QStringLiteral("EventToReturnIPDGroupConnStatus(%1)").arg(M_VAL));
    }
    void EventToReturnIPDGroupSearchStatus(int g, const QString &M_VAL) override
    {
        record(g, QStringLiteral("EventToReturnIPDGroupSearchStatus(%1)").arg(M_VAL));
    }
    void EventToReturnIPDGroupPwStatus(int g, const QString &M_VAL) override
    {
        record(g, QStringLiteral("EventToReturnIPDGroupPwStatus(%1)").arg(M_VAL));
    }
    void EventToReturnIPDData(int g) override { record(g, QStringLiteral("EventToReturnIPDData")); }
    void EventToCaptureDevice(int g) override
    {
        record(g, QStringLiteral("EventToCaptureDevice"));
        if (onCaptureDevice)
            onCaptureDevice(g);
    }
    void EventToReturnDeviceData(int g, const QString &M_RequestID, const QString &M_UserID, const QString &M_CmdID,
                                 const QString &M_DeviceLevel, const QString &M_SubLevel, const QString &M_Content,
                                 const QString &M_Data, const QString &M_Special,
                                 const QString &M_EventNumber) override
    {
        const FinishedCommand command{g,         M_RequestID, M_UserID, M_CmdID,      M_DeviceLevel,
                                      M_SubLevel, M_Content,  M_Data,   M_Special, M_EventNumber};
        finished << command;
        record(g, QStringLiteral("EventToReturnDeviceData(%1,%2,%3)")
                      .arg(M_CmdID, M_DeviceLevel, M_Data == QLatin1String("-") ? QStringLiteral("-")
                                                                                 : QStringLiteral("data")));
        if (onDeviceData)
            onDeviceData(command);
    }
    void EventToReturnErrorDevice(int g, const QString &M_DeviceLevel) override
    {
        record(g, QStringLiteral("EventToReturnErrorDevice(%1)").arg(M_DeviceLevel));
        if (onErrorDevice)
            onErrorDevice(g, M_DeviceLevel);
    }
    void EventToDELProcess(int g, const QString &M_RequestID) override
    {
        record(g, QStringLiteral("EventToDELProcess(%1)").arg(M_RequestID));
    }
    void EventToDELEvent(int g, int M_DeviceLevel) override
    {
        record(g, QStringLiteral("EventToDELEvent(%1)").arg(M_DeviceLevel));
        if (onDELEvent)
            onDELEvent(g, M_DeviceLevel);
    }

private:
    void record(int g, const QString &text)
    {
        log_.append(qMakePair(g, text));
        if (onEvent)
            onEvent(g, text);
    }

    QList<QPair<int, QString>> log_;
};

} // namespace kwx::test
