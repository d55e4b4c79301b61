#pragma once

#include "requests/RequestContext.h"

#include <QString>
#include <QStringList>

namespace kwx {

// What the group, fan unit and sensor requests share: their parameters, the
// process markers and command entries of the commands they queue, and the
// device events they write.

// The group index of a group level parameter (1 .. 30, one or two digits)
// that names a configured group; refuses the request otherwise.
int groupIndexParameter(const QString &text);
// The unit index of a unit level parameter (1 .. 16).
int unitIndexParameter(const QString &text);

// A unit answers and is not in maintenance: FanUnitStatus "1" and
// MaintenanceStatus "0".
bool isUnitAnswering(int g, int u);

// Refuses the request when its id leaves no room in the marker column for
// the longest draw of a marker's numbers and `suffixLength` more characters.
// Handlers that queue several commands call it before they change anything.
void requireMarkerRoom(const RequestContext &context, int suffixLength = 0);

// The id of one process marker of this request: the request id, three
// random numbers 0 .. 100 and `suffix`. The numbers are drawn once; the id is
// not tested for uniqueness. Refuses the request (requireMarkerRoom) when
// the longest draw would not fit, so every draw fits.
QString processMarkerId(const RequestContext &context, const QString &suffix = QString());

// Writes the process marker of one command that this request queues on
// group g and returns its id (processMarkerId). Nothing else is changed, so
// a failure here (an id already in use, a database error) leaves no command
// queued.
QString writeProcessMarker(const RequestContext &context, int g, const QString &suffix = QString());

// A command entry: id, user, command, special and event number joined by RS.
QString commandEntry(const QString &id, const QString &userId, const QString &command, const QString &special,
                     const QString &eventNumber);

// The 16 characters of a device text: left-aligned, blanks on the right,
// cut after 16.
QString deviceText16(const QString &text);

// A device text parameter cleaned for the device (printable ASCII without
// the reserved characters, blanks trimmed); refuses a text longer than
// kMaxDeviceTextParameter before cleaning.
inline constexpr int kMaxDeviceTextParameter = 64;
QString deviceTextParameter(const QString &text);

// Writes device event `code` of unit (g, u) with the request's user.
void writeUnitEvent(const RequestContext &context, const QString &code, int g, int u);

} // namespace kwx
