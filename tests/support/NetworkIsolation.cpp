#include "support/NetworkIsolation.h"

#include <QFile>

#include <cstring>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace kwx::test {

// Runs `work` on a thread of its own; `prepare` changes only that thread
// (its network namespace or its capabilities) and answers "" or why it
// could not.
QString onIsolatedThread(const std::function<QString()> &prepare, const std::function<void()> &work)
{
    QString problem;
    std::thread thread([&] {
        problem = prepare();
        if (problem.isEmpty())
            work();
    });
    thread.join();
    return problem;
}

// Moves this thread into a network namespace of its own with its loopback
// up; its sysctls change nothing outside. `silent`: echo requests are
// ignored (a loopback address that never answers). `pingSockets`: ICMP
// datagram sockets are allowed.
QString enterPrivateLoopback(bool silent, bool pingSockets)
{
    if (::unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("no network namespace (needs root)");
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    const bool up = control >= 0 && ::ioctl(control, SIOCGIFFLAGS, &request) == 0
        && (request.ifr_flags |= IFF_UP, ::ioctl(control, SIOCSIFFLAGS, &request) == 0);
    if (control >= 0)
        ::close(control);
    if (!up)
        return QStringLiteral("loopback of the new namespace stays down");
    auto writeSysctl = [](const char *path, const QByteArray &value) {
        QFile file(QString::fromLatin1(path));
        return file.open(QIODevice::WriteOnly) && file.write(value) == value.size();
    };
    if (silent && !writeSysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1\n"))
        return QStringLiteral("cannot silence echo in the new namespace");
    if (pingSockets && !writeSysctl("/proc/sys/net/ipv4/ping_group_range", "0 2147483647\n"))
        return QStringLiteral("cannot allow ping sockets in the new namespace");
    return QString();
}

// Drops CAP_NET_RAW from this thread, so that no raw socket can be opened.
QString dropRawSockets()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return QStringLiteral("capget failed");
    data[CAP_TO_INDEX(CAP_NET_RAW)].effective &= ~CAP_TO_MASK(CAP_NET_RAW);
    if (::syscall(SYS_capset, &header, data) != 0)
        return QStringLiteral("capset failed");
    const int ping = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (ping >= 0) {
        ::close(ping);
        return QStringLiteral("this system allows ICMP datagram sockets");
    }
    return QString();
}

} // namespace kwx::test
