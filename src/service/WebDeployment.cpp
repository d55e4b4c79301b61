#include "service/WebDeployment.h"

#include "common/ErrorLog.h"
#include "common/FileControl.h"
#include "common/FilePath.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace kwx {

namespace {

const QString kFolderName = QStringLiteral("KWX-02");
// Beside the deployed folder: the new copy while it is made, and the old
// one while the two change places.
const QString kNewCopyName = QStringLiteral(".KWX-02.new");
const QString kOldCopyName = QStringLiteral(".KWX-02.old");

bool refuse(const QString &reason)
{
    logError(QStringLiteral("toDeployWebInterface"), kErrorInvalidCall, reason);
    return false;
}

bool fail(const QString &reason)
{
    logError(QStringLiteral("toDeployWebInterface"), kErrorFile, reason);
    return false;
}

// Removes what an interrupted deployment left at `path`: a link or file
// itself, a folder with everything in it.
void removeLeftover(const QString &path)
{
    const QFileInfo entry(path);
    if (entry.isSymLink() || entry.isFile())
        QFile::remove(path);
    else if (entry.isDir())
        toDeleteFolderTree(path);
}

int renamed(const QString &from, const QString &to, unsigned int flags)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(), flags);
}

// Puts the folder `made` in the place of `target` (an existing folder or
// nothing); afterwards the old folder, if any, is at `made` or `oldPlace`.
// False (errno set) when `target` is unchanged.
bool putInPlace(const QString &made, const QString &target, const QString &oldPlace)
{
    if (!QFileInfo::exists(target))
        return renamed(made, target, RENAME_NOREPLACE) == 0;
    if (renamed(made, target, RENAME_EXCHANGE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the exchange: two renames, the first undone
    // when the second fails. In between the folder is missing for a moment;
    // it never holds a mix.
    if (renamed(target, oldPlace, RENAME_NOREPLACE) != 0)
        return false;
    if (renamed(made, target, RENAME_NOREPLACE) != 0) {
        const int error = errno;
        renamed(oldPlace, target, RENAME_NOREPLACE);
        errno = error;
        return false;
    }
    return true;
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
    const QFileInfo sourceEntry(sourceFolder);
    if (!sourceEntry.isDir())
        return fail(QStringLiteral("the web interface source folder ") + printableText(sourceFolder)
                    + QStringLiteral(" is missing; the deployed web interface ") + printableText(written)
                    + QStringLiteral(" is left as it is"));

    // The new copy is made beside the deployed folder and takes its place in
    // one rename: the served folder is the old one or the new one, never a
    // mix, whatever stops the copy.
    const QString made = base + QLatin1Char('/') + kNewCopyName;
    const QString oldPlace = base + QLatin1Char('/') + kOldCopyName;
    removeLeftover(made);
    removeLeftover(oldPlace);
    toCreateFolder(base + QLatin1Char('/'));
    QString failedPath;
    if (!toCopyFolderWhole(sourceFolder, made, failedPath)) {
        removeLeftover(made);
        return fail(QStringLiteral("the web interface could not be copied (") + printableText(failedPath)
                    + QStringLiteral(" cannot be read or written); the deployed web interface ") + printableText(written)
                    + QStringLiteral(" is left as it was"));
    }
    if (!putInPlace(made, target, oldPlace)) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        removeLeftover(made);
        return fail(QStringLiteral("the new copy of the web interface could not take the place of ") + printableText(written)
                    + QStringLiteral(" (") + reason + QStringLiteral("); the deployed web interface is left as it was"));
    }
    // The old copy, now beside.
    removeLeftover(made);
    removeLeftover(oldPlace);
    return QFileInfo(target).isDir();
}

} // namespace kwx
