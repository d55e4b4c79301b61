#pragma once

#include "common/RecurringFailure.h"
#include "context/ServiceContext.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kwx {

// The service side of the request table: the intake tick takes new rows into
// the waiting list (oldest first, never more than the list has room for)
// and carries out the first waiting request, all its sub-requests in order
// with a yield to the event loop after each; the ageing tick runs an ageing
// pass of the taken rows every 11th minute, the first at its first tick.
//
// A request leaves the waiting list before any of its sub-requests runs, so
// it is carried out once even when a tick comes during one of its yields.
//
// A fetch or an ageing pass that fails is written to the error log under the
// database member's name, once while it keeps failing the same way, its
// repeats counted (RecurringFailure); the next tick (the next pass) tries
// again. Text of a request that no sub-request carries out (cut off by a
// GS, or after the last RS) gets one line.
class RequestIntake {
public:
    static constexpr int kWaitingLimit = 100;
    static constexpr int kAgeingTicks = 10;  // ticks skipped between passes

    // `service` and `waiting` must outlive the intake. `yield` lets pending
    // events run (default: the event loop, counted in the yield depth).
    RequestIntake(ServiceContext &service, QStringList &waiting, std::function<void()> yield = {});

    // The ticks; the service's work timers call them.
    void tmr_RequestHandler_Timer();
    void tmr_RequestTimeout_Timer();

    // Carries out one taken request ("RequestID GS UserID GS Input").
    void carryOut(const QString &item);

private:
    void yieldEvents();

    ServiceContext &service_;
    QStringList &waiting_;
    std::function<void()> yield_;
    int m_RequestTimeoutCount = 0;
    RecurringFailure fetchFailures_{QStringLiteral("toGETUserRequest")};
    RecurringFailure ageingFailures_{QStringLiteral("toDELUserRequest")};
};

} // namespace kwx
