#pragma once

#include "requests/RequestContext.h"

#include <QStringList>

namespace kwx {

// The alarm mail settings (the one tb_SMTPServer row) and its five
// recipients. Each request tests its value, saves only a value that differs,
// and after a save that succeeded hands a server value to the mail component
// (used from its next send) and writes its system event. The events never
// carry a server value; the SMTP password is stored in protected form only.

// "ALA01" (P1 "0") and "ALA02" (P1 "1"): alarm mail off and on.
void toDisableAlarm(RequestContext &context, const QStringList &parameters);
void toEnableAlarm(RequestContext &context, const QStringList &parameters);
// "ALA03" .. "ALA10" (P1 the value): server IPv4 address, port, AUTH LOGIN
// flag "0"/"1", secure mode "0"/"1"/"2", sender address, SMTP login name,
// SMTP password (may be empty), interval 600 .. 3600 seconds.
void toChangeSMTPServer(RequestContext &context, const QStringList &parameters);
void toChangeSMTPPort(RequestContext &context, const QStringList &parameters);
void toChangeSMTPAuthentication(RequestContext &context, const QStringList &parameters);
void toChangeSMTPSecure(RequestContext &context, const QStringList &parameters);
void toChangeUserEmail(RequestContext &context, const QStringList &parameters);
void toChangeUserName(RequestContext &context, const QStringList &parameters);
void toChangeUserPw(RequestContext &context, const QStringList &parameters);
void toChangeMailInterval(RequestContext &context, const QStringList &parameters);
// "ALA11" (P1 recipient key "00" .. "04", P2 address or empty): sets,
// replaces or clears one recipient; events for the address removed and the
// address added, naming the recipient by its number 1 .. 5.
void toChangeMailRecipient(RequestContext &context, const QStringList &parameters);

} // namespace kwx
