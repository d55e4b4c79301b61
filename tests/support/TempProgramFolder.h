#pragma once

#include "common/ProgramFolder.h"

#include <QString>
#include <QTemporaryDir>

namespace kwx::test {

// A fresh program folder for one test; the previous one comes back after it.
class TempProgramFolder {
public:
    TempProgramFolder() : previous_(programFolder()) { setProgramFolder(dir_.path()); }
    ~TempProgramFolder() { setProgramFolder(previous_); }

    QString path() const { return dir_.path(); }
    QString file(const QString &relative) const { return dir_.path() + QLatin1Char('/') + relative; }

private:
    QTemporaryDir dir_;
    QString previous_;
};

} // namespace kwx::test
