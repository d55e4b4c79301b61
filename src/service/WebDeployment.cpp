#include "service/WebDeployment.h"

#include "common/ErrorLog.h"
#include "common/FileControl.h"
#include "common/FilePath.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"

#include <QDir>
#include <QFileInfo>

namespace kwx {

namespace {

const QString kFolderName = QStringLiteral("KWX-02");

bool refuse(const QString &reason)
{
    logError(QStringLiteral("toDeployWebInterface"), kErrorInvalidCall, reason);
    return false;
}

} // namespace

bool toDeployWebInterface(const QString &webPath, const QString &sourceFolder)
{
    if (webPath.trimmed().isEmpty() || webPath == QLatin1String("#NULL"))
        return refuse(QStringLiteral("no web path configured"));
    if (QDir::isRelativePath(webPath))
        return refuse(QStringLiteral("web path is not absolute : ") + printableText(webPath));
    const QString base = resolvedPath(webPath);
    if (base == u"/")
        return refuse(QStringLiteral("web path is the root folder : ") + printableText(webPath));
    const QString written = QDir::cleanPath(webPath) + QLatin1Char('/') + kFolderName;
    if (QFileInfo(written).isSymLink())
        return refuse(QStringLiteral("deployed folder is a link : ") + printableText(written));
    const QString target = base + QLatin1Char('/') + kFolderName;
    const QString source = resolvedPath(sourceFolder);
    if (pathHolds(target, source) || pathHolds(source, target))
        return refuse(QStringLiteral("deployed folder and web interface source overlap : ") + printableText(written));

    toDeleteFolderTree(target);
    toCreateFolder(target + QLatin1Char('/'));
    toCopyFolder(sourceFolder, target);
    return QFileInfo(target).isDir();
}

} // namespace kwx
