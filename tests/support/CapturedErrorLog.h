#pragma once

#include "support/FakeClock.h"
#include "support/TempProgramFolder.h"

#include <QFile>
#include <QStringList>

namespace kwx::test {

// A private program folder and a fixed clock, so that the error-log lines a
// test causes land in one known file it can read back.
class CapturedErrorLog {
public:
    // The lines written so far, without their CR LF.
    QStringList lines() const
    {
        QFile file(folder_.file(QStringLiteral("Error/errlog_") + dayStamp_ + QStringLiteral(".txt")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList result = QString::fromLatin1(file.readAll()).split(QStringLiteral("\r\n"));
        result.removeLast(); // every line ends with CR LF
        return result;
    }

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
    QString dayStamp_ = clock_.now().toString(QStringLiteral("yyyyMMdd"));
    qsizetype taken_ = 0;
};

} // namespace kwx::test
