#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace kwx::setup {

// One outside command of the installation: a program with its argument list
// (never a shell string), its time limit, what it reads on standard input
// and the environment it gets beside the program's own.
struct Command {
    QString program;
    QStringList arguments;
    int limitSeconds = 300;
    QByteArray input;                   // may hold a secret: never logged or shown
    QMap<QString, QString> environment; // added to the inherited environment
    // The command's output goes to the program's own standard output and
    // error; false discards it (a command whose errors could echo its input).
    bool forwardOutput = true;

    // Program and arguments, for the step list shown to the user.
    QString text() const { return (QStringList{program} + arguments).join(QLatin1Char(' ')); }
};

struct CommandResult {
    enum class Outcome { Finished, NotStarted, TimedOut, Crashed, Stopped };
    Outcome outcome = Outcome::NotStarted;
    int exitCode = -1;
    // Done only when the command ran to its end within its limit with exit status 0.
    bool ok() const { return outcome == Outcome::Finished && exitCode == 0; }
};

// Runs commands one at a time; run() answers when the command has ended.
// The seam tests replace with a recorder.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const Command &command) = 0;
    // Ends the command that runs now (run() answers Stopped) and refuses
    // every later one (Stopped, nothing started). Called from an event
    // handler while run() waits.
    virtual void stop() {}
    // The text of the command that runs now; "" when none does.
    virtual QString runningCommand() const { return QString(); }
};

// Starts the program directly (no shell, found through the PATH it gets) in
// a process group of its own (platform::GuardedProcessGroup), writes its
// input and closes its standard input, and waits for its end in a local
// event loop: timers, sockets and the window's events go on being handled
// meanwhile. The limit plus one second is a deadline: a command still
// running then has its group ended and counts as timed out. stop() ends the
// group in the same way: SIGTERM to every process of it, SIGKILL to what is
// left after kGraceMs, and once the command itself has ended, SIGKILL to
// whatever of its group remains. When the process that started it ends,
// however it ends (SIGKILL included), the group is ended the same way by
// its guard.
// REQUIRES: a QCoreApplication; run() called on the main thread.
class ProcessCommandRunner : public CommandRunner {
public:
    static constexpr int kGraceMs = 5000;

    CommandResult run(const Command &command) override;
    void stop() override;
    QString runningCommand() const override { return running_; }

    // Told the process group of each command once it has started, and 0
    // once it has ended (the group's id is the command's process id).
    std::function<void(qint64 group)> onGroupChanged;

private:
    void endGroup();

    bool stopped_ = false;
    QString running_;
    qint64 group_ = 0;
    std::function<void()> endRequested_;
};

} // namespace kwx::setup
