#pragma once

#include "requests/RequestContext.h"

#include <QStringList>

namespace kwx {

// Requests on a master IP group as a whole; P1 is the group level.

// "0x003": a link that gave up starts connecting again at its next tick.
void toResumeIPDGroup(RequestContext &context, const QStringList &parameters);
// "0x004": every empty unit slot of the group gets a status query (with its
// process marker) and a clock-set command, so new units are found.
void toSearchFanUnit(RequestContext &context, const QStringList &parameters);

} // namespace kwx
