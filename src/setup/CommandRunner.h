#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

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
    enum class Outcome { Finished, NotStarted, TimedOut, Crashed };
    Outcome outcome = Outcome::NotStarted;
    int exitCode = -1;
    // Done only when the command ran to its end within its limit with exit status 0.
    bool ok() const { return outcome == Outcome::Finished && exitCode == 0; }
};

// Runs commands one at a time and waits for each (the caller does not
// yield meanwhile). The seam tests replace with a recorder.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const Command &command) = 0;
};

// Starts the program directly (no shell), writes its input and closes its
// standard input, and waits at most the limit plus one second. A command
// still running then is killed and counts as timed out.
class ProcessCommandRunner : public CommandRunner {
public:
    CommandResult run(const Command &command) override;
};

} // namespace kwx::setup
