#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace kwx::test {

// Stand-ins in `folder` for the machine's commands `names` (put the folder
// first on PATH): each appends one line "<name> <arguments>" to `log` and
// fails, so a run that reaches for the machine changes nothing and the test
// can see that it tried. False when a stand-in cannot be written.
inline bool writeRecordingStandIns(const QString &folder, const QStringList &names, const QString &log)
{
    if (!QDir().mkpath(folder))
        return false;
    const QByteArray script = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + QFile::encodeName(log) + "'\nexit 1\n";
    for (const QString &name : names) {
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(script) != script.size())
            return false;
        file.close();
        if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
    }
    return true;
}

} // namespace kwx::test
