/*
 * Polls a condition while Qt events keep running, so sockets and timers progress, and checks it
 * once more after the time is up.
 */
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace kwx::test {

template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

} // namespace kwx::test
