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

// Shell text that starts, in the background, a child that ignores SIGTERM
// (as a package script's daemon may) and sleeps `seconds`. The child writes
// its own process id into `folder`/child once SIGTERM is ignored, so a test
// that signals it after the file appears never kills it by the default
// action.
inline QByteArray stubbornChildLine(const QString &folder, int seconds)
{
    return "sh -c 'trap \"\" TERM; echo $$ > \"$0/child\"; exec sleep " + QByteArray::number(seconds) + "' '"
           + QFile::encodeName(folder) + "' &\n";
}

// The process command line of a stubborn child of stubbornChildLine, as
// /proc/PID/cmdline holds it.
inline QByteArray stubbornChildCommandLine(int seconds)
{
    return QByteArray("sleep") + '\0' + QByteArray::number(seconds) + '\0';
}

// An "apt-get" stand-in in `folder` whose "update" runs until it is ended,
// with a stubborn child (stubbornChildLine, 120 s); it writes its own
// process id into `folder`/leader (once it ignores SIGTERM itself, when
// `leaderIgnoresTerm`). Every other command fails.
inline bool writeLastingAptGet(const QString &folder, bool leaderIgnoresTerm = false)
{
    QFile script(folder + QStringLiteral("/apt-get"));
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = "#!/bin/sh\nif [ \"$1\" = update ]; then\n  " + QByteArray(leaderIgnoresTerm ? "trap '' TERM\n  " : "")
                            + stubbornChildLine(folder, 120) + "  echo $$ > '" + QFile::encodeName(folder)
                            + "/leader'\n  wait\nfi\nexit 1\n";
    if (script.write(text) != text.size())
        return false;
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace kwx::test
