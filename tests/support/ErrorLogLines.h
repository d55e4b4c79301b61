#pragma once

#include "common/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace kwx::test {

// Every line of the error logs of the program folder `folder` (this
// process's when not given), oldest file first, without the CR LF that ends
// each line.
inline QStringList errorLogLines(const QString &folder = programFolder())
{
    const QDir errors(folder + QStringLiteral("/Error"));
    QStringList lines;
    for (const QString &name : errors.entryList({QStringLiteral("errlog_*.txt")}, QDir::Files, QDir::Name)) {
        QFile file(errors.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            lines += QString::fromLatin1(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    return lines;
}

// The same lines as one text, for "never contains" checks.
inline QString allErrorLogText()
{
    return errorLogLines().join(QLatin1Char('\n'));
}

} // namespace kwx::test
