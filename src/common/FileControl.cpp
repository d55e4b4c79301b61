#include "common/FileControl.h"

#include "common/FilePath.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

#include <cstdio>

namespace kwx {

namespace {

bool isInside(const QString &canonicalPath, const QString &canonicalFolder)
{
    if (canonicalFolder == u"/")
        return canonicalPath.startsWith(u'/') && canonicalPath.size() > 1;
    return canonicalPath.startsWith(canonicalFolder + u'/');
}

// Replaces `destination` by a copy of `source` in one rename, so a reader
// never sees half a file and a failed copy leaves the old one. False when
// the copy was not made.
bool copyOneFile(const QString &source, const QString &destination)
{
    const QFileInfo target(destination);
    if (target.isDir())
        return false;
    QDir().mkpath(target.absolutePath());
    const QString partial = destination + QStringLiteral(".kwx-copy");
    QFile::remove(partial);
    if (!QFile::copy(source, partial)) {
        QFile::remove(partial);
        return false;
    }
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(destination).constData()) != 0) {
        QFile::remove(partial);
        return false;
    }
    return true;
}

// The copy of toCopyFolder. With `failedPath`, the copy ends at the first
// folder that cannot be read or made and at the first file that cannot be
// copied, and its path is written there; without, it goes on.
bool copyFolder(const QString &sourceFolder, const QString &destinationFolder, QString *failedPath)
{
    const auto fail = [failedPath](const QString &path) {
        if (failedPath)
            *failedPath = path;
        return failedPath == nullptr;
    };
    const QFileInfo source(sourceFolder);
    if (sourceFolder.isEmpty() || destinationFolder.isEmpty() || !source.isDir())
        return fail(sourceFolder);
    const QDir sourceDir(source.absoluteFilePath());
    const QString destinationRoot = QDir::cleanPath(QFileInfo(destinationFolder).absoluteFilePath());
    QDir().mkpath(destinationRoot);
    const QString canonicalDestination = QFileInfo(destinationRoot).canonicalFilePath();

    // The whole list is taken before anything is copied, and the destination
    // is skipped, so a destination inside the source is not copied into itself.
    // The walk does not descend into linked folders.
    QStringList folders;
    QStringList files;
    QDirIterator walk(sourceDir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    // A folder the walk cannot list is passed over by it without a word.
    const auto readable = [](const QFileInfo &folder) { return folder.isReadable() && folder.isExecutable(); };
    if (!readable(source) && !fail(source.absoluteFilePath()))
        return false;
    while (walk.hasNext()) {
        const QFileInfo entry(walk.next());
        const QString relative = sourceDir.relativeFilePath(entry.filePath());
        if (entry.isDir()) {
            if (entry.isSymLink())
                continue;
            if (entry.canonicalFilePath() == canonicalDestination || isInside(entry.canonicalFilePath(), canonicalDestination))
                continue;
            if (!readable(entry) && !fail(entry.filePath()))
                return false;
            folders.append(relative);
        } else if (entry.isFile()) {
            if (isInside(entry.canonicalFilePath(), canonicalDestination))
                continue;
            files.append(relative);
        }
    }
    for (const QString &folder : folders) {
        if (!QDir().mkpath(destinationRoot + u'/' + folder) && !fail(destinationRoot + u'/' + folder))
            return false;
    }
    for (const QString &file : files) {
        if (!copyOneFile(sourceDir.filePath(file), destinationRoot + u'/' + file) && !fail(sourceDir.filePath(file)))
            return false;
    }
    return true;
}

} // namespace

void toCopyFolder(const QString &sourceFolder, const QString &destinationFolder)
{
    if (!isUsablePath(QStringLiteral("toCopyFolder"), {sourceFolder, destinationFolder}))
        return;
    copyFolder(sourceFolder, destinationFolder, nullptr);
}

bool toCopyFolderWhole(const QString &sourceFolder, const QString &destinationFolder, QString &failedPath)
{
    if (!isUsablePath(QStringLiteral("toCopyFolder"), {sourceFolder, destinationFolder})) {
        failedPath = sourceFolder;
        return false;
    }
    return copyFolder(sourceFolder, destinationFolder, &failedPath);
}

void toCopyFile(const QString &sourceFile, const QString &destination)
{
    if (!isUsablePath(QStringLiteral("toCopyFile"), {sourceFile, destination}))
        return;
    const QFileInfo source(sourceFile);
    if (sourceFile.isEmpty() || destination.isEmpty() || !source.isFile())
        return;
    QString target = destination;
    if (destination.endsWith(u'/') || QFileInfo(destination).isDir())
        target = QDir::cleanPath(destination) + u'/' + source.fileName();
    if (QFileInfo(target).canonicalFilePath() == source.canonicalFilePath())
        return;
    copyOneFile(source.absoluteFilePath(), target);
}

void toDeleteFile(const QString &path)
{
    if (!isUsablePath(QStringLiteral("toDeleteFile"), {path}))
        return;
    if (path.isEmpty())
        return;
    const QFileInfo entry(path);
    if (entry.isFile() && !entry.isSymLink())
        QFile::remove(entry.absoluteFilePath());
}

void toDeleteFile(const QString &path, const QString &expectedFolder)
{
    if (!isUsablePath(QStringLiteral("toDeleteFile"), {path, expectedFolder}))
        return;
    if (path.isEmpty() || expectedFolder.isEmpty() || QDir::isRelativePath(expectedFolder))
        return;
    const QString canonicalFolder = QFileInfo(expectedFolder).canonicalFilePath();
    if (canonicalFolder.isEmpty() || !QFileInfo(canonicalFolder).isDir())
        return;
    const QFileInfo entry(QDir(expectedFolder).absoluteFilePath(path));
    if (!entry.isFile() || entry.isSymLink())
        return;
    // The folder holding the file, with links and ".." resolved, must lie in
    // the expected folder; the file itself is not a link (checked above).
    const QString canonicalParent = QFileInfo(entry.absolutePath()).canonicalFilePath();
    if (canonicalParent != canonicalFolder && !isInside(canonicalParent, canonicalFolder))
        return;
    QFile::remove(canonicalParent + u'/' + entry.fileName());
}

void toDeleteFolderTree(const QString &folder)
{
    if (!isUsablePath(QStringLiteral("toDeleteFolderTree"), {folder}))
        return;
    if (folder.isEmpty() || QDir::isRelativePath(folder))
        return;
    const QString cleaned = QDir::cleanPath(folder);
    if (cleaned == u"/")
        return;
    const QFileInfo entry(cleaned);
    if (entry.isSymLink() || !entry.isDir() || entry.canonicalFilePath() == u"/")
        return;
    QDir(cleaned).removeRecursively();
}

bool isFileExist(const QString &path)
{
    return !path.isEmpty() && isUsablePath(QStringLiteral("isFileExist"), {path}) && QFileInfo(path).isFile();
}

void toCreateFolder(const QString &folderPath)
{
    if (!isUsablePath(QStringLiteral("toCreateFolder"), {folderPath}))
        return;
    // The level in front of the first "/" (the root of an absolute path) is
    // never made.
    qsizetype separator = folderPath.indexOf(u'/');
    if (separator < 0)
        return;
    while ((separator = folderPath.indexOf(u'/', separator + 1)) >= 0) {
        const QString level = folderPath.left(separator);
        if (!QFileInfo(level).isDir())
            QDir().mkdir(level);
    }
}

bool isDiskReady(const QString &path)
{
    if (!isUsablePath(QStringLiteral("isDiskReady"), {path}))
        return false;
    if (path.isEmpty() || QDir::isRelativePath(path))
        return false;
    QString folder = QDir::cleanPath(path);
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return false;
        folder = parent;
    }
    struct statvfs volume {};
    return ::statvfs(QFile::encodeName(folder).constData(), &volume) == 0;
}

} // namespace kwx
