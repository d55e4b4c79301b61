/*
 * Signals a whole process group through its negated id and polls until no member is left; also
 * turns signal numbers into names.
 */
#include "platform/ProcessGroup.h"

#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace kwx::platform {

namespace {

constexpr int kPollMicroseconds = 20000;
constexpr int kKilledWaitMs = 1000;

bool isEmpty(pid_t group)
{
    // Signal 0 only probes. EPERM means that members exist, so ESRCH alone counts as empty; an
    // ended member not yet reaped still counts as present.
    return ::kill(-group, 0) != 0 && errno == ESRCH;
}

bool waitUntilEmpty(pid_t group, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!isEmpty(group)) {
        if (waited.hasExpired(timeoutMs))
            return false;
        ::usleep(kPollMicroseconds);
    }
    return true;
}

} // namespace

bool endProcessGroup(pid_t group, int graceMs)
{
    if (group <= 1 || ::kill(-group, SIGTERM) != 0)
        return isEmpty(group);
    if (waitUntilEmpty(group, graceMs))
        return true;
    ::kill(-group, SIGKILL);
    // Killed processes do not vanish at once, so the group is polled again.
    return waitUntilEmpty(group, kKilledWaitMs);
}

QString signalName(int number)
{
    const char *name = ::sigabbrev_np(number);
    return name ? QStringLiteral("SIG") + QLatin1String(name) : QStringLiteral("signal %1").arg(number);
}

} // namespace kwx::platform
