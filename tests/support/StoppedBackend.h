#pragma once

#include <QtGlobal>

#include <signal.h>

namespace kwx::test {

// A database backend (or any process of the test's cluster) stopped with
// SIGSTOP while the object lives: the server's own bounds do not run in it,
// and its host still acknowledges what the client sends. Continued when the
// scope ends, also after a failed assertion, so that the cluster can stop.
class StoppedBackend {
public:
    explicit StoppedBackend(qint64 pid)
        : pid_(pid), stopped_(pid > 0 && ::kill(static_cast<pid_t>(pid), SIGSTOP) == 0)
    {
    }
    ~StoppedBackend() { resume(); }
    StoppedBackend(const StoppedBackend &) = delete;
    StoppedBackend &operator=(const StoppedBackend &) = delete;

    bool stopped() const { return stopped_; }
    void resume()
    {
        if (stopped_)
            ::kill(static_cast<pid_t>(pid_), SIGCONT);
        stopped_ = false;
    }

private:
    qint64 pid_;
    bool stopped_;
};

} // namespace kwx::test
