/*
 * Hands out the installed clock, or else a system clock made at its first use, whose monotonic
 * time counts from then.
 */
#include "platform/Clock.h"

#include <QElapsedTimer>

namespace kwx::platform {
namespace {

class SystemClock final : public Clock {
public:
    SystemClock() { timer_.start(); }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 monotonicMs() const override { return timer_.elapsed(); }

private:
    QElapsedTimer timer_;
};

SystemClock &systemClock()
{
    static SystemClock instance;
    return instance;
}

Clock *installed = nullptr;

} // namespace

Clock &clock()
{
    // Chosen at each call; a reference kept by a caller misses a later setClock.
    return installed ? *installed : systemClock();
}

void setClock(Clock *clock)
{
    installed = clock;
}

} // namespace kwx::platform
