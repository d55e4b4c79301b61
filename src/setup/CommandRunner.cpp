#include "setup/CommandRunner.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace kwx::setup {

CommandResult ProcessCommandRunner::run(const Command &command)
{
    CommandResult result;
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
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(-1)) {
        result.outcome = CommandResult::Outcome::NotStarted;
        return result;
    }
    if (!command.input.isEmpty()) {
        process.write(command.input);
        process.waitForBytesWritten(-1);
    }
    process.closeWriteChannel();
    const int limitMs = (command.limitSeconds + 1) * 1000;
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished(-1);
        result.outcome = CommandResult::Outcome::TimedOut;
        return result;
    }
    if (process.exitStatus() == QProcess::CrashExit) {
        result.outcome = CommandResult::Outcome::Crashed;
        return result;
    }
    result.outcome = CommandResult::Outcome::Finished;
    result.exitCode = process.exitCode();
    return result;
}

} // namespace kwx::setup
