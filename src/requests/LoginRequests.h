#pragma once

#include "requests/RequestContext.h"

#include <QStringList>

namespace kwx {

// Web logins. The web interface inserts a login row for a new ticket (the
// Passport) and asks for it to be confirmed; the service keeps one confirmed
// login per user. Every login that is not accepted loses its login row.

// "0x001": P1 login name, P2 password digest (32 hex digits, either case),
// P3 the Passport of the login row.
void toLoginUser(RequestContext &context, const QStringList &parameters);
// "0x002": P1 the Passport whose login row ends.
void toLogoutUser(RequestContext &context, const QStringList &parameters);

} // namespace kwx
