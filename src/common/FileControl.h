#pragma once

#include <QString>

// File, folder and disk operations (modules M_FileControl and M_Disk), on
// "/" paths. None but toCopyFolderWhole reports a failure: copies and deletes go as far as they
// can, nothing asks a question or shows progress, existing files are
// overwritten and deletes are final. The one exception: a path holding a
// control character (a NUL among them) is refused with an error-log line
// (isUsablePath), and the function does nothing, or answers false.
namespace kwx {

// Copies everything inside `sourceFolder`, subfolders and hidden files
// included, into `destinationFolder`, which is made when missing. Links to
// files are copied as files; links to folders are not followed.
void toCopyFolder(const QString &sourceFolder, const QString &destinationFolder);

// The same copy, for a copy that is used only when it is whole: it ends at
// the first folder that cannot be read or made, or the first file that
// cannot be copied (unreadable, no room), answers false and gives that path
// in `failedPath`. What was copied before stays; the caller removes it. A
// missing source folder fails with its own path.
bool toCopyFolderWhole(const QString &sourceFolder, const QString &destinationFolder, QString &failedPath);

// Copies one file to `destination`: a file path, or a folder (an existing
// one, or a path ending in "/") that receives the file under its own name.
// A missing destination folder is made. The copy replaces the old file in
// one step (a copy beside it renamed over it).
void toCopyFile(const QString &sourceFile, const QString &destination);

// Deletes one regular file the program named itself. Folders, links and
// anything else are left alone; a missing path does nothing.
void toDeleteFile(const QString &path);

// Deletes one regular file only when it lies inside `expectedFolder` (an
// absolute folder): `path` is absolute or relative to that folder, and after
// "..", "." and links in its folders are resolved it must still lie inside
// it. Links, folders and every other path are refused. Use this form for
// every path that comes from the database or a request.
void toDeleteFile(const QString &path, const QString &expectedFolder);

// Deletes a folder with everything inside it (links inside are removed, not
// followed). Refuses an empty or relative path, the root folder, and a link.
// Only for replacing the deployed copy of the web interface.
void toDeleteFolderTree(const QString &folder);

// True when a file (not a folder) of that path exists.
bool isFileExist(const QString &path);

// Makes each missing level of `folderPath`. Levels are the texts in front of
// each "/" after the first one, so "/a/b/" makes /a and /a/b while "/a/b"
// makes only /a: a last level is made only when a "/" follows it. Failures
// are ignored. The current folder is not touched.
void toCreateFolder(const QString &folderPath);

// True when the volume of the path answers a free-space query (statvfs of
// the nearest existing folder of the path). False for an empty or relative
// path.
bool isDiskReady(const QString &path);

} // namespace kwx
