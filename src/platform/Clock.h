#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace kwx::platform {

// The time source of the whole program. Logic asks the clock; timers only
// trigger work. Tests install a clock they move by hand.
class Clock {
public:
    virtual ~Clock() = default;
    // Local wall-clock date and time, for every stored or shown time text.
    virtual QDateTime now() const = 0;
    // Milliseconds on a clock that never goes back, for guards and time-outs.
    virtual qint64 monotonicMs() const = 0;
};

// The clock in use. The system clock unless a test installed another.
Clock &clock();
// Installs `clock` (not owned; it must outlive its use). nullptr restores
// the system clock.
void setClock(Clock *clock);

} // namespace kwx::platform
