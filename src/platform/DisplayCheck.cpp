/*
 * Finds out whether a display works by letting a child process try it, since Qt ends a process
 * that cannot open its display. checkDisplay takes over three signals with CheckSignals, runCheck
 * forks the child and polls for its end, and a static flag set by the signal handler carries a
 * stop request into that loop. The child's exit status is its answer: 0 means usable. displayName
 * and displayEntry name the display in the failure texts.
 */
#include "platform/DisplayCheck.h"

#include "platform/ChildProcess.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kwx::platform {

namespace {

constexpr int kPollMicroseconds = 10000;
constexpr int kMaxNameLength = 80;

// The child: Qt's messages about the display stay out of the service's
// output; a display that cannot be used ends the child with an abort.
[[noreturn]] void tryDisplay()
{
    disableCoreFiles();
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
    }
    // QGuiApplication refers to the count and the array for as long as it lives, so both must
    // outlive it.
    static char name[] = "kwx02";
    static char *arguments[] = {name, nullptr};
    static int argumentCount = 1;
    {
        // Getting past this block is the proof that the display works. _exit then leaves without
        // flushing stdio buffers or running exit handlers copied from the parent.
        QGuiApplication application(argumentCount, arguments);
    }
    ::_exit(0);
}

// The stop signals and SIGCHLD while the check runs; the previous actions
// come back with restore() or at the latest with the object.
class CheckSignals {
public:
    CheckSignals()
    {
        // Cleared before the handlers go in, so that a stop from an earlier check does not count
        // and a new one is not lost.
        stopSignal = 0;
        struct sigaction stop {};
        stop.sa_handler = onStopSignal;
        sigemptyset(&stop.sa_mask);
        // No SA_RESTART: the signal cuts the wait short.
        stop.sa_flags = 0;
        ::sigaction(SIGTERM, &stop, &previousTerm_);
        ::sigaction(SIGINT, &stop, &previousInt_);
        // A parent that ignores SIGCHLD would have the child reaped by the
        // kernel, and waitpid would fail with ECHILD.
        struct sigaction childDefault {};
        childDefault.sa_handler = SIG_DFL;
        sigemptyset(&childDefault.sa_mask);
        ::sigaction(SIGCHLD, &childDefault, &previousChild_);
    }
    ~CheckSignals() { restore(); }
    CheckSignals(const CheckSignals &) = delete;
    CheckSignals &operator=(const CheckSignals &) = delete;

    void restore()
    {
        if (restored_)
            return;
        restored_ = true;
        ::sigaction(SIGCHLD, &previousChild_, nullptr);
        ::sigaction(SIGINT, &previousInt_, nullptr);
        ::sigaction(SIGTERM, &previousTerm_, nullptr);
    }

    static bool stopRequested() { return stopSignal != 0; }

private:
    static void onStopSignal(int number) { stopSignal = number; }

    static inline volatile sig_atomic_t stopSignal = 0;
    struct sigaction previousTerm_ {};
    struct sigaction previousInt_ {};
    struct sigaction previousChild_ {};
    bool restored_ = false;
};

// Waits without a limit, so it is called only after SIGKILL. A stop signal can interrupt waitpid,
// hence the repeat on EINTR.
void reap(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

DisplayCheckResult runCheck(int timeoutMs, QString &failure)
{
    // Taken before the fork, as getpid in the child would give the child's own id.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        failure = displayName() + QStringLiteral(" was not checked: ") + QString::fromLocal8Bit(std::strerror(errno));
        return DisplayCheckResult::Unusable;
    }
    if (child == 0) {
        dieWithParent(parent);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        tryDisplay();
    }

    QElapsedTimer waited;
    waited.start();
    int status = 0;
    for (;;) {
        // Looked at first in each round, so a stop wins over a child that has ended by then.
        if (CheckSignals::stopRequested()) {
            ::kill(child, SIGKILL);
            reap(child);
            return DisplayCheckResult::StopRequested;
        }
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0 && errno != EINTR) {
            failure = displayName() + QStringLiteral(" was not checked: ") + QString::fromLocal8Bit(std::strerror(errno));
            ::kill(child, SIGKILL);
            return DisplayCheckResult::Unusable;
        }
        // With a timeoutMs of 3000 the child is killed in the first round that finds more than
        // 3000 ms gone; rounds are about 10 ms apart.
        if (waited.hasExpired(timeoutMs)) {
            ::kill(child, SIGKILL);
            reap(child);
            failure = displayName() + QStringLiteral(" gave no answer within %1 ms").arg(timeoutMs);
            return DisplayCheckResult::Unusable;
        }
        ::usleep(kPollMicroseconds);
    }
    // An abort ends the child by a signal, so WIFEXITED is false and the display counts as
    // unusable.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return DisplayCheckResult::Usable;
    failure = displayName() + QStringLiteral(" cannot be opened");
    return DisplayCheckResult::Unusable;
}

} // namespace

DisplayCheckResult checkDisplay(int timeoutMs, QString &failure)
{
    CheckSignals checkSignals;
    const DisplayCheckResult result = runCheck(timeoutMs, failure);
    // A signal that came after the last look is a stop all the same.
    checkSignals.restore();
    // The flag is static and keeps its value after restore(). `failure` may hold a text even when
    // the answer is StopRequested.
    return CheckSignals::stopRequested() ? DisplayCheckResult::StopRequested : result;
}

// DISPLAY wins when both variables have a value.
QString displayName()
{
    const QString x11 = displayEntry("DISPLAY");
    if (!x11.isEmpty())
        return x11;
    const QString wayland = displayEntry("WAYLAND_DISPLAY");
    return wayland.isEmpty() ? QStringLiteral("WAYLAND_DISPLAY=") : wayland;
}

QString displayEntry(const char *variable)
{
    const QByteArray value = qgetenv(variable);
    if (value.isEmpty())
        return QString();
    QString shown;
    // The value is cut to 80 bytes first, then each byte outside 32 to 126 becomes "?": DISPLAY
    // set to ":0" and a newline gives "DISPLAY=:0?".
    for (const char character : value.left(kMaxNameLength))
        shown += character >= 32 && character < 127 ? QLatin1Char(character) : QLatin1Char('?');
    return QString::fromLatin1(variable) + QLatin1Char('=') + shown;
}

} // namespace kwx::platform
