/*
 * Runs one command in a process group and waits for it in a local event loop, so timers and a stop
 * request are still served meanwhile. run() builds the environment, starts the group, feeds the
 * input through a notifier and leaves the loop when the end notifier reads end of file. The
 * deadline and stop() both go through endRequested_, which sends SIGTERM and lets a timer follow
 * with SIGKILL. The exit status is collected after the loop and turned into the outcome.
 */
#include "setup/CommandRunner.h"

#include "platform/GuardedProcessGroup.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <ctime>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kwx::setup {

namespace {

// The program's file: a name without "/" is looked up in the PATH the
// command gets. "" when there is none to run.
QString executableOf(const QString &program, const QProcessEnvironment &environment)
{
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo file(program);
        return file.isFile() && file.isExecutable() ? file.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(program, environment.value(QStringLiteral("PATH")).split(QDir::listSeparator(), Qt::SkipEmptyParts));
}

// Writes what the command's input pipe takes now of `bytes` from `done` on
// (the pipe is non-blocking); false once nothing more is to be written: all
// of it went, or the command has closed its input (it failed at once), which
// raises no SIGPIPE here.
bool writeMore(int descriptor, const QByteArray &bytes, qsizetype &done)
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool more = true;
    while (more && done < bytes.size()) {
        const ssize_t written = ::write(descriptor, bytes.constData() + done, size_t(bytes.size() - done));
        if (written > 0) {
            done += written;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The pipe is full: `more` stays true, so the caller keeps its notifier and comes back
            // for the rest.
            break;
        } else if (written < 0 && errno != EINTR) {
            if (errno == EPIPE) {
                // The blocked SIGPIPE is pending now and is taken off here with a zero wait;
                // otherwise restoring the mask would deliver it, and its default action ends the
                // process.
                const struct timespec none = {0, 0};
                ::sigtimedwait(&pipeSignal, nullptr, &none);
            }
            more = false;
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return more && done < bytes.size();
}

} // namespace

CommandResult ProcessCommandRunner::run(const Command &command)
{
    CommandResult result;
    if (stopped_) {
        result.outcome = CommandResult::Outcome::Stopped;
        return result;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The command's entries replace inherited ones of the same name, so a PATH given there also
    // decides where the program is looked up.
    for (auto it = command.environment.cbegin(); it != command.environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    const QString executable = executableOf(command.program, environment);
    if (executable.isEmpty())
        return result;

    platform::GuardedProcessGroup::Start start;
    start.program = QFile::encodeName(executable);
    for (const QString &argument : command.arguments)
        start.arguments.append(argument.toLocal8Bit());
    for (const QString &entry : environment.toStringList())
        start.environment.append(entry.toLocal8Bit());
    start.discardOutput = !command.forwardOutput;
    start.graceMs = kGraceMs;
    platform::GuardedProcessGroup process;
    if (!process.start(start))
        return result;

    QEventLoop loop;
    // The input goes as the command takes it, then its end.
    ::fcntl(process.input(), F_SETFL, ::fcntl(process.input(), F_GETFL) | O_NONBLOCK);
    qsizetype inputWritten = 0;
    QSocketNotifier inputReady(process.input(), QSocketNotifier::Write);
    const auto feedInput = [&] {
        if (writeMore(process.input(), command.input, inputWritten))
            return;
        // Off before the descriptor is closed, so that the loop does not watch a closed
        // descriptor.
        inputReady.setEnabled(false);
        process.closeInput();
    };
    QObject::connect(&inputReady, &QSocketNotifier::activated, &loop, feedInput);
    feedInput();
    bool timedOut = false;
    bool stoppedHere = false;
    QSocketNotifier ended(process.endNotifier(), QSocketNotifier::Read);
    QObject::connect(&ended, &QSocketNotifier::activated, &loop, [&] {
        char byte = 0;
        if (::read(process.endNotifier(), &byte, 1) == 0) {
            // End of file keeps the descriptor readable, so the notifier would fire again and
            // again if left on.
            ended.setEnabled(false);
            loop.quit();
        }
    });
    QTimer grace;
    grace.setSingleShot(true);
    grace.setInterval(kGraceMs);
    QObject::connect(&grace, &QTimer::timeout, &loop, [this] {
        // A group of 0 would make kill signal this process's own group, hence the test.
        if (group_ > 0)
            ::kill(pid_t(-group_), SIGKILL);
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setInterval((command.limitSeconds + 1) * 1000);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        endGroup();
    });
    // A second request while the grace period runs does not prolong it. A stop wins over an
    // earlier timeout: stop() during the grace period still sets stoppedHere.
    endRequested_ = [&] {
        stoppedHere = stoppedHere || stopped_;
        if (grace.isActive() || group_ <= 0)
            return;
        ::kill(pid_t(-group_), SIGTERM);
        grace.start();
    };

    group_ = process.group();
    running_ = command.text();
    if (onGroupChanged)
        onGroupChanged(group_);
    deadline.start();
    loop.exec();

    const qint64 group = group_;
    group_ = 0;
    running_.clear();
    // The function refers to locals of run() and must be gone before they are.
    endRequested_ = nullptr;
    const int status = process.reap();
    // What the command left of its group goes with it when it was ended.
    if (stoppedHere || timedOut)
        ::kill(pid_t(-group), SIGKILL);
    if (onGroupChanged)
        onGroupChanged(0);
    // Asked before the status, because a command ended by SIGTERM or SIGKILL has no normal exit
    // and would count as crashed.
    if (stoppedHere) {
        result.outcome = CommandResult::Outcome::Stopped;
    } else if (timedOut) {
        result.outcome = CommandResult::Outcome::TimedOut;
    } else if (status < 0 || !WIFEXITED(status)) {
        result.outcome = CommandResult::Outcome::Crashed;
    } else {
        result.outcome = CommandResult::Outcome::Finished;
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

void ProcessCommandRunner::stop()
{
    // Set before endGroup(), where it tells a stop from a timeout; a later run() that finds it set
    // returns Stopped without starting anything.
    stopped_ = true;
    endGroup();
}

void ProcessCommandRunner::endGroup()
{
    if (endRequested_)
        endRequested_();
}

} // namespace kwx::setup
