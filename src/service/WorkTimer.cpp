/*
 * Runs a piece of work from a Qt timer, lets no run start inside another, and reports how each run
 * ended to its failure recorder.
 */
#include "service/WorkTimer.h"

#include <exception>

namespace kwx {

WorkTimer::WorkTimer(QString name, int intervalMs, std::function<void()> work)
    : name_(std::move(name)), work_(std::move(work)), failures_(name_)
{
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { tick(); });
}

void WorkTimer::setEnabled(bool enabled)
{
    // Enabling a timer that already runs restarts its interval from zero.
    if (enabled)
        timer_.start();
    else
        timer_.stop();
}

void WorkTimer::tick()
{
    if (busy_)
        return;
    busy_ = true;
    try {
        if (work_)
            work_();
        failures_.succeeded();
    } catch (const std::exception &error) {
        failures_.failed(error);
    } catch (...) {
        failures_.failed(0, QStringLiteral("unknown error"));
    }
    busy_ = false;
}

} // namespace kwx
