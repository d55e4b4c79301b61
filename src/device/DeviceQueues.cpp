/*
 * Keeps the serving order of one group's units, the entries waiting for each unit and the unit
 * states. Queueing writes to two places: the level text goes into a serving order and the entry
 * into that unit's own list. Dropping takes the level out of the order first and then empties the
 * unit's list; on the priority side this calls the host in the middle of the walk. States and
 * lists are cleared separately, so a full reset needs both toDELallVariable and toDELallList.
 */
#include "device/DeviceQueues.h"

#include "common/KwxError.h"
#include "common/TextHelpers.h"
#include "device/IPDHost.h"
#include "platform/Clock.h"

namespace kwx {

namespace {


} // namespace

QString unitLevelText(int level)
{
    return QStringLiteral("%1").arg(level, 2, 10, QLatin1Char('0'));
}

int unitLevelNumber(const QString &text)
{
    // isDigit also accepts digits of other scripts, so the code points are limited to ASCII as
    // well. "16" passes this test but fails the range test below and ends in the same error as "3"
    // or "ab".
    if (text.size() == 2 && text[0].isDigit() && text[1].isDigit() && text[0].unicode() < 128 &&
        text[1].unicode() < 128) {
        const int level = text.toInt();
        if (level < DeviceQueues::kUnits)
            return level;
    }
    raiseError(kErrorTypeMismatch, QStringLiteral("unit level ") + text);
}

DeviceQueues::DeviceQueues(IPDHost &host, int group) : host_(host), group_(group) {}

T_DeviceState &DeviceQueues::state(int level)
{
    checkIndex(level, kUnits);
    return state_[level];
}

const T_DeviceState &DeviceQueues::state(int level) const
{
    checkIndex(level, kUnits);
    return state_[level];
}

QStringList &DeviceQueues::profile(int level)
{
    checkIndex(level, kUnits);
    return profile_[level];
}

QStringList &DeviceQueues::commands(int level)
{
    checkIndex(level, kUnits);
    return commands_[level];
}

const QStringList &DeviceQueues::profile(int level) const
{
    checkIndex(level, kUnits);
    return profile_[level];
}

const QStringList &DeviceQueues::commands(int level) const
{
    checkIndex(level, kUnits);
    return commands_[level];
}

void DeviceQueues::toSETMaintenance(int level, bool value) { state(level).Maintenance = value; }
void DeviceQueues::toSETSearch(int level, bool value) { state(level).Search = value; }
void DeviceQueues::toSETControl(int level, bool value) { state(level).Control = value; }
void DeviceQueues::toSETStatus(int level, bool value) { state(level).Status = value; }

// Each call adds one level text and one entry, so two entries for unit 3 put "03" into the order
// twice. Index 0 puts both at the front, which keeps the newest urgent entry first in the order
// and in the unit's list; other values append.
void DeviceQueues::toSETProfileList(int level, const QString &entry, int index)
{
    checkIndex(level, kUnits);
    if (index != 0) {
        critical_.append(unitLevelText(level));
        profile_[level].append(entry);
    } else {
        critical_.prepend(unitLevelText(level));
        profile_[level].prepend(entry);
    }
}

// The unit joins the rotation even when the entry is empty. A level or an entry already waiting is
// not added again and keeps its place.
void DeviceQueues::toSETCmdList(int level, const QString &entry)
{
    checkIndex(level, kUnits);
    const QString text = unitLevelText(level);
    if (!normal_.contains(text))
        normal_.append(text);
    if (!entry.isEmpty() && !commands_[level].contains(entry))
        commands_[level].append(entry);
}

void DeviceQueues::toDELVariable(int level)
{
    T_DeviceState &unit = state(level);
    unit.Maintenance = false;
    unit.Search = false;
    unit.Control = false;
    unit.Status = false;
    unit.OfflineVisits = 0;
    // With GuardTime at 0, LastSend + GuardTime is the present moment, so a cleared unit has no
    // guard left to wait out. The unit's lists are not touched here.
    unit.LastSend = platform::clock().monotonicMs();
    unit.GuardTime = 0;
}

void DeviceQueues::toDELallVariable()
{
    for (int level = 0; level < kUnits; ++level)
        toDELVariable(level);
}

void DeviceQueues::toDELCriticalList(int level)
{
    checkIndex(level, kUnits);
    // Emptied at every tick of a disconnected link: no text to make then.
    if (!critical_.isEmpty())
        critical_.removeAll(unitLevelText(level));
    // Runs after the order is cleared: an entry that a handler of EventToDELProcess appends lies
    // beyond the count taken there, and so survives together with its new level text.
    toDELProfileList(level);
}

void DeviceQueues::toDELProfileList(int level)
{
    checkIndex(level, kUnits);
    host_.EventToDELEvent(group_, level);
    // As many entries as were queued when the drop began; the handlers may
    // change the list meanwhile, so it is read again at every step.
    const qsizetype count = profile_[level].size();
    for (qsizetype n = 0; n < count && !profile_[level].isEmpty(); ++n) {
        // Taken out before the host is called, so a handler never finds the entry being dropped
        // still in the list. A request id of "-" marks an entry without a request, and the host
        // gets no call for it.
        const QString entry = profile_[level].takeFirst();
        const QString requestId = entry.section(kRecordSeparator, 0, 0);
        if (requestId != QLatin1String("-"))
            host_.EventToDELProcess(group_, requestId);
    }
}

void DeviceQueues::toDELNormalList(int level)
{
    checkIndex(level, kUnits);
    if (!normal_.isEmpty())
        normal_.removeAll(unitLevelText(level));
    toDELCmdList(level);
}

void DeviceQueues::toDELCmdList(int level) { commands(level).clear(); }

void DeviceQueues::toDELallList()
{
    for (int level = 0; level < kUnits; ++level) {
        toDELCriticalList(level);
        toDELNormalList(level);
    }
}

} // namespace kwx
