#pragma once

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <pwd.h>
#include <unistd.h>

namespace kwx::test {

// The psqlODBC logs in `folder` written by process `pid` since `since`:
// psqlodbc_<program>_<user><pid>.log (CommLog) and
// mylog_<program>_<user><pid>.log (Debug). Process ids come round again
// soon on a busy machine, so a log another process with the same id left
// earlier does not count.
inline QStringList driverLogsOf(const QString &folder, qint64 pid, const QDateTime &since)
{
    QStringList found;
    // <user><pid> with nothing between: a user name may end in a digit.
    const passwd *user = ::getpwuid(::geteuid());
    const QRegularExpression ofPid(QStringLiteral("^(psqlodbc|mylog)_.*_%1%2\\.log$")
                                       .arg(QRegularExpression::escape(QString::fromLocal8Bit(user ? user->pw_name : "")))
                                       .arg(pid));
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("psqlodbc_*"), QStringLiteral("mylog_*")}, QDir::Files)) {
        if (ofPid.match(name).hasMatch() && QFileInfo(dir.filePath(name)).lastModified() >= since)
            found.append(dir.filePath(name));
    }
    return found;
}

} // namespace kwx::test
