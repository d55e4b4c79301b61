#pragma once

#include <QString>

namespace kwx::platform {

// The value of the environment variable `name`, taken out of the process:
// every copy of the value in the environment is overwritten in place with
// zero bytes and the variable is unset. Unsetting alone leaves the bytes of
// the environment block the process was started with, which
// /proc/<pid>/environ shows to the process's user for as long as it runs;
// only the name stays there. Children started later do not inherit it.
// "" when the variable is not set.
QString takeEnvironmentSecret(const char *name);

} // namespace kwx::platform
