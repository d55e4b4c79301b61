#pragma once

#include <QList>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kwx::platform {

// A socket of this process: its descriptor and the inode the descriptor
// named when it was found, so that a descriptor closed and reused since is
// never taken for it.
struct SocketHandle {
    int descriptor = -1;
    quint64 inode = 0;
    bool isValid() const { return descriptor >= 0; }
};

// The sockets this process holds now (the descriptors of /proc/self/fd).
QList<SocketHandle> openSockets();

// The socket a connection just made: the one among `now` that is not in
// `before` and whose peer is TCP port `port`; or, when no new socket has a
// TCP peer (a local socket), the only new one. Invalid when there is no
// such socket or more than one.
SocketHandle newSocketTo(const QList<SocketHandle> &before, const QList<SocketHandle> &now, int port);

// Shuts a socket down when the answer awaited on it takes longer than a
// bound: a database driver waits for the server's answer in a blocking read
// without a bound of its own, and when the server stops answering while its
// host still acknowledges (a backend stopped, a proxy holding the data),
// neither the server's statement bounds nor TCP keepalives end that read;
// only a shutdown from outside the waiting thread does (the read returns at
// once and the driver reports the connection as closed).
//
// The one exception to the program's single thread: the watch runs on a
// thread of its own, started at the first arm() and ended by the
// destructor. That thread touches nothing but this object's members (under
// its mutex) and the armed descriptor (fstat, shutdown): no Qt object, no
// record, no log line. The descriptor is shut down only while armed and
// only when it still names the socket it was armed with.
//
// Used by the thread that owns the socket: arm() before the round trip,
// disarm() right after it, on every way out.
class SocketWatchdog {
public:
    SocketWatchdog() = default;
    ~SocketWatchdog();
    SocketWatchdog(const SocketWatchdog &) = delete;
    SocketWatchdog &operator=(const SocketWatchdog &) = delete;

    // Watches `socket` for `boundMs` from now. An invalid socket or a bound
    // of 0 arms nothing.
    void arm(SocketHandle socket, int boundMs);
    // Ends the watch. True when the bound passed first: the socket was shut
    // down (both directions; left alone when its descriptor names another
    // socket by then), and the connection on it is gone.
    bool disarm();

private:
    void watch();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    // Guarded by mutex_.
    SocketHandle socket_;
    std::chrono::steady_clock::time_point deadline_;
    // What the thread waits for (max: for the next arm()).
    std::chrono::steady_clock::time_point waitingUntil_ = std::chrono::steady_clock::time_point::max();
    bool armed_ = false;
    bool fired_ = false;
    bool ending_ = false;
};

} // namespace kwx::platform
