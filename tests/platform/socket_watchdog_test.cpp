// The socket watchdog on a local socket pair: a read that waits past the
// bound is ended by the shutdown, a watch ended in time leaves the socket
// alone, and a descriptor reused for another socket meanwhile is never
// shut down.
#include "platform/SocketWatchdog.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace kwx::platform {
namespace {

// Two connected stream sockets, closed when the scope ends.
struct SocketPair {
    SocketPair() { ok = ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0; }
    ~SocketPair()
    {
        for (const int end : ends)
            if (end >= 0)
                ::close(end);
    }
    SocketHandle handle(int end) const
    {
        for (const SocketHandle &socket : openSockets())
            if (socket.descriptor == ends[end])
                return socket;
        return SocketHandle();
    }
    int ends[2] = {-1, -1};
    bool ok = false;
};

TEST(SocketWatchdogTest, AReadWaitingPastTheBoundEndsWithTheShutdown)
{
    SocketPair pair;
    ASSERT_TRUE(pair.ok);
    const SocketHandle waiting = pair.handle(0);
    ASSERT_TRUE(waiting.isValid());
    SocketWatchdog watchdog;
    QElapsedTimer clock;
    clock.start();
    watchdog.arm(waiting, 300);
    char byte = 0;
    // Nothing is ever sent: only the shutdown ends this read.
    EXPECT_EQ(::recv(pair.ends[0], &byte, 1, 0), 0);
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_TRUE(watchdog.disarm());
    // The next watch starts afresh.
    watchdog.arm(waiting, 60000);
    EXPECT_FALSE(watchdog.disarm());
}

TEST(SocketWatchdogTest, AWatchEndedInTimeLeavesTheSocketAlone)
{
    SocketPair pair;
    ASSERT_TRUE(pair.ok);
    SocketWatchdog watchdog;
    for (int round = 0; round < 3; ++round) {
        watchdog.arm(pair.handle(0), 200);
        ASSERT_EQ(::send(pair.ends[1], "x", 1, MSG_NOSIGNAL), 1);
        char byte = 0;
        ASSERT_EQ(::recv(pair.ends[0], &byte, 1, MSG_NOSIGNAL), 1);
        EXPECT_FALSE(watchdog.disarm()) << round;
    }
    ::usleep(400 * 1000);
    ASSERT_EQ(::send(pair.ends[1], "y", 1, MSG_NOSIGNAL), 1) << "the socket was shut down after its watch";
    char byte = 0;
    EXPECT_EQ(::recv(pair.ends[0], &byte, 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(byte, 'y');
}

TEST(SocketWatchdogTest, ADescriptorThatNamesAnotherSocketByNowIsNotShutDown)
{
    SocketHandle stale;
    {
        SocketPair gone;
        ASSERT_TRUE(gone.ok);
        stale = gone.handle(0);
    }
    // The lowest free descriptors: the stale one is very likely reused.
    SocketPair now;
    ASSERT_TRUE(now.ok);
    const int reused = now.ends[0] == stale.descriptor ? 0 : now.ends[1] == stale.descriptor ? 1 : -1;
    if (reused < 0)
        GTEST_SKIP() << "the descriptor was not reused";
    SocketWatchdog watchdog;
    watchdog.arm(stale, 50);
    ::usleep(300 * 1000);
    EXPECT_TRUE(watchdog.disarm()) << "the bound passed";
    ASSERT_EQ(::send(now.ends[1 - reused], "z", 1, MSG_NOSIGNAL), 1);
    char byte = 0;
    EXPECT_EQ(::recv(now.ends[reused], &byte, 1, MSG_NOSIGNAL), 1) << "the new socket was shut down";
}

TEST(SocketWatchdogTest, TheNewSocketOfAConnectionIsTheOneAddedToItsPort)
{
    SocketPair before;
    ASSERT_TRUE(before.ok);
    const QList<SocketHandle> earlier = openSockets();
    SocketPair added;
    ASSERT_TRUE(added.ok);
    // Two new local sockets and none with a TCP peer: not told apart.
    EXPECT_FALSE(newSocketTo(earlier, openSockets(), 5432).isValid());
    const QList<SocketHandle> withOne = openSockets();
    SocketPair third;
    ASSERT_TRUE(third.ok);
    ::close(third.ends[1]);
    third.ends[1] = -1;
    // The only new one, a local socket (a server on a socket folder).
    const SocketHandle found = newSocketTo(withOne, openSockets(), 5432);
    EXPECT_EQ(found.descriptor, third.ends[0]);
}

} // namespace
} // namespace kwx::platform
