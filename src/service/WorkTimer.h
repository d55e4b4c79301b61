#pragma once

#include "common/RecurringFailure.h"

#include <QString>
#include <QTimer>

#include <functional>

namespace kwx {

// One work timer of the service with its busy flag. The flag is set for the
// whole run of the handler, yields included; a tick that comes while the
// handler is still running (suspended in a yield further up the stack) is
// skipped, so an inner return can never clear the outer run's flag. A
// failure that reaches the tick is written to the error log under `name`
// and the flag is cleared; the next tick starts afresh. The same failure in
// consecutive ticks (a database that stays away) is written once, and its
// repeats are counted in one line when a tick ends without failure or fails
// otherwise (RecurringFailure).
class WorkTimer {
public:
    WorkTimer(QString name, int intervalMs, std::function<void()> work);
    WorkTimer(const WorkTimer &) = delete;
    WorkTimer &operator=(const WorkTimer &) = delete;

    void setEnabled(bool enabled);
    bool isEnabled() const { return timer_.isActive(); }
    bool isBusy() const { return busy_; }
    int interval() const { return timer_.interval(); }
    const QString &name() const { return name_; }

    // The tick; the timer calls it, a test may call it directly.
    void tick();

private:
    QString name_;
    std::function<void()> work_;
    QTimer timer_;
    bool busy_ = false;
    RecurringFailure failures_;
};

} // namespace kwx
