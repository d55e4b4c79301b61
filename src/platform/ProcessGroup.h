#pragma once

#include <QString>

#include <sys/types.h>

namespace kwx::platform {

// Ends every process of the process group `group`: SIGTERM to all of them,
// SIGKILL to what is left after `graceMs`. Waits until the group is empty,
// polling, at most `graceMs` and one second more; true when it is. A group
// that no longer exists is empty at once.
// REQUIRES: group > 1.
bool endProcessGroup(pid_t group, int graceMs);

// "SIGTERM" for 15, "signal 64" for a number without a name.
QString signalName(int number);

} // namespace kwx::platform
