#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace kwx::platform {

// Turns SIGTERM, SIGINT and SIGHUP into the signal stopRequested() on the
// event loop (the handler only writes one byte into a pipe): a closed
// terminal or an ended login session stops the service in order, like a
// service manager or Ctrl+C. A SIGHUP that was ignored when the object was
// made (the program was started with nohup) stays ignored.
//
// SIGPIPE gets a handler that does nothing: a standard output whose reader
// has gone (a pipe into a program that ended with the terminal) makes the
// write fail instead of ending the service. Unlike SIG_IGN, a handler is
// not inherited by the programs the service starts.
//
// With `quit` Stop, SIGQUIT (Ctrl+\) is a stop signal too, instead of its
// default action (the program ends at once, with a core file).
//
// One instance per process; the default actions come back when it is
// destroyed (SIGHUP's previous one).
class StopSignals : public QObject {
    Q_OBJECT

public:
    enum class Quit { DefaultAction, Stop };

    explicit StopSignals(QObject *parent = nullptr, Quit quit = Quit::DefaultAction);
    ~StopSignals() override;

signals:
    void stopRequested(int signalNumber);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> notifier_;
    bool hangUpIgnored_ = false;
    bool quitStops_ = false;
};

} // namespace kwx::platform
