#pragma once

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

private:
    TempProgramFolder folder_;
    FakeClock clock_;
    qsizetype taken_ = 0;
};

} // namespace kwx::test
