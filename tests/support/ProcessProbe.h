#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>

namespace kwx::test {

// True while /proc shows the process and it is not a zombie.
inline bool isProcessRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

// The command line of a process as /proc/PID/cmdline holds it (arguments
// each ended by a NUL); empty when it is gone.
inline QByteArray commandLineOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return pid > 0 && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The process group of a process, -1 when it is gone.
inline qint64 processGroupOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // pid (comm) state ppid pgrp ...
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(2).toLongLong();
}

// The process id a stand-in wrote into `file`; 0 when there is none yet.
inline qint64 pidInFile(const QString &file)
{
    QFile input(file);
    return input.open(QIODevice::ReadOnly) ? input.readAll().trimmed().toLongLong() : 0;
}

// Waits up to `timeoutMs` for the process to be gone (an ended process is
// reaped by whoever inherited it); true when it is.
inline bool waitUntilProcessGone(qint64 pid, int timeoutMs = 10000)
{
    QElapsedTimer waited;
    waited.start();
    while (isProcessRunning(pid)) {
        if (waited.hasExpired(timeoutMs))
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace kwx::test
