#include "platform/EnvironmentSecret.h"

#include <cstdlib>
#include <cstring>

#include <string.h>
#include <unistd.h>

extern char **environ;

namespace kwx::platform {

QString takeEnvironmentSecret(const char *name)
{
    const std::size_t length = std::strlen(name);
    QString value;
    bool found = false;
    // A process may be started with the name more than once: each copy is
    // wiped, the first is the value (as getenv reads it).
    for (char **entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, name, length) != 0 || (*entry)[length] != '=')
            continue;
        char *text = *entry + length + 1;
        if (!found) {
            value = QString::fromLocal8Bit(text);
            found = true;
        }
        ::explicit_bzero(text, std::strlen(text));
    }
    ::unsetenv(name);
    return value;
}

} // namespace kwx::platform
