#pragma once

#include "common/SystemLimits.h"

#include <QString>
#include <QStringList>

#include <array>

namespace kwx {

class IPDHost;

// What a group link knows of one fan unit (level 0..15).
struct T_DeviceState {
    bool Maintenance = false;  // passed over in both lists; its entries wait
    bool Search = false;       // priority entries go out even when not managed or not answering
    bool Control = false;      // managed; a unit without it loses its lists
    bool Status = false;       // answered its last command
    int OfflineVisits = 0;     // rotation visits while not answering
    qint64 LastSend = 0;       // monotonic ms of the last frame sent (or of the last clear)
    int GuardTime = 0;         // ms: nothing more is sent to the unit before LastSend + GuardTime
};

// The command queues of one group link: per unit a priority list (profile
// entries) and a rotation list (command entries), the order of the levels in
// each, and the unit states. Dropping priority entries tells the host through
// EventToDELEvent / EventToDELProcess; the host may change the queues from
// those handlers, so every walk here reads the lists afresh after a call.
//
// Every operation taking a level raises KwxError 9 for a level outside 0..15
// and then changes nothing.
class DeviceQueues {
public:
    static constexpr int kUnits = kFanUnitsPerGroup;

    // `host` must outlive the queues; `group` is passed with every event.
    DeviceQueues(IPDHost &host, int group);

    void toSETMaintenance(int level, bool value);
    void toSETSearch(int level, bool value);
    void toSETControl(int level, bool value);
    void toSETStatus(int level, bool value);
    void toSETProfileList(int level, const QString &entry, int index = 1);
    void toSETCmdList(int level, const QString &entry);
    void toDELVariable(int level);
    void toDELallVariable();
    void toDELCriticalList(int level);
    void toDELProfileList(int level);
    void toDELNormalList(int level);
    void toDELCmdList(int level);
    void toDELallList();

    T_DeviceState &state(int level);
    const T_DeviceState &state(int level) const;

    // Level texts ("03") in serving order; duplicates allowed in the
    // priority order, not in the rotation.
    QStringList &critical() { return critical_; }
    QStringList &normal() { return normal_; }
    QStringList &profile(int level);
    QStringList &commands(int level);
    const QStringList &critical() const { return critical_; }
    const QStringList &normal() const { return normal_; }
    const QStringList &profile(int level) const;
    const QStringList &commands(int level) const;

private:
    IPDHost &host_;
    int group_;
    QStringList critical_;
    QStringList normal_;
    std::array<QStringList, kUnits> profile_;
    std::array<QStringList, kUnits> commands_;
    std::array<T_DeviceState, kUnits> state_;
};

// "03" for level 3.
QString unitLevelText(int level);
// The level of a level text "00".."15"; raises KwxError 13 for anything else.
int unitLevelNumber(const QString &text);

} // namespace kwx
