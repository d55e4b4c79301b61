#include "service/WebDeployment.h"

#include "common/ErrorLog.h"
#include "common/FileControl.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"

#include <QDir>
#include <QFileInfo>

namespace kwx {

namespace {

const QString kFolderName = QStringLiteral("KWX-02");

// The path with its existing levels resolved (links, "..", "."); the levels
// that do not exist yet are appended as they are written.
QString resolved(const QString &path)
{
    QString existing = QDir::cleanPath(path);
    QString rest;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo level(existing);
        rest = rest.isEmpty() ? level.fileName() : level.fileName() + QLatin1Char('/') + rest;
        const QString parent = level.path();
        if (parent == existing)
            break;
        existing = parent;
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;
    return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + rest);
}

bool holds(const QString &outer, const QString &inner)
{
    return inner == outer || inner.startsWith(outer == u"/" ? outer : outer + QLatin1Char('/'));
}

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
    const QString base = resolved(webPath);
    if (base == u"/")
        return refuse(QStringLiteral("web path is the root folder : ") + printableText(webPath));
    const QString written = QDir::cleanPath(webPath) + QLatin1Char('/') + kFolderName;
    if (QFileInfo(written).isSymLink())
        return refuse(QStringLiteral("deployed folder is a link : ") + printableText(written));
    const QString target = base + QLatin1Char('/') + kFolderName;
    const QString source = resolved(sourceFolder);
    if (holds(target, source) || holds(source, target))
        return refuse(QStringLiteral("deployed folder and web interface source overlap : ") + printableText(written));

    toDeleteFolderTree(target);
    toCreateFolder(target + QLatin1Char('/'));
    toCopyFolder(sourceFolder, target);
    return QFileInfo(target).isDir();
}

} // namespace kwx
