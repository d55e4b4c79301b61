#include "common/RecordTimes.h"

#include "common/DateTimeText.h"
#include "platform/Clock.h"

namespace kwx {

QString resetNowText()
{
    return toFormatDateTime(platform::clock().now(), 0);
}

QString resetDayAgoText()
{
    // 24 hours, not one calendar day: the mail interval compares seconds.
    return toFormatDateTime(platform::clock().now().addSecs(-24 * 60 * 60), 0);
}

} // namespace kwx
