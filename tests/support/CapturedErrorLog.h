#pragma once

#include "common/DateTimeText.h"
#include "common/ErrorLog.h"
#include "support/ErrorLogLines.h"
#include "support/FakeClock.h"
#include "support/TempProgramFolder.h"

#include <QStringList>

namespace kwx::test {

// A private program folder and a fixed clock, so that the error-log lines a
// test causes land in one known file it can read back.
class CapturedErrorLog {
public:
    // The lines written so far, without their CR LF.
    QStringList lines() const { return errorLogLines(); }

    // The lines written since the previous call.
    QStringList takeLines()
    {
        const QStringList all = lines();
        const QStringList fresh = all.mid(taken_);
        taken_ = all.size();
        return fresh;
    }

    const TempProgramFolder &folder() const { return folder_; }

    // Writes the counts of repeated lines that wait now (as at a stop), then
    // takes the lines written since the previous take.
    QStringList flushAndTakeLines()
    {
        toFlushErrorLogRepeats();
        return takeLines();
    }

    // The line that counts `more` repeats of `line` made at the clock's
    // present second.
    QString repeatLine(int more, const QString &line) const
    {
        const QString second = toFormatDateTime(clock_.now(), 2);
        return QStringLiteral("toWriteErrorLog, 0, Repeated %1 from %2 to %2: %3")
            .arg(more == 1 ? QStringLiteral("1 more time") : QStringLiteral("%1 more times").arg(more), second, line);
    }

    // Moves the clock one minute on. The error log counts a line repeated
    // within a minute instead of writing it; an identical line written after
    // this is written again.
    void nextMinute() { clock_.advanceMs(60000); }

private:
    TempProgramFolder folder_;
    FakeClock clock_;
    qsizetype taken_ = 0;
};

} // namespace kwx::test
