// The process runner on harmless commands in a temporary folder.
#include "setup/CommandRunner.h"

#include "support/CommandStandIns.h"
#include "support/ProcessProbe.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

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

// The input goes as the command takes it: all of it to one that reads it,
// and one that reads none of it (it ended at once, or runs until it is
// stopped) holds nothing here and raises no SIGPIPE.
TEST(ProcessCommandRunner, InputOfAnySizeGoesAsTheCommandTakesIt)
{
    QTemporaryDir folder;
    const QByteArray input(1 << 20, 'x');
    {
        ProcessCommandRunner runner;
        Command reads = shell(QStringLiteral("wc -c > \"$1\""));
        reads.arguments << QStringLiteral("sh") << folder.filePath(QStringLiteral("count"));
        reads.input = input;
        EXPECT_TRUE(runner.run(reads).ok());
        QFile count(folder.filePath(QStringLiteral("count")));
        ASSERT_TRUE(count.open(QIODevice::ReadOnly));
        EXPECT_EQ(count.readAll().trimmed(), QByteArray::number(input.size()));
    }
    {
        ProcessCommandRunner runner;
        Command endsAtOnce = shell(QStringLiteral("exit 3"));
        endsAtOnce.input = input;
        const CommandResult result = runner.run(endsAtOnce);
        EXPECT_EQ(result.outcome, CommandResult::Outcome::Finished);
        EXPECT_EQ(result.exitCode, 3);
    }
    {
        ProcessCommandRunner runner;
        Command runsOn = shell(QStringLiteral("sleep 30"));
        runsOn.input = input;
        QTimer::singleShot(300, [&runner] { runner.stop(); });
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_EQ(runner.run(runsOn).outcome, CommandResult::Outcome::Stopped);
        EXPECT_LT(elapsed.elapsed(), 20000);
    }
}

// A command that leaves a child behind which ignores SIGTERM, as a package
// script's daemon may: each writes its process id into the folder. With
// `leaderIgnoresTerm` the command's first process ignores SIGTERM too.
Command commandWithStubbornChild(const QTemporaryDir &folder, int limitSeconds, bool leaderIgnoresTerm = false)
{
    return shell(QString::fromLatin1(leaderIgnoresTerm ? "trap '' TERM; " : "")
                     + QString::fromLocal8Bit(test::stubbornChildLine(folder.path(), 60))
                     + QStringLiteral("echo $$ > '%1/leader'; wait").arg(folder.path()),
                 limitSeconds);
}

// While run() waits for its command, the event loop goes on: timers fire
// (the window repaints, its close box and the stop signals are handled).
TEST(ProcessCommandRunner, TheEventLoopRunsWhileACommandRuns)
{
    ProcessCommandRunner runner;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(50);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(runner.run(shell(QStringLiteral("sleep 1"))).ok());
    EXPECT_GE(elapsed.elapsed(), 900);
    EXPECT_GE(ticks, 10) << "the loop stood still while the command ran";
}

// The command runs in a process group of its own (so that it and its
// children can be ended together), which is told while it runs.
TEST(ProcessCommandRunner, EachCommandRunsInAGroupOfItsOwnWhichIsTold)
{
    QTemporaryDir folder;
    ProcessCommandRunner runner;
    QList<qint64> told;
    qint64 groupSeen = -1;
    runner.onGroupChanged = [&](qint64 group) {
        told.append(group);
        if (group > 0)
            groupSeen = test::processGroupOf(group);
    };
    QString runningSeen;
    QTimer::singleShot(200, [&] { runningSeen = runner.runningCommand(); });
    const Command command = shell(QStringLiteral("sleep 1"));
    EXPECT_TRUE(runner.run(command).ok());
    ASSERT_EQ(told.size(), 2);
    EXPECT_GT(told[0], 0);
    EXPECT_EQ(told[1], 0);
    EXPECT_EQ(groupSeen, told[0]) << "the command leads its own group";
    EXPECT_NE(groupSeen, qint64(::getpgrp()));
    EXPECT_EQ(runningSeen, command.text());
    EXPECT_EQ(runner.runningCommand(), QString());
}

// stop() from an event handler while the command runs ends the command and
// every process of its group, a child that ignores SIGTERM included, and a
// first process that ignores it too (after the grace, not at the command's
// time limit); later commands are not started.
TEST(ProcessCommandRunner, StopEndsTheCommandAndItsWholeGroup)
{
    for (const bool leaderIgnoresTerm : {false, true}) {
        SCOPED_TRACE(leaderIgnoresTerm ? "the first process ignores SIGTERM" : "the first process ends on SIGTERM");
        QTemporaryDir folder;
        ProcessCommandRunner runner;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (test::pidInFile(folder.filePath(QStringLiteral("child"))) > 0
                && test::pidInFile(folder.filePath(QStringLiteral("leader"))) > 0) {
                poll.stop();
                runner.stop();
            }
        });
        poll.start(20);
        QElapsedTimer elapsed;
        elapsed.start();
        const CommandResult result = runner.run(commandWithStubbornChild(folder, 120, leaderIgnoresTerm));
        EXPECT_EQ(result.outcome, CommandResult::Outcome::Stopped);
        EXPECT_FALSE(result.ok());
        EXPECT_LT(elapsed.elapsed(), 30000) << "held until its time limit";
        if (leaderIgnoresTerm) {
            EXPECT_GE(elapsed.elapsed(), ProcessCommandRunner::kGraceMs - 1000) << "SIGTERM alone ended it";
        }
        EXPECT_TRUE(test::waitUntilProcessGone(test::pidInFile(folder.filePath(QStringLiteral("leader")))));
        EXPECT_TRUE(test::waitUntilProcessGone(test::pidInFile(folder.filePath(QStringLiteral("child"))))) << "the child was left running";

        const QString marker = folder.filePath(QStringLiteral("started"));
        EXPECT_EQ(runner.run(shell(QStringLiteral("touch '%1'").arg(marker))).outcome, CommandResult::Outcome::Stopped);
        EXPECT_FALSE(QFile::exists(marker));
    }
}

// The limit is a deadline on the loop: the command's group is ended when it
// passes.
TEST(ProcessCommandRunner, ACommandBeyondItsLimitIsStoppedWithItsGroupAndFails)
{
    QTemporaryDir folder;
    ProcessCommandRunner runner;
    const CommandResult result = runner.run(commandWithStubbornChild(folder, 0));
    EXPECT_EQ(result.outcome, CommandResult::Outcome::TimedOut);
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(test::waitUntilProcessGone(test::pidInFile(folder.filePath(QStringLiteral("child")))));
}

TEST(ProcessCommandRunner, AKilledCommandFails)
{
    ProcessCommandRunner runner;
    EXPECT_EQ(runner.run(shell(QStringLiteral("kill -9 $$"))).outcome, CommandResult::Outcome::Crashed);
}

} // namespace
} // namespace kwx::setup
