/*
 * Lists the socket descriptors of the process, picks out the one a new connection added, and shuts
 * a socket down when it stays armed past its deadline. The owner takes openSockets() before and
 * after connecting, passes both lists to newSocketTo() and arms the watchdog with the result.
 * arm() and disarm() only change state under the mutex; watch(), on its own thread, sleeps until
 * the deadline and does the shutdown.
 */
#include "platform/SocketWatchdog.h"

#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace kwx::platform {
namespace {

// The inode of an open socket descriptor; 0 when it is not one.
quint64 socketInode(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISSOCK(status.st_mode))
        return 0;
    return static_cast<quint64>(status.st_ino);
}

// The TCP port of the socket's peer; -1 when it has no TCP peer.
int peerTcpPort(int descriptor)
{
    // Large enough for any address family; the family the kernel fills in decides which cast below
    // is valid.
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return -1;
}

// Both fields must match: a descriptor number closed and reused since the first list carries
// another inode and so counts as new.
bool contains(const QList<SocketHandle> &sockets, const SocketHandle &socket)
{
    for (const SocketHandle &known : sockets)
        if (known.descriptor == socket.descriptor && known.inode == socket.inode)
            return true;
    return false;
}

} // namespace

QList<SocketHandle> openSockets()
{
    QList<SocketHandle> sockets;
    // The entries are links such as socket:[123] that lead to no path, and QDir lists broken links
    // only with the System filter.
    const QStringList names = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool number = false;
        const int descriptor = name.toInt(&number);
        if (!number)
            continue;
        // Files, pipes and descriptors closed since the listing give 0 and are left out.
        if (const quint64 inode = socketInode(descriptor))
            sockets.append(SocketHandle{descriptor, inode});
    }
    return sockets;
}

SocketHandle newSocketTo(const QList<SocketHandle> &before, const QList<SocketHandle> &now, int port)
{
    QList<SocketHandle> added;
    QList<SocketHandle> toPort;
    for (const SocketHandle &socket : now) {
        if (contains(before, socket))
            continue;
        added.append(socket);
        if (peerTcpPort(socket.descriptor) == port)
            toPort.append(socket);
    }
    if (toPort.size() == 1)
        return toPort.first();
    // A lone new socket with a TCP peer on another port is not taken: a negative port means a
    // local or unconnected one.
    if (toPort.isEmpty() && added.size() == 1 && peerTcpPort(added.first().descriptor) < 0)
        return added.first();
    return SocketHandle();
}

SocketWatchdog::~SocketWatchdog()
{
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
        armed_ = false;
    }
    // The join needs the mutex free, since watch() must take it again to leave its wait and see
    // ending_.
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void SocketWatchdog::arm(SocketHandle socket, int boundMs)
{
    if (!socket.isValid() || boundMs <= 0)
        return;
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        socket_ = socket;
        // Armed for 5000 ms at 0 and again at 1000, the thread still wakes at 5000, finds the
        // deadline at 6000 and waits on.
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        armed_ = true;
        fired_ = false;
        if (!thread_.joinable())
            thread_ = std::thread([this] { watch(); });
        // A thread that waits for an earlier moment finds the later deadline
        // when it wakes: one statement after another costs no wake-up each.
        wake = deadline_ < waitingUntil_;
    }
    if (wake)
        changed_.notify_all();
}

bool SocketWatchdog::disarm()
{
    const std::lock_guard lock(mutex_);
    const bool fired = fired_;
    armed_ = false;
    fired_ = false;
    return fired;
}

void SocketWatchdog::watch()
{
    std::unique_lock lock(mutex_);
    while (!ending_) {
        if (!armed_) {
            // With the maximum here, any deadline the next arm() sets is earlier, so that call
            // wakes the thread.
            waitingUntil_ = std::chrono::steady_clock::time_point::max();
            changed_.wait(lock);
            continue;
        }
        waitingUntil_ = deadline_;
        if (changed_.wait_until(lock, waitingUntil_) != std::cv_status::timeout)
            continue;
        // Armed again meanwhile with a later deadline: wait on.
        if (!armed_ || std::chrono::steady_clock::now() < deadline_)
            continue;
        // The mutex is still held, so disarm() cannot return between this test and the shutdown.
        if (socketInode(socket_.descriptor) == socket_.inode)
            ::shutdown(socket_.descriptor, SHUT_RDWR);
        armed_ = false;
        fired_ = true;
    }
}

} // namespace kwx::platform
