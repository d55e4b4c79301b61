#pragma once

#include <QString>

namespace kwx {

// Event records: Event, Description, Result and Remark joined by Chr(30),
// without a trailing separator. The Description gets the prefix
// "[ " + user + " ] : " whenever `user` is not empty. A code outside the
// tables gives empty Event and Description. The builders trap nothing: an
// index out of range raises KwxError 9 to the caller, and no record is made.

// Device event of code `code` ("eCx...") for group g, unit u and fan f
// (0-based). "eCx0104"/"eCx0105" arrive with the fan's FanLevel appended.
// `s` is accepted and not used; `value` is read by "eCx0103" (CFM level) and
// "eCx0203" (auto CFM switch) only. Except for "eCx0001", g < 30 and u < 16
// are required, and f < 9 for every code after "eCx0103".
QString toGENDeviceEvent(const QString &code, const QString &user, const QString &result, const QString &remark,
                         int g, int u, int f, int s, const QString &value);

// Forgets the pending value that the failed command of `code` was to
// confirm: "-" in that one field. f is the fan index for the fan codes and
// the sensor index (only 0) for the sensor codes. When an index is out of
// range it resets the unit's three pending records instead; a reset that
// itself fails (g or u out of range) raises KwxError 9 to the caller.
void toDELPendingRequest(const QString &code, int g, int u, int f);

// System event of code `code` ("eSx..."). `index` is the 0-based group for
// the group codes (which read GroupLevel and need index < 30), the user slot
// or recipient number for the user and recipient codes (written as its last
// two decimal digits), and is ignored otherwise. `value` is appended by the
// user and recipient codes and chooses the unit word of "eSx0403".
QString toGENSystemEvent(const QString &code, const QString &user, const QString &result, const QString &remark,
                         int index, const QString &value);

} // namespace kwx
