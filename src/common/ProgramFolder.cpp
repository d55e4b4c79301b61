#include "common/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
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
    if (folder.isEmpty()) {
        if (QCoreApplication::instance())
            folder = normalised(QCoreApplication::applicationDirPath());
        else
            folder = normalised(QDir::currentPath());
    }
    return folder;
}

void setProgramFolder(const QString &folder)
{
    folderSlot() = folder.isEmpty() ? QString() : normalised(folder);
}

void configureProgramFolder(int argc, char **argv)
{
    const QByteArray fromEnvironment = qgetenv("KWX_HOME");
    if (!fromEnvironment.isEmpty())
        setProgramFolder(QString::fromLocal8Bit(fromEnvironment));
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--home") && i + 1 < argc)
            setProgramFolder(QString::fromLocal8Bit(argv[++i]));
        else if (argument.startsWith(QLatin1String("--home=")))
            setProgramFolder(argument.mid(7));
    }
}

} // namespace kwx
