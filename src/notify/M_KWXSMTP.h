#pragma once

#include <QString>

namespace kwx {

// Alarm-mail record of code `code` ("mCx...") for group g, unit u, fan f and
// sensor s (0-based; s only 0): DATETIME, TO, CC, BCC, TITLE, BODY and ATT
// joined by Chr(30), with empty CC, BCC and ATT and BODY equal to TITLE.
// The empty text means no mail: alarm mail off (Enable of g_SMTPServer not
// "1"), no recipient, an alarm code whose item was mailed no more than
// Interval seconds ago, or a code outside the table. An alarm that is mailed
// stores the decision moment in the item's last-mail time; a recovery is
// always mailed (while mail is on and a recipient exists) and sets that time
// one day back, which re-arms the item.
// Raises KwxError 9 for an index of the item out of range and KwxError 13
// for an Interval that is not a whole number or a last-mail time that is not
// a DateTimeText; then nothing has changed.
QString toGENAlarmMail(const QString &code, int g, int u, int f, int s);

// The non-empty recipient addresses of slots 0 to 4 in slot order, joined
// by Chr(31); "" when all five are empty.
QString toGETMailRecipients();

} // namespace kwx
