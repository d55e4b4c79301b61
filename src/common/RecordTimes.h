#pragma once

#include <QString>

namespace kwx {

// Reset values of the run-time time fields, each read from the clock at the
// moment of the call: now, and now less exactly 24 hours, as DateTimeText.
QString resetNowText();
QString resetDayAgoText();

} // namespace kwx
