#pragma once

#include "common/DateTimeText.h"
#include "common/ProgramFolder.h"

#include <QFile>
#include <QString>
#include <QStringList>

namespace kwx::test {

// The lines of today's error-log file of the current program folder.
inline QStringList errorLogLines()
{
    QFile file(programFolder() + QStringLiteral("/Error/errlog_") + dayStamp() + QStringLiteral(".txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromLatin1(file.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Every byte written into the program folder's error logs, as one text.
inline QString allErrorLogText()
{
    return errorLogLines().join(QLatin1Char('\n'));
}

} // namespace kwx::test
