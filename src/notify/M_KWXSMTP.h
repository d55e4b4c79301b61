#pragma once

#include <QString>

namespace kwx {

// Alarm-mail record of code `code` ("mCx...") for group g, unit u, fan f and
// sensor s (0-based; s only 0): DATETIME, TO, CC, BCC, TITLE, BODY and ATT
// joined by Chr(30), with empty CC, BCC and ATT and BODY equal to TITLE.
// The empty text means no mail: alarm mail off (Enable of g_SMTPServer not
// "1"), no usable recipient, an alarm code whose item was mailed no more
// than Interval seconds ago, or a code outside the table. An alarm record
// leaves the item's last-mail time alone: the decision moment is stored
// there by commitAlarmMailTime once the mail is queued, so a mail that could
// not be queued holds nothing back. A recovery is always mailed (while mail
// is on and a recipient exists) and at once sets that time one day back,
// which re-arms the item.
// Raises KwxError 9 for an index of the item out of range and KwxError 13
// for an Interval that is not a whole number or a last-mail time that is not
// a DateTimeText; then nothing has changed.
QString toGENAlarmMail(const QString &code, int g, int u, int f, int s);

// Stores the last-mail time that `record`, the latest alarm record of
// toGENAlarmMail, holds back; the mail queue calls it once it has queued the
// record. Any other text changes nothing.
void commitAlarmMailTime(const QString &record);

// The non-empty recipient addresses of slots 0 to 4 in slot order, joined
// by Chr(31); "" when none is left. An address that is not safe for the
// mail (isSafeMailAddress: a blank, control character such as CR, LF,
// Chr(30) or Chr(31), a character outside printable ASCII, "<" or ">") is
// left out, and one error-log line names its slot whenever the set of such
// slots changes.
QString toGETMailRecipients();

} // namespace kwx
