#include "service/WorkTimer.h"

#include "common/ErrorLog.h"
#include "common/KwxError.h"

#include <exception>

namespace kwx {

WorkTimer::WorkTimer(QString name, int intervalMs, std::function<void()> work)
    : name_(std::move(name)), work_(std::move(work))
{
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { tick(); });
}

void WorkTimer::setEnabled(bool enabled)
{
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
    QString failure;
    long number = 0;
    try {
        if (work_)
            work_();
    } catch (const KwxError &error) {
        number = error.number();
        failure = error.description();
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    const QString line = failure.isNull() ? QString() : QString::number(number) + QLatin1Char(' ') + failure;
    if (!line.isNull() && line != lastFailure_)
        logError(name_, number, failure);
    lastFailure_ = line;
    busy_ = false;
}

} // namespace kwx
