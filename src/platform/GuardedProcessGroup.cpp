#include "platform/GuardedProcessGroup.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace kwx::platform {

namespace {

// The guard's own signal for the end of its parent.
constexpr int kParentGone = SIGUSR2;
constexpr int kPollNanoseconds = 50 * 1000 * 1000;
// The signals the guard ignores; the program gets them at their default
// action unless this process ignored them already.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

volatile sig_atomic_t parentGone = 0;

void onParentGone(int)
{
    parentGone = 1;
}

void onChildEnded(int) {}

void setAction(int signalNumber, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
}

// Everything the guard and the program need, made before the fork: between
// fork and exec only async-signal-safe calls are allowed.
struct Plan {
    const char *program = nullptr;
    std::vector<char *> arguments;
    std::vector<char *> environment;
    pid_t parent = 0;
    int input = -1;     // read end of the input pipe
    int output = -1;    // /dev/null, or -1 to keep standard output and error
    int ended = -1;     // write end of the end pipe: open in the guard alone
    int descriptorLimit = 1024;
    int graceMs = 5000;
    bool keepIgnored[sizeof kStopSignals / sizeof kStopSignals[0]] = {};
    bool keepPipeIgnored = false;
};

void closeFrom(int first, int limit)
{
    if (::close_range(unsigned(first), ~0U, 0) != 0) {
        for (int descriptor = first; descriptor < limit; ++descriptor)
            ::close(descriptor);
    }
}

void pause(long nanoseconds)
{
    const struct timespec interval = {0, nanoseconds};
    ::nanosleep(&interval, nullptr);
}

// The program's side of the second fork.
[[noreturn]] void execProgram(const Plan &plan)
{
    for (std::size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i)
        setAction(kStopSignals[i], plan.keepIgnored[i] ? SIG_IGN : SIG_DFL);
    setAction(SIGPIPE, plan.keepPipeIgnored ? SIG_IGN : SIG_DFL);
    setAction(kParentGone, SIG_DFL);
    setAction(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.arguments.data(), plan.environment.data());
    ::_exit(127);
}

// Ends the whole group: SIGTERM, then, once the program has ended or the
// grace has passed, SIGKILL (which ends the guard too).
[[noreturn]] void endGroup(pid_t program, int graceMs)
{
    ::kill(-::getpgrp(), SIGTERM);
    for (long waited = 0; waited < long(graceMs) * 1000000L; waited += kPollNanoseconds) {
        int status = 0;
        if (::waitpid(program, &status, WNOHANG) == program)
            break;
        pause(kPollNanoseconds);
    }
    ::kill(-::getpgrp(), SIGKILL);
    ::_exit(1);
}

// Ends the guard the way the program ended.
[[noreturn]] void endAs(int status)
{
    if (WIFSIGNALED(status)) {
        const int signalNumber = WTERMSIG(status);
        setAction(signalNumber, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signalNumber);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(::getpid(), signalNumber);
        ::_exit(128 + signalNumber);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

[[noreturn]] void runGuard(const Plan &plan)
{
    ::setpgid(0, 0);
    // While it waits the guard hears only the end of its parent and of the
    // program, and only inside sigsuspend: no signal slips between a test
    // and the wait.
    sigset_t waiting;
    sigemptyset(&waiting);
    sigaddset(&waiting, kParentGone);
    sigaddset(&waiting, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &waiting, nullptr);
    for (const int signalNumber : kStopSignals)
        setAction(signalNumber, SIG_IGN);
    setAction(SIGPIPE, SIG_IGN);
    setAction(kParentGone, onParentGone);
    setAction(SIGCHLD, onChildEnded);
    ::prctl(PR_SET_PDEATHSIG, kParentGone);
    if (::getppid() != plan.parent)
        parentGone = 1;

    if (::dup2(plan.input, STDIN_FILENO) < 0 || (plan.output >= 0 && (::dup2(plan.output, STDOUT_FILENO) < 0
                                                                       || ::dup2(plan.output, STDERR_FILENO) < 0)))
        ::_exit(127);
    // Nothing else of this process goes along: the end pipe alone stays, as
    // descriptor 3, open in the guard only (close-on-exec).
    if (::dup3(plan.ended, 3, O_CLOEXEC) < 0 && plan.ended != 3)
        ::_exit(127);
    if (plan.ended == 3)
        ::fcntl(3, F_SETFD, FD_CLOEXEC);
    closeFrom(4, plan.descriptorLimit);

    const pid_t program = ::fork();
    if (program < 0)
        ::_exit(127);
    if (program == 0)
        execProgram(plan);

    sigset_t listening;
    ::sigprocmask(SIG_SETMASK, nullptr, &listening);
    sigdelset(&listening, kParentGone);
    sigdelset(&listening, SIGCHLD);
    for (;;) {
        if (parentGone)
            endGroup(program, plan.graceMs);
        int status = 0;
        const pid_t ended = ::waitpid(program, &status, WNOHANG);
        if (ended == program)
            endAs(status);
        if (ended < 0 && errno != EINTR)
            ::_exit(127);
        ::sigsuspend(&listening);
    }
}

} // namespace

GuardedProcessGroup::~GuardedProcessGroup()
{
    if (guard_ > 0) {
        ::kill(-guard_, SIGKILL);
        reap();
    }
    closeInput();
    if (ended_ >= 0)
        ::close(ended_);
}

bool GuardedProcessGroup::start(const Start &start)
{
    std::vector<QByteArray> texts;
    texts.reserve(std::size_t(start.arguments.size() + start.environment.size() + 1));
    Plan plan;
    texts.push_back(start.program);
    for (const QByteArray &argument : start.arguments)
        texts.push_back(argument);
    const std::size_t environmentStart = texts.size();
    for (const QByteArray &entry : start.environment)
        texts.push_back(entry);
    for (std::size_t i = 0; i < texts.size(); ++i)
        (i < environmentStart ? plan.arguments : plan.environment).push_back(texts[i].data());
    plan.arguments.push_back(nullptr);
    plan.environment.push_back(nullptr);
    plan.program = texts.front().constData();
    plan.parent = ::getpid();
    plan.graceMs = start.graceMs;
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        plan.descriptorLimit = int(std::min<rlim_t>(files.rlim_cur, 65536));
    for (std::size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
        struct sigaction current {};
        ::sigaction(kStopSignals[i], nullptr, &current);
        plan.keepIgnored[i] = current.sa_handler == SIG_IGN;
    }
    struct sigaction pipeAction {};
    ::sigaction(SIGPIPE, nullptr, &pipeAction);
    plan.keepPipeIgnored = pipeAction.sa_handler == SIG_IGN;
    // With SIGCHLD ignored the system would reap the guard, and its status
    // (the program's) would be lost.
    struct sigaction childAction {};
    ::sigaction(SIGCHLD, nullptr, &childAction);
    if (childAction.sa_handler == SIG_IGN)
        setAction(SIGCHLD, SIG_DFL);

    int inputEnds[2] = {-1, -1};
    int endEnds[2] = {-1, -1};
    if (::pipe2(inputEnds, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(endEnds, O_CLOEXEC) != 0) {
        const int saved = errno;
        ::close(inputEnds[0]);
        ::close(inputEnds[1]);
        errno = saved;
        return false;
    }
    int output = -1;
    if (start.discardOutput)
        output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    plan.input = inputEnds[0];
    plan.output = output;
    plan.ended = endEnds[1];

    const pid_t guard = ::fork();
    const int forkError = errno;
    if (guard == 0)
        runGuard(plan);
    ::close(inputEnds[0]);
    ::close(endEnds[1]);
    if (output >= 0)
        ::close(output);
    if (guard < 0) {
        ::close(inputEnds[1]);
        ::close(endEnds[0]);
        errno = forkError;
        return false;
    }
    // The guard makes its group too; whichever comes first, the group
    // exists before it is signalled.
    ::setpgid(guard, guard);
    guard_ = guard;
    input_ = inputEnds[1];
    ended_ = endEnds[0];
    ::fcntl(ended_, F_SETFL, ::fcntl(ended_, F_GETFL) | O_NONBLOCK);
    return true;
}

void GuardedProcessGroup::closeInput()
{
    if (input_ >= 0)
        ::close(input_);
    input_ = -1;
}

int GuardedProcessGroup::reap()
{
    if (guard_ <= 0)
        return -1;
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(guard_, &status, 0)) < 0 && errno == EINTR) {
    }
    guard_ = 0;
    return ended > 0 ? status : -1;
}

} // namespace kwx::platform
