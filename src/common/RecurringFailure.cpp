/*
 * Turns a run of equal failures into at most two log lines. failed() either counts a repeat or
 * closes the open run and logs the new failure; succeeded() and the destructor close an open run
 * as well.
 */
#include "common/RecurringFailure.h"

#include "common/DateTimeText.h"
#include "common/ErrorLog.h"
#include "common/KwxError.h"

namespace kwx {

RecurringFailure::RecurringFailure(QString procedure) : procedure_(std::move(procedure)) {}

RecurringFailure::~RecurringFailure()
{
    endRun();
}

void RecurringFailure::failed(long number, const QString &description)
{
    if (failing_ && number == number_ && description == description_) {
        ++repeats_;
        lastRepeat_ = nowDateTimeText();
        return;
    }
    // The old run is closed first, while number_ and description_ still hold its values, so its
    // count line precedes the new failure.
    endRun();
    failing_ = true;
    number_ = number;
    description_ = description;
    logError(procedure_, number, description);
}

void RecurringFailure::failed(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const KwxError *>(&error))
        failed(own->number(), own->description());
    else
        failed(0, QString::fromUtf8(error.what()));
}

void RecurringFailure::succeeded()
{
    endRun();
}

void RecurringFailure::endRun()
{
    // Four equal failures leave repeats_ at 3; a single one already has its full line.
    if (failing_ && repeats_ > 0) {
        const QString count = repeats_ == 1 ? QStringLiteral("1 more time") : QStringLiteral("%1 more times").arg(repeats_);
        logError(procedure_, number_,
                 description_ + QStringLiteral(" (repeated %1, the last at %2)").arg(count, lastRepeat_));
    }
    failing_ = false;
    repeats_ = 0;
    description_.clear();
    lastRepeat_.clear();
}

} // namespace kwx
