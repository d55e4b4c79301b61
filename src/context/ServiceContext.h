#pragma once

#include "context/YieldDepth.h"

#include <QString>

namespace kwx {

class U_Database;
class U_IPD;
class U_Mail;

// What the device reply handling and the request handling reach of the
// running service: its components, its group operations and its yield
// counter. The service core implements it; the handlers receive it in their
// constructors and never see the service's internals.
class ServiceContext {
public:
    virtual ~ServiceContext() = default;

    virtual U_Database &database() = 0;
    virtual U_Mail &mail() = 0;
    // The link of group index g (0..29); raises KwxError 9 outside.
    virtual U_IPD &link(int g) = 0;

    // Starts the link of an idle group: echo test, then the link (in the
    // disconnected state when the echo failed). Raises KwxError when the
    // group is not idle; then nothing has changed.
    virtual void toConnectIPDGroup(int g) = 0;
    // Resets the in-memory records of unit slot (g, u); writes nothing.
    virtual void toClearFanUnitSlot(int g, int u) = 0;
    // Deletes the stored sensor, fan and unit rows of slot (g, u) by the
    // unit record's FanUnitID; nothing for an empty slot. Call it before
    // toClearFanUnitSlot of the same slot.
    virtual void toDELFanUnitRecords(int g, int u) = 0;
    // Writes the process marker `id` of a command queued on group g's link.
    // Every marker is written through here: the service keeps track of the
    // groups that may hold markers. Raises to the caller like toSETProcess.
    virtual void toSETProcess(const QString &id, int g) = 0;
    // Stores the fan and temperature summary of group g again from the
    // units it monitors; call it after a unit of g went into or out of
    // maintenance or was removed. Writes only a change.
    virtual void refreshGroupSummary(int g) = 0;

    virtual YieldDepth &yieldDepth() = 0;
};

} // namespace kwx
