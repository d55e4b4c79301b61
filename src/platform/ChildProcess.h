#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace kwx::platform {

// A helper process of this program: the same binary started again with its
// own arguments, holding one end of a stream socket pair as descriptor
// kParentChannel. It
// - dies with its parent (SIGKILL when the parent ends, and it ends itself
//   at once when the parent was gone before that was in place);
// - inherits no other descriptor of the parent (instance lock, database and
//   device sockets); it gets the environment as it is now (the program
//   takes its one secret out of it before any helper starts);
// - starts with SIGCHLD at its default action, whatever the parent had.
class ChildProcess {
public:
    static constexpr int kParentChannel = 3;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // False, with the reason in `error`, when the process was not started.
    // REQUIRES: not started yet.
    bool start(const QStringList &arguments, QString &error);
    bool isStarted() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The parent's end of the socket pair: close-on-exec, non-blocking; -1
    // when not started or closed.
    int channel() const { return channel_; }

    // Closes the parent's end (the child reads the end of its input).
    void closeChannel();
    // Waits up to `graceMs` for the child to end by itself, then kills it,
    // and reaps it; closes the channel first. Answers how it ended ("exit
    // status 1", "signal 9"), "" when not started or reaped by the system.
    QString finish(int graceMs);
    // Without waiting: true once the child has ended (it is reaped then,
    // and `how` tells how it ended, as finish() answers) or was never
    // started; false while it runs.
    bool reapIfEnded(QString &how);
    // Sends SIGKILL to a child that runs; reap it with reapIfEnded() or
    // finish().
    void kill();

private:
    pid_t pid_ = -1;
    int channel_ = -1;
};

// In a child started by ChildProcess: the socket to the parent, made
// close-on-exec so that nothing the child starts inherits it. -1 when
// descriptor kParentChannel is not a socket.
int takeParentChannel();

// In a child just forked: ask for SIGKILL when the parent ends, and end at
// once when `parent` (the parent's id before the fork) is gone already.
// Only async-signal-safe calls.
void dieWithParent(pid_t parent);

// In a helper process: SIGTERM, SIGINT, SIGHUP and SIGQUIT sent to the whole
// process group (Ctrl+C, Ctrl+\, a service manager, a closed terminal) are
// left to the parent, which ends the helper in its own way. A handler that does nothing rather than SIG_IGN, so that
// what the helper starts gets the default actions.
void leaveStopSignalsToParent();

// In a process that is about to open the display: Qt ends it with an abort
// when the display is gone or ends, which is expected here, so no core file
// is written for it. Async-signal-safe.
void disableCoreFiles();

} // namespace kwx::platform
