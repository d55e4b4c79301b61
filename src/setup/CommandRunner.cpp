#include "setup/CommandRunner.h"

#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace kwx::setup {

CommandResult ProcessCommandRunner::run(const Command &command)
{
    CommandResult result;
    if (stopped_) {
        result.outcome = CommandResult::Outcome::Stopped;
        return result;
    }
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = command.environment.cbegin(); it != command.environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    if (command.forwardOutput) {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    } else {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    // Between fork and exec: async-signal-safe calls only.
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });

    QEventLoop loop;
    bool ended = false;
    bool notStarted = false;
    bool timedOut = false;
    bool stoppedHere = false;
    QObject::connect(&process, &QProcess::started, &loop, [&process, &command] {
        if (!command.input.isEmpty())
            process.write(command.input);
        process.closeWriteChannel();
    });
    QObject::connect(&process, &QProcess::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        notStarted = true;
        loop.quit();
    });
    QTimer grace;
    grace.setSingleShot(true);
    grace.setInterval(kGraceMs);
    QObject::connect(&grace, &QTimer::timeout, &loop, [this] {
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
    endRequested_ = [&] {
        stoppedHere = stoppedHere || stopped_;
        if (grace.isActive() || group_ <= 0)
            return;
        ::kill(pid_t(-group_), SIGTERM);
        grace.start();
    };

    process.start(QIODevice::ReadWrite);
    const qint64 pid = process.processId();
    if (pid > 0 && !notStarted) {
        // The child makes its own group too; whichever comes first, the
        // group exists before it is signalled.
        ::setpgid(pid_t(pid), pid_t(pid));
        group_ = pid;
        running_ = command.text();
        if (onGroupChanged)
            onGroupChanged(group_);
        deadline.start();
        if (!ended)
            loop.exec();
    }

    const qint64 group = group_;
    group_ = 0;
    running_.clear();
    endRequested_ = nullptr;
    if (group > 0) {
        // What the command left of its group goes with it when it was ended.
        if (stoppedHere || timedOut)
            ::kill(pid_t(-group), SIGKILL);
        if (onGroupChanged)
            onGroupChanged(0);
    }
    if (notStarted || pid <= 0) {
        result.outcome = CommandResult::Outcome::NotStarted;
    } else if (stoppedHere) {
        result.outcome = CommandResult::Outcome::Stopped;
    } else if (timedOut) {
        result.outcome = CommandResult::Outcome::TimedOut;
    } else if (process.exitStatus() == QProcess::CrashExit) {
        result.outcome = CommandResult::Outcome::Crashed;
    } else {
        result.outcome = CommandResult::Outcome::Finished;
        result.exitCode = process.exitCode();
    }
    return result;
}

void ProcessCommandRunner::stop()
{
    stopped_ = true;
    endGroup();
}

void ProcessCommandRunner::endGroup()
{
    if (endRequested_)
        endRequested_();
}

} // namespace kwx::setup
