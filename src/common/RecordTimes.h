#pragma once

#include <QString>

namespace kwx {

// Reset values of the run-time time fields of one moment, as DateTimeText:
// the moment itself and the moment less exactly 24 hours. A reset of many
// records reads the clock once and hands the same two texts to every record
// (implicitly shared: one text, no copy per record).
struct ResetTimes {
    QString now;
    QString dayAgo;
};

// The reset times of the present moment (one clock read).
ResetTimes resetTimesNow();

// Each read from the clock at the moment of the call.
QString resetNowText();
QString resetDayAgoText();

} // namespace kwx
