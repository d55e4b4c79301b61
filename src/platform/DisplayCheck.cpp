#include "platform/DisplayCheck.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kwx::platform {

namespace {

constexpr int kPollMicroseconds = 10000;
constexpr int kMaxNameLength = 80;

// The display the environment names, as a message shows it: printable
// characters only, cut to a sensible length.
QString displayName()
{
    QByteArray variable = "DISPLAY";
    QByteArray value = qgetenv(variable.constData());
    if (value.isEmpty()) {
        variable = "WAYLAND_DISPLAY";
        value = qgetenv(variable.constData());
    }
    QString shown;
    for (const char character : value.left(kMaxNameLength))
        shown += character >= 32 && character < 127 ? QLatin1Char(character) : QLatin1Char('?');
    return QString::fromLatin1(variable) + QLatin1Char('=') + shown;
}

// The child: Qt's messages about the display stay out of the service's
// output; a display that cannot be used ends the child with an abort.
[[noreturn]] void tryDisplay()
{
    // The abort of a dead display is expected here: no core file for it.
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
    }
    static char name[] = "kwx02";
    static char *arguments[] = {name, nullptr};
    static int argumentCount = 1;
    {
        QGuiApplication application(argumentCount, arguments);
    }
    ::_exit(0);
}

} // namespace

bool isDisplayAnswering(int timeoutMs, QString &failure)
{
    const pid_t child = ::fork();
    if (child < 0) {
        failure = displayName() + QStringLiteral(" was not checked: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (child == 0)
        tryDisplay();

    QElapsedTimer waited;
    waited.start();
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0 && errno != EINTR) {
            failure = displayName() + QStringLiteral(" was not checked: ") + QString::fromLocal8Bit(std::strerror(errno));
            ::kill(child, SIGKILL);
            return false;
        }
        if (waited.hasExpired(timeoutMs)) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            failure = displayName() + QStringLiteral(" gave no answer within %1 ms").arg(timeoutMs);
            return false;
        }
        ::usleep(kPollMicroseconds);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    failure = displayName() + QStringLiteral(" cannot be opened");
    return false;
}

} // namespace kwx::platform
