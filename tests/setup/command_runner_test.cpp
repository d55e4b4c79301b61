// The process runner on harmless commands in a temporary folder.
#include "setup/CommandRunner.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kwx::setup {
namespace {

Command shell(const QString &script, int limitSeconds = 30)
{
    Command command;
    command.program = QStringLiteral("/bin/sh");
    command.arguments = {QStringLiteral("-c"), script};
    command.limitSeconds = limitSeconds;
    command.forwardOutput = false;
    return command;
}

TEST(ProcessCommandRunner, ExitStatusIsJudged)
{
    ProcessCommandRunner runner;
    const CommandResult done = runner.run(shell(QStringLiteral("exit 0")));
    EXPECT_EQ(done.outcome, CommandResult::Outcome::Finished);
    EXPECT_TRUE(done.ok());
    const CommandResult failed = runner.run(shell(QStringLiteral("exit 3")));
    EXPECT_EQ(failed.outcome, CommandResult::Outcome::Finished);
    EXPECT_EQ(failed.exitCode, 3);
    EXPECT_FALSE(failed.ok());
}

TEST(ProcessCommandRunner, AProgramThatCannotStartFails)
{
    QTemporaryDir folder;
    ProcessCommandRunner runner;
    Command missing;
    missing.program = folder.filePath(QStringLiteral("no-such-program"));
    const CommandResult result = runner.run(missing);
    EXPECT_EQ(result.outcome, CommandResult::Outcome::NotStarted);
    EXPECT_FALSE(result.ok());
}

// Arguments reach the program as they are: no shell splits or expands them.
TEST(ProcessCommandRunner, ArgumentsAndInputArriveUnchanged)
{
    QTemporaryDir folder;
    ProcessCommandRunner runner;
    Command command = shell(QStringLiteral("test \"$1\" = 'a b;$(x)' && read line && test \"$line\" = \"$KWX_EXPECTED\" "
                                           "&& touch \"$2\""));
    command.arguments << QStringLiteral("sh") << QStringLiteral("a b;$(x)") << folder.filePath(QStringLiteral("seen"));
    command.input = "secret 'input'\n";
    command.environment.insert(QStringLiteral("KWX_EXPECTED"), QStringLiteral("secret 'input'"));
    EXPECT_TRUE(runner.run(command).ok());
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("seen"))));
}

TEST(ProcessCommandRunner, ACommandBeyondItsLimitIsStoppedAndFails)
{
    ProcessCommandRunner runner;
    const CommandResult result = runner.run(shell(QStringLiteral("exec sleep 60"), 0));
    EXPECT_EQ(result.outcome, CommandResult::Outcome::TimedOut);
    EXPECT_FALSE(result.ok());
}

TEST(ProcessCommandRunner, AKilledCommandFails)
{
    ProcessCommandRunner runner;
    EXPECT_EQ(runner.run(shell(QStringLiteral("kill -9 $$"))).outcome, CommandResult::Outcome::Crashed);
}

} // namespace
} // namespace kwx::setup
