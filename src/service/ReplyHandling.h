#pragma once

#include "common/FanUnitRecords.h"
#include "device/DeviceCommands.h"
#include "device/IPDHost.h"
#include "service/AlarmDecisions.h"

#include <QString>
#include <QStringList>

namespace kwx {

class ServiceContext;

// Turns the finished device commands of the group links into stored state:
// the reply of a unit, or its silence. The supervision forwards the two
// reply events here (GroupSupervision::setReplyHandler).
//
// A finished command is answered when the unit acknowledged it (byte 2
// "<06>"); its code byte (byte 5) names its row of the command table, and
// the row's reply layout chooses the parser: status (StatusReply.cpp), the
// identity texts and the fan layout (IdentityReplies.cpp). A row without a
// layout is a write, whose acknowledgement queues the read-back that will
// confirm the user's change (WriteConfirmations.cpp). Anything else counts
// as no answer: the pending value of the command is forgotten and the
// unit's no-answer timing runs, which marks a silent unit lost.
//
// Every handler runs to its end without yielding; the process marker of the
// finished command is deleted last, whatever happened before.
class ReplyHandling : public IPDHost {
public:
    // Seconds after the second consecutive miss after which the next miss
    // marks the unit lost (strictly more).
    static constexpr qint64 kLostAfterSeconds = 30;

    explicit ReplyHandling(ServiceContext &context);

    void EventToReturnDeviceData(int g, const QString &M_RequestID, const QString &M_UserID, const QString &M_CmdID,
                                 const QString &M_DeviceLevel, const QString &M_SubLevel, const QString &M_Content,
                                 const QString &M_Data, const QString &M_Special,
                                 const QString &M_EventNumber) override;
    void EventToReturnErrorDevice(int g, const QString &M_DeviceLevel) override;

    // The unit, its fans and its sensor to their lost values, each saved
    // with its own rollback copy; then the group's summary without the unit.
    void toSETFanUnitLost(int g, int u);

    // The parsers. `fields` is the reply cut by the layout of its kind.
    // Each sets `success` true on entry and false when a field or a record
    // could not be read; then only what was saved before stays. A failed
    // save restores its record and is no failure of the parser.
    void toSETFanUnitStatus(int g, QStringList &fields, const QString &M_UserID, const QString &M_EventNumber,
                            QString &M_Special, bool &success);
    void toSETFanUnitModel(int g, QStringList &fields, const QString &M_UserID, const QString &M_EventNumber,
                           QString &M_Special, bool &success);
    void toSETFanUnitName(int g, QStringList &fields, const QString &M_UserID, const QString &M_EventNumber,
                          QString &M_Special, bool &success);
    void toSETFanUnitLocation(int g, QStringList &fields, const QString &M_UserID, const QString &M_EventNumber,
                              QString &M_Special, bool &success);
    void toSETSensorLocation(int g, QStringList &fields, int s, const QString &M_UserID,
                             const QString &M_EventNumber, QString &M_Special, bool &success);
    void toSETFanUnitLayout(int g, QStringList &fields, const QString &M_UserID, const QString &M_EventNumber,
                            QString &M_Special, bool &success);

    // A read-back id: `prefix` followed by four random numbers 0 to 100.
    static QString newServiceRequestID(const QString &prefix);

private:
    struct Finished;

    // Dispatch of an acknowledged reply by its command row; false when the
    // reply is of no use (unknown code, failed parse).
    bool handleAcknowledged(int g, int u, const DeviceCommand &command, Finished &done);
    bool parseReply(int g, const DeviceCommand &command, Finished &done);
    // The write acknowledgement: its read-back first in the unit's priority list.
    void queueReadBack(int g, int u, const DeviceCommand &write, const Finished &done);
    // The full set of reads after a one-shot status query, then the status poll.
    void queueFullRead(int g, int u);
    void handleNoAnswer(int g, int u, const Finished &done, bool replyArrived);
    void forgetPending(int g, int u, const Finished &done);
    void requeueBySpecial(int g, int u, const Finished &done);

    // The text replies differ only in these.
    struct TextReply {
        QString T_FanUnit::*unitField;      // nullptr for the sensor's Location
        int width;
        const char *confirmedEvent;         // nullptr: confirms nothing
        QString T_FanUnitPending::*unitPending;
    };
    void textReply(int g, QStringList &fields, int s, const TextReply &reply, const QString &M_UserID,
                   const QString &M_EventNumber, bool &success);
    void statusReply(int g, QStringList &fields, const QString &M_UserID, const QString &M_EventNumber,
                     QString &M_Special);
    void fanStates(int g, int u, const QStringList &fields, const QString &M_UserID, const QString &M_EventNumber);
    void sensorStates(int g, int u, bool unitWasNew, const QStringList &fields, const QString &M_UserID,
                      const QString &M_EventNumber);

    // Device events and mails of unit (g, u), fan f.
    void writeEvent(int g, int u, int f, const QString &code, const QString &user = QStringLiteral("-"),
                    const QString &value = QString());
    void offerMail(int g, int u, int f, const QString &code);
    void carryOut(int g, int u, int f, const AlarmActions &actions);
    // The confirmation of a pending user change: the pending value "-" and
    // the event of the request's user, whatever value was read back.
    void confirm(int g, int u, int f, QString &pending, const QString &M_EventNumber, const QString &M_UserID,
                 const QString &value = QString());

    ServiceContext &context_;
};

} // namespace kwx
