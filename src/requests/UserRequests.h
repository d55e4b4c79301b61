#pragma once

#include "requests/RequestContext.h"

#include <QStringList>

namespace kwx {

// The five web accounts: slot "00" the built-in administrator, "01" .. "04"
// the operators; P1 is the slot's key. Only the administrator's requests
// are carried out, except that an operator may change its own password.
// Login names and new passwords pass isLoginText; a login name that another
// account uses is refused. Once the parameters pass, the account is saved
// even when nothing differs (the empty save succeeds); a save that succeeded
// ends every login of the account and writes the events.

// "USE01" (P2 login name, P3 password): a new administrator name, stored
// with the new password; the same name changes nothing.
void toChangeAdministrator(RequestContext &context, const QStringList &parameters);
// "USE02" (P2 password).
void toChangeAdministratorPassword(RequestContext &context, const QStringList &parameters);
// "USE03" (P2 Enable, P3 login name, P4 password): fills an operator slot
// when P2 differs from its Enable.
void toAddOperator(RequestContext &context, const QStringList &parameters);
// "USE04" (P2 "0"): empties an operator slot.
void toDeleteOperator(RequestContext &context, const QStringList &parameters);
// "USE05" (P2 login name, P3 password): as USE01 for an operator.
void toChangeOperator(RequestContext &context, const QStringList &parameters);
// "USE06" (P2 password): by the administrator or by that operator.
void toChangeOperatorPassword(RequestContext &context, const QStringList &parameters);

} // namespace kwx
