/*
 * Starts the program's own binary again as a helper, joined to its parent by a Unix stream socket
 * pair, and holds the set-up calls a helper makes for itself. start() prepares everything, forks
 * and execs; the parent keeps the pid and one socket end. The child is reaped either by finish(),
 * which may wait, or by reapIfEnded(), which does not. Both clear the pid, so an id the system may
 * have given to another process is not signalled or waited for later.
 */
#include "platform/ChildProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

extern char **environ;

namespace kwx::platform {

namespace {

constexpr int kReapPollMicroseconds = 10000;

QString errnoText(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// The child's side between fork and exec: async-signal-safe calls only.
[[noreturn]] void execChild(pid_t parent, int childEnd, int descriptorLimit, char *const *arguments,
                            char *const *environment)
{
    dieWithParent(parent);
    // dup2 leaves close-on-exec off on the copy. When the socket already has the wanted number
    // nothing is copied, so the flag is cleared by hand, or the exec would close the channel.
    if (childEnd == ChildProcess::kParentChannel) {
        ::fcntl(childEnd, F_SETFD, 0);
    } else if (::dup2(childEnd, ChildProcess::kParentChannel) < 0) {
        ::_exit(127);
    }
    // Closes everything from descriptor 4 up in one call; where that call fails, the loop closes
    // them one by one below the limit.
    if (::close_range(ChildProcess::kParentChannel + 1, ~0U, 0) != 0) {
        for (int descriptor = ChildProcess::kParentChannel + 1; descriptor < descriptorLimit; ++descriptor)
            ::close(descriptor);
    }
    // An ignored SIGCHLD would survive the exec; the child waits for its own
    // children (the browser's start).
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(SIGCHLD, &defaultAction, nullptr);
    ::execve("/proc/self/exe", arguments, environment);
    ::_exit(127);
}

// How a reaped child ended: "exit status 1", "signal 9".
QString endText(int status)
{
    if (WIFEXITED(status))
        return QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return QStringLiteral("signal %1").arg(WTERMSIG(status));
    return QString();
}

} // namespace

ChildProcess::~ChildProcess()
{
    // No grace: a helper still running is killed here, and reaped so that no zombie stays.
    finish(0);
}

bool ChildProcess::start(const QStringList &arguments, QString &error)
{
    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<QByteArray> argumentBytes;
    // This is only the child's argv[0]; the binary that runs is /proc/self/exe.
    argumentBytes.push_back(QCoreApplication::instance() ? QCoreApplication::applicationFilePath().toLocal8Bit()
                                                         : QByteArray("kwx02"));
    for (const QString &argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char *> argumentPointers;
    for (QByteArray &argument : argumentBytes)
        argumentPointers.push_back(argument.data());
    argumentPointers.push_back(nullptr);
    struct rlimit files {};
    int descriptorLimit = 1024;
    // Caps the fallback loop: a limit of 1048576 gives 65536, while an unlimited or unreadable one
    // leaves 1024.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        descriptorLimit = int(std::min<rlim_t>(files.rlim_cur, 65536));

    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = errnoText(errno);
        return false;
    }
    // Taken before the fork: if the parent died early, getppid() in the child would already name
    // another process.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        error = errnoText(errno);
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    // execChild does not return, so what follows runs in the parent only. The parent must drop its
    // copy of the child's end, or it would not see the end of the stream when the child goes.
    if (child == 0)
        execChild(parent, ends[1], descriptorLimit, argumentPointers.data(), environ);
    ::close(ends[1]);
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    pid_ = child;
    channel_ = ends[0];
    return true;
}

void ChildProcess::closeChannel()
{
    if (channel_ >= 0)
        ::close(channel_);
    channel_ = -1;
}

QString ChildProcess::finish(int graceMs)
{
    closeChannel();
    if (pid_ <= 0)
        return QString();
    const pid_t child = pid_;
    pid_ = -1;
    // With SIGCHLD ignored by whoever started us, an ended child is reaped
    // by the kernel and waitpid answers ECHILD: it is gone as well.
    QElapsedTimer waited;
    waited.start();
    int status = 0;
    pid_t ended = 0;
    for (;;) {
        // The first poll comes before the grace is checked, so even with 0 ms a child that has
        // already ended reports its own status and not signal 9.
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR))
            break;
        if (ended == 0 && waited.hasExpired(graceMs)) {
            ::kill(child, SIGKILL);
            while ((ended = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
            }
            break;
        }
        ::usleep(kReapPollMicroseconds);
    }
    return ended == child ? endText(status) : QString();
}

bool ChildProcess::reapIfEnded(QString &how)
{
    how.clear();
    if (pid_ <= 0)
        return true;
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (ended == 0)
        return false;
    // ECHILD: reaped by the system (SIGCHLD ignored by whoever started us).
    if (ended == pid_)
        how = endText(status);
    pid_ = -1;
    return true;
}

void ChildProcess::kill()
{
    // The guard matters: kill() with -1 would signal every process this one may signal. The pid is
    // kept, since the child must still be reaped.
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
}

int takeParentChannel()
{
    struct stat status {};
    if (::fstat(ChildProcess::kParentChannel, &status) != 0 || !S_ISSOCK(status.st_mode))
        return -1;
    ::fcntl(ChildProcess::kParentChannel, F_SETFD, FD_CLOEXEC);
    return ChildProcess::kParentChannel;
}

void dieWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(1);
}

void leaveStopSignalsToParent()
{
    struct sigaction keep {};
    keep.sa_handler = [](int) {};
    sigemptyset(&keep.sa_mask);
    // System calls that these signals interrupt are resumed where the system allows it, instead of
    // failing with EINTR.
    keep.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &keep, nullptr);
    ::sigaction(SIGINT, &keep, nullptr);
    ::sigaction(SIGHUP, &keep, nullptr);
    ::sigaction(SIGQUIT, &keep, nullptr);
}

void disableCoreFiles()
{
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
}

} // namespace kwx::platform
