#pragma once

#include <QString>

namespace kwx::platform {

// One running instance per program folder: an advisory lock (flock) on a
// file, held while the object lives. The kernel releases it when the
// process ends in any way, so a crashed instance never blocks the next.
class InstanceLock {
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    explicit InstanceLock(QString path);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Creates the file when missing and takes the lock without waiting.
    // Failed (see errorText()) when the file cannot be opened.
    Result acquire();
    QString errorText() const { return error_; }

private:
    QString path_;
    QString error_;
    int descriptor_ = -1;
};

} // namespace kwx::platform
