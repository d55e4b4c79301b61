#include "common/RecordTimes.h"

#include "common/DateTimeText.h"
#include "platform/Clock.h"

namespace kwx {
namespace {

// 24 hours, not one calendar day: the mail interval compares seconds.
constexpr qint64 kDaySeconds = 24 * 60 * 60;

} // namespace

ResetTimes resetTimesNow()
{
    const QDateTime moment = platform::clock().now();
    return ResetTimes{toFormatDateTime(moment, 0), toFormatDateTime(moment.addSecs(-kDaySeconds), 0)};
}

QString resetNowText()
{
    return toFormatDateTime(platform::clock().now(), 0);
}

QString resetDayAgoText()
{
    return toFormatDateTime(platform::clock().now().addSecs(-kDaySeconds), 0);
}

} // namespace kwx
