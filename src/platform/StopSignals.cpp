/*
 * Carries stop signals from the handler to the event loop through a socket pair. onSignal() writes
 * the signal number as one byte to the first end; the notifier on the second end calls readPipe(),
 * which emits stopRequested() for each byte. Both ends are global because a signal handler
 * receives no object.
 */
#include "platform/StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kwx::platform {

namespace {

int pipeEnds[2] = {-1, -1};

void onSignal(int signalNumber)
{
    // The handler can interrupt code that is about to read errno, which write() may change.
    const int saved = errno;
    const char byte = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[0], &byte, 1);
    errno = saved;
}

void ignoreSignal(int) {}

void setHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

StopSignals::StopSignals(QObject *parent, Quit quit) : QObject(parent), quitStops_(quit == Quit::Stop)
{
    // Non-blocking on both ends: a full buffer cannot stall the handler, and readPipe() ends once
    // drained. On failure notifier_ stays null and no handler is set.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &StopSignals::readPipe);
    setHandler(SIGTERM, onSignal);
    setHandler(SIGINT, onSignal);
    if (quitStops_)
        setHandler(SIGQUIT, onSignal);
    struct sigaction hangUp {};
    ::sigaction(SIGHUP, nullptr, &hangUp);
    hangUpIgnored_ = hangUp.sa_handler == SIG_IGN;
    if (!hangUpIgnored_)
        setHandler(SIGHUP, onSignal);
    setHandler(SIGPIPE, ignoreSignal);
}

StopSignals::~StopSignals()
{
    if (!notifier_)
        return;
    // Handlers go before the descriptors close, so none writes to a closed or reused one.
    setHandler(SIGTERM, SIG_DFL);
    setHandler(SIGINT, SIG_DFL);
    if (quitStops_)
        setHandler(SIGQUIT, SIG_DFL);
    setHandler(SIGHUP, hangUpIgnored_ ? SIG_IGN : SIG_DFL);
    setHandler(SIGPIPE, SIG_DFL);
    notifier_.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void StopSignals::readPipe()
{
    char bytes[16];
    ssize_t count = 0;
    while ((count = ::read(pipeEnds[1], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit stopRequested(int(bytes[i]));
    }
}

} // namespace kwx::platform
