#pragma once

#include <functional>

namespace kwx::test {

// Lets the event loop of this thread run until `done` holds or `timeoutMs`
// of real time have passed; answers `done()`. For tests whose peers (the
// simulated dongle, the link's sockets) live on the same thread, where a
// blocking waitFor... would stall them.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000);

// Lets the event loop run for `ms` of real time.
void runEventsFor(int ms);

} // namespace kwx::test
