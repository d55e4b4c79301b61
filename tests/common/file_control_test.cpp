/*
 * Exercises creating, copying, deleting and looking up files and folders on a real temporary tree.
 * The fixture turns short relative names into absolute paths, lays out the input and reads back
 * what is on disk, since most of the functions are judged by their effect and not by a result.
 * Much of the weight lies on what must stay untouched: links and their targets, neighbours of an
 * expected folder, and paths that are not absolute. Some tests change the process's working
 * folder, which the fixture puts back afterwards.
 */
#include "common/FileControl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kwx {
namespace {

class FileControlTest : public ::testing::Test {
protected:
    // Joins by plain concatenation, so a slash at the end survives. It carries meaning:
    // toCreateFolder and toCopyFile take a name followed by a slash as a folder.
    QString path(const QString &relative) const { return root_.path() + u'/' + relative; }

    // Makes the parent folders first, since opening a QFile does not create them. A failed ASSERT
    // leaves only this helper, and the calling test runs on.
    void write(const QString &relative, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray read(const QString &relative) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // QFileInfo::exists() looks through a link to its target, so a dangling link would seem
    // absent; the second test makes it count as present.
    bool exists(const QString &relative) const { return QFileInfo(path(relative)).exists() || QFileInfo(path(relative)).isSymLink(); }

    // Also runs after a failed assertion, and before root_ is deleted, so the next test does not
    // start inside a removed folder.
    void TearDown() override { QDir::setCurrent(currentFolder_); }

    QTemporaryDir root_;
    QString currentFolder_ = QDir::currentPath();
};

TEST_F(FileControlTest, CreateFolderMakesLevelsFollowedBySlash)
{
    const QString current = QDir::currentPath();
    toCreateFolder(path("a/b/"));
    EXPECT_TRUE(QFileInfo(path("a/b")).isDir());
    toCreateFolder(path("a/b/")); // twice: nothing changes
    EXPECT_TRUE(QFileInfo(path("a/b")).isDir());
    // Without a slash after it the last part is taken as a file name, so only "c" is made.
    toCreateFolder(path("c/d"));
    EXPECT_TRUE(QFileInfo(path("c")).isDir());
    EXPECT_FALSE(exists("c/d"));
    write("file", "x");
    toCreateFolder(path("file/x/")); // a level that cannot be made, nor those below it
    EXPECT_EQ(read("file"), "x");
    EXPECT_FALSE(exists("file/x"));
    toCreateFolder("");
    toCreateFolder("nothing");
    EXPECT_EQ(QDir::currentPath(), current);
}

TEST_F(FileControlTest, CopyFolderCopiesTheWholeTreeAndOverwrites)
{
    write("web/index.php", "<?php new");
    // Qt's folder listings leave out dot files unless asked for them, so a copy could lose this
    // one unnoticed.
    write("web/.htaccess", "hidden");
    write("web/css/site.css", "body{}");
    write("web/img/empty/.keep", "");
    write("deployed/index.php", "<?php old");
    // Copying merges into the destination: files of the same name are replaced, and what exists
    // only there stays.
    write("deployed/stale.txt", "kept");
    QDir().mkpath(path("web/emptyfolder"));

    toCopyFolder(path("web/"), path("deployed/"));
    EXPECT_EQ(read("deployed/index.php"), "<?php new");
    EXPECT_EQ(read("deployed/.htaccess"), "hidden");
    EXPECT_EQ(read("deployed/css/site.css"), "body{}");
    EXPECT_EQ(read("deployed/img/empty/.keep"), "");
    EXPECT_TRUE(QFileInfo(path("deployed/emptyfolder")).isDir());
    EXPECT_EQ(read("deployed/stale.txt"), "kept");
    // No helper file of this name may be left beside the finished copy.
    EXPECT_FALSE(exists("deployed/index.php.kwx-copy"));

    toCopyFolder(path("web"), path("new/deep/copy")); // missing destination levels are made
    EXPECT_EQ(read("new/deep/copy/css/site.css"), "body{}");
    // A missing source must not leave an empty destination folder behind.
    toCopyFolder(path("missing"), path("nowhere"));
    EXPECT_FALSE(exists("nowhere"));
}

TEST_F(FileControlTest, CopyFolderIntoItselfAndPastLinks)
{
    write("outside/secret", "s");
    write("src/a.txt", "a");
    ASSERT_TRUE(QFile::link(path("outside"), path("src/linked")));
    ASSERT_TRUE(QFile::link(path("outside/secret"), path("src/file-link")));
    // The destination lies inside the source. A walk that picked up its own output would copy
    // "copy" into itself, level after level, which the last check rules out.
    toCopyFolder(path("src"), path("src/copy"));
    EXPECT_EQ(read("src/copy/a.txt"), "a");
    EXPECT_EQ(read("src/copy/file-link"), "s"); // a linked file is copied as a file
    EXPECT_FALSE(QFileInfo(path("src/copy/file-link")).isSymLink());
    EXPECT_FALSE(exists("src/copy/linked"));    // a linked folder is not followed
    EXPECT_FALSE(exists("src/copy/copy"));
}

TEST_F(FileControlTest, CopyFileToAFileOrIntoAFolder)
{
    write("php.ini-development", "ini");
    toCopyFile(path("php.ini-development"), path("php/php.ini")); // missing folder is made
    EXPECT_EQ(read("php/php.ini"), "ini");
    write("php.ini-development", "ini 2");
    toCopyFile(path("php.ini-development"), path("php/php.ini")); // overwritten
    EXPECT_EQ(read("php/php.ini"), "ini 2");
    // The folder "php" exists since the first copy, so the file goes into it under its own name
    // even without a slash at the end.
    toCopyFile(path("php.ini-development"), path("php")); // an existing folder
    EXPECT_EQ(read("php/php.ini-development"), "ini 2");
    toCopyFile(path("php.ini-development"), path("ext/")); // a folder to be made
    EXPECT_EQ(read("ext/php.ini-development"), "ini 2");
    // Source and target are the same file; opening the target for writing first would empty it
    // before it was read.
    toCopyFile(path("php.ini-development"), path("php.ini-development")); // onto itself
    EXPECT_EQ(read("php.ini-development"), "ini 2");
    toCopyFile(path("missing"), path("target"));
    EXPECT_FALSE(exists("target"));
    EXPECT_EQ(QDir(path("php")).entryList(QDir::Files), QStringList({"php.ini", "php.ini-development"}));
}

TEST_F(FileControlTest, DeleteFileRemovesRegularFilesOnly)
{
    write("old.csv", "x");
    write("folder/inner", "y");
    write("target", "t");
    ASSERT_TRUE(QFile::link(path("target"), path("link")));
    toDeleteFile(path("old.csv"));
    toDeleteFile(path("folder"));
    // The link is neither removed nor followed, so both it and its target must still be there.
    toDeleteFile(path("link"));
    toDeleteFile(path("missing"));
    toDeleteFile("");
    EXPECT_FALSE(exists("old.csv"));
    EXPECT_EQ(read("folder/inner"), "y");
    EXPECT_TRUE(exists("link"));
    EXPECT_EQ(read("target"), "t");
}

TEST_F(FileControlTest, DeleteFileInsideItsExpectedFolderOnly)
{
    const QString queue = path("EmailServ/Cache");
    // Relative arguments are resolved against the expected folder, not the working folder. What
    // counts is the path after "..", so "Cache/../outside2.txt" lies outside although it begins
    // with the folder's path. "Cache2" also begins with the text "Cache", so a bare prefix
    // comparison would let it through; the match has to end at a folder boundary.
    const struct {
        QString file;      // created, relative to the root
        QString argument;  // the path handed over
        bool removed;
    } cases[] = {
        {"EmailServ/Cache/20150130090507.txt", path("EmailServ/Cache/20150130090507.txt"), true},
        {"EmailServ/Cache/relative.txt", "relative.txt", true},
        {"EmailServ/Cache/sub/deeper.txt", "sub/deeper.txt", true},
        {"EmailServ/Cache/./dotted.txt", path("EmailServ/Cache/./dotted.txt"), true},
        {"EmailServ/outside.txt", "../outside.txt", false},
        {"EmailServ/outside2.txt", path("EmailServ/Cache/../outside2.txt"), false},
        {"Config.ini", path("Config.ini"), false},
        // A sibling folder whose name starts with the expected folder's name.
        {"EmailServ/Cache2/sibling.txt", path("EmailServ/Cache2/sibling.txt"), false},
        {"EmailServ/Cache2/sibling2.txt", "../Cache2/sibling2.txt", false},
        {"EmailServ/Cache/kept.txt", "", false},
    };
    for (const auto &c : cases) {
        write(c.file, "mail");
        toDeleteFile(c.argument, queue);
        EXPECT_EQ(exists(c.file), !c.removed) << c.argument.toStdString();
    }

    write("EmailServ/Cache/folder/inside", "f");
    toDeleteFile("folder", queue);
    EXPECT_TRUE(exists("EmailServ/Cache/folder/inside"));

    // Links: neither a linked file nor a file behind a linked folder.
    write("secret", "s");
    ASSERT_TRUE(QFile::link(path("secret"), path("EmailServ/Cache/link.txt")));
    // The link leads back to the root, so "up/secret" reads as a path inside the queue but reaches
    // the file outside it.
    ASSERT_TRUE(QFile::link(root_.path(), path("EmailServ/Cache/up")));
    toDeleteFile("link.txt", queue);
    toDeleteFile("up/secret", queue);
    EXPECT_TRUE(exists("EmailServ/Cache/link.txt"));
    EXPECT_EQ(read("secret"), "s");

    // The expected folder must be absolute.
    write("EmailServ/Cache/x.txt", "x");
    // From here the relative "EmailServ/Cache" would resolve to the right folder, so the file
    // survives because the folder is not absolute and not because it was not found.
    QDir::setCurrent(root_.path());
    toDeleteFile("x.txt", "EmailServ/Cache");
    EXPECT_TRUE(exists("EmailServ/Cache/x.txt"));
}

TEST_F(FileControlTest, DeleteFolderTreeRefusesWhatIsNotAnAbsoluteFolder)
{
    write("webroot/kwx/index.php", "x");
    write("webroot/kwx/css/site.css", "y");
    write("keep/file", "k");
    ASSERT_TRUE(QFile::link(path("keep"), path("webroot/kwx/link")));
    ASSERT_TRUE(QFile::link(path("keep"), path("linked-root")));

    // The path handed over is itself a link, which is refused; following it would empty "keep".
    toDeleteFolderTree(path("linked-root"));
    EXPECT_EQ(read("keep/file"), "k");
    QDir::setCurrent(root_.path());
    // An empty text, a relative path that does resolve from the current folder, the root, a path
    // that climbs back to the root, and a regular file.
    for (const QString &refused : {QString(), QStringLiteral("webroot/kwx"), QStringLiteral("/"), QStringLiteral("/.."),
                                   path("webroot/kwx/index.php")})
        toDeleteFolderTree(refused);
    EXPECT_TRUE(exists("webroot/kwx/index.php"));

    // A slash at the end is accepted, and only the named folder goes; its parent stays.
    toDeleteFolderTree(path("webroot/kwx/"));
    EXPECT_FALSE(exists("webroot/kwx"));
    EXPECT_TRUE(exists("webroot"));
    EXPECT_EQ(read("keep/file"), "k"); // a link inside is removed, not followed
}

TEST_F(FileControlTest, FileExistsIsForFilesOnly)
{
    write("php.ini", "x");
    ASSERT_TRUE(QFile::link(path("php.ini"), path("link.ini")));
    EXPECT_TRUE(isFileExist(path("php.ini")));
    // A link is judged by its target, so one that leads to a file counts as a file, while a folder
    // does not.
    EXPECT_TRUE(isFileExist(path("link.ini")));
    EXPECT_FALSE(isFileExist(root_.path()));
    EXPECT_FALSE(isFileExist(path("missing")));
    EXPECT_FALSE(isFileExist(""));
}

TEST_F(FileControlTest, DiskReadyAsksTheNearestExistingFolder)
{
    EXPECT_TRUE(isDiskReady("/"));
    EXPECT_TRUE(isDiskReady(root_.path()));
    // None of these levels exist, so the answer comes from the temporary root above them.
    EXPECT_TRUE(isDiskReady(path("not/yet/made/")));
    EXPECT_FALSE(isDiskReady(""));
    EXPECT_FALSE(isDiskReady("relative/path"));
    // Without a leading slash this is a relative name here, and it is refused like the one before
    // it.
    EXPECT_FALSE(isDiskReady("C:\\"));
}

} // namespace
} // namespace kwx
