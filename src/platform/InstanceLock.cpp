/*
 * Takes an exclusive flock on a file without waiting and keeps the descriptor open as the mark of
 * ownership until the destructor closes it.
 */
#include "platform/InstanceLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kwx::platform {

InstanceLock::InstanceLock(QString path) : path_(std::move(path)) {}

InstanceLock::~InstanceLock()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

InstanceLock::Result InstanceLock::acquire()
{
    // Opening the file again would give a separate file description, whose flock would conflict
    // with the one already held here.
    if (descriptor_ >= 0)
        return Result::Acquired;
    const QByteArray name = QFile::encodeName(path_);
    // O_NOFOLLOW: a link planted at the lock's name is not followed.
    const int descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return Result::Failed;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close() may overwrite errno.
        const int reason = errno;
        ::close(descriptor);
        if (reason == EWOULDBLOCK)
            return Result::HeldElsewhere;
        error_ = QString::fromLocal8Bit(std::strerror(reason));
        return Result::Failed;
    }
    descriptor_ = descriptor;
    return Result::Acquired;
}

} // namespace kwx::platform
