#pragma once

#include "platform/Clock.h"

#include <QDateTime>

namespace kwx::test {

// A clock the test moves by hand. Installs itself while it lives.
class FakeClock final : public platform::Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2015, 1, 30), QTime(9, 5, 7)))
        : now_(std::move(start))
    {
        platform::setClock(this);
    }
    ~FakeClock() override { platform::setClock(nullptr); }

    QDateTime now() const override { return now_; }
    qint64 monotonicMs() const override { return monotonic_; }

    void setNow(const QDateTime &moment) { now_ = moment; }
    // Moves both clocks forward.
    void advanceMs(qint64 ms)
    {
        now_ = now_.addMSecs(ms);
        monotonic_ += ms;
    }
    // Moves the wall clock only (a clock set back or forward by hand).
    void setWallClockOnly(const QDateTime &moment) { now_ = moment; }

private:
    QDateTime now_;
    qint64 monotonic_ = 1000000;
};

} // namespace kwx::test
