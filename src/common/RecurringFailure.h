#pragma once

#include <QString>

#include <exception>

namespace kwx {

// The failures of work that runs again and again (a timer's tick, a pass
// over a table): the first of a run of equal failures is written at once as
// "procedure, number, description"; the failures that repeat it are counted,
// and the count is written as one line when the run ends, that is when the
// work next succeeds or fails otherwise, or when this object goes:
//   procedure, number, description (repeated N more times, the last at DATE TIME)
// So a failure that lasts is in the error log once, not once per tick, and
// not lost either.
class RecurringFailure {
public:
    explicit RecurringFailure(QString procedure);
    ~RecurringFailure();
    RecurringFailure(const RecurringFailure &) = delete;
    RecurringFailure &operator=(const RecurringFailure &) = delete;

    void failed(long number, const QString &description);
    // A KwxError with its own number, any other exception with 0.
    void failed(const std::exception &error);
    void succeeded();
    bool isFailing() const { return failing_; }

private:
    void endRun();

    QString procedure_;
    bool failing_ = false;
    long number_ = 0;
    QString description_;
    int repeats_ = 0;
    QString lastRepeat_;
};

} // namespace kwx
