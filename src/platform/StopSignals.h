#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace kwx::platform {

// Turns SIGTERM and SIGINT into the signal stopRequested() on the event loop
// (the handler only writes one byte into a pipe). One instance per process;
// the default handlers come back when it is destroyed.
class StopSignals : public QObject {
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

signals:
    void stopRequested(int signalNumber);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace kwx::platform
