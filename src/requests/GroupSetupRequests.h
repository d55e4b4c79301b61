#pragma once

#include "requests/RequestContext.h"

#include <QStringList>

namespace kwx {

// Setup of a master IP group; P1 is the group's key, its GroupLevel ("01" ..
// "30"). Each changes the group record and its tb_IPDGroup row as told in
// SettingsChange.h, saving only when a value differs; after a save that
// succeeded it writes its system event and then acts on the group's link.
// Passwords are stored as their digests only.

// "SET01" (P2 "0"): the group is disabled and reset (no address, no dongle
// password, command password off with the reset password's digest, not
// connected); its dongle row is deleted; its link stops at its next tick.
void toDeactivateIPDGroup(RequestContext &context, const QStringList &parameters);
// "SET02" (P2 "1", P3 dongle address, P4 dongle password): the group is
// enabled with the new address and password and connected at once. A link
// that still runs towards the stop of an earlier "SET01" starts over instead.
void toActivateIPDGroup(RequestContext &context, const QStringList &parameters);
// "SET03" (P2 dongle address) and "SET04" (P2 dongle password): the link
// starts over with the stored values at its next tick.
void toChangeIPDGroupIPAddress(RequestContext &context, const QStringList &parameters);
void toChangeIPDGroupPassword(RequestContext &context, const QStringList &parameters);
// "SET05" (P2 "0"): command password off, the reset password's digest kept.
void toDisableCmdPassword(RequestContext &context, const QStringList &parameters);
// "SET06" (P2 "1", P3 command password): command password on.
void toEnableCmdPassword(RequestContext &context, const QStringList &parameters);
// "SET07" (P2 command password).
void toChangeCmdPassword(RequestContext &context, const QStringList &parameters);

} // namespace kwx
