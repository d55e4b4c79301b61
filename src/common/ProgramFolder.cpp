#include "common/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kwx {
namespace {

QString &folderSlot()
{
    static QString folder;
    return folder;
}

QString normalised(const QString &folder)
{
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

} // namespace

QString programFolder()
{
    QString &folder = folderSlot();
    if (folder.isEmpty())
        folder = executableFolder();
    return folder;
}

void setProgramFolder(const QString &folder)
{
    folderSlot() = folder.isEmpty() ? QString() : normalised(folder);
}

void configureProgramFolder(const QString &homeArgument)
{
    QString folder = homeArgument;
    if (folder.isEmpty())
        folder = QString::fromLocal8Bit(qgetenv("KWX_HOME"));
    if (folder.isEmpty())
        folder = executableFolder();
    setProgramFolder(folder);
}

QString executableFolder()
{
    // The link names the file this process was started from (a hard link
    // by the name it was started through).
    return normalised(QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath());
}

} // namespace kwx
