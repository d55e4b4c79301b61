#pragma once

#include <QString>

#include <functional>

namespace kwx::test {

// Runs `work` on a thread of its own; `prepare` changes only that thread
// (its network namespace or its capabilities) and answers "" or why it
// could not, in which case `work` does not run. Answers what `prepare` did.
QString onIsolatedThread(const std::function<QString()> &prepare, const std::function<void()> &work);

// Moves this thread into a network namespace of its own with its loopback
// up; its sysctls change nothing outside. `silent`: echo requests are
// ignored (a loopback address that never answers). `pingSockets`: ICMP
// datagram sockets are allowed.
QString enterPrivateLoopback(bool silent, bool pingSockets);
inline QString enterSilentLoopback() { return enterPrivateLoopback(true, false); }

// Drops CAP_NET_RAW from this thread, so that no raw socket can be opened;
// answers why not when the system allows ICMP datagram sockets anyway.
QString dropRawSockets();

} // namespace kwx::test
