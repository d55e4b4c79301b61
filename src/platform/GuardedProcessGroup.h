#pragma once

#include <QByteArray>
#include <QList>

#include <sys/types.h>

namespace kwx::platform {

// A program run in a process group of its own whose first process, the
// guard, is a fork of this program (it runs no code but a few system calls):
// the guard starts the program as its child in the group, waits for it and
// ends as it ended (its exit status, or the same signal). The guard ignores
// SIGTERM, SIGINT, SIGHUP and SIGQUIT: a stop sent to the group reaches the
// program, and SIGKILL ends the guard with the rest.
//
// Whatever way this process ends while the program runs (SIGKILL included)
// the guard gets a parent-death signal and ends the whole group: SIGTERM to
// every process of it, then SIGKILL to all that is left once the program has
// ended or `graceMs` has passed. So neither the program, whatever it ignores,
// nor its children outlive this process by more than that.
//
// The program gets the given environment, standard input from a pipe (write
// the input, then closeInput()), this process's standard output and error or
// /dev/null, and no other descriptor; signals this process ignores stay
// ignored for it (a start under nohup), all others have their default
// actions and none is blocked.
class GuardedProcessGroup {
public:
    GuardedProcessGroup() = default;
    // Kills the group and reaps the guard when it still runs.
    ~GuardedProcessGroup();
    GuardedProcessGroup(const GuardedProcessGroup &) = delete;
    GuardedProcessGroup &operator=(const GuardedProcessGroup &) = delete;

    struct Start {
        QByteArray program;            // absolute path of the executable
        QList<QByteArray> arguments;   // after the program's name
        QList<QByteArray> environment; // "NAME=value", the whole environment
        bool discardOutput = false;
        int graceMs = 5000;
    };

    // False, with errno set, when nothing was started.
    // REQUIRES: not started yet; called from the thread that lives as long
    // as the process (the parent-death signal follows that thread).
    bool start(const Start &start);

    // The process group, also the guard's process id; 0 when not started.
    pid_t group() const { return guard_; }
    // The write end of the program's standard input; -1 once closed.
    int input() const { return input_; }
    void closeInput();
    // Readable, at its end, once the guard has ended.
    int endNotifier() const { return ended_; }
    // Reaps the guard, waiting for it if it still runs, and answers its wait
    // status (that of the program, see above); -1 when there is none.
    int reap();

private:
    pid_t guard_ = 0;
    int input_ = -1;
    int ended_ = -1;
};

} // namespace kwx::platform
