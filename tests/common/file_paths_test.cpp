#include "common/C_MD5.h"
#include "common/FileControl.h"
#include "common/IniFile.h"
#include "common/TextFile.h"
#include "support/CapturedErrorLog.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace kwx {
namespace {

// Every file function refuses a path holding a control character: the part in
// front of a NUL would name another file, and a line break or escape in a
// name is never one the system made. Nothing in the folder changes, the
// function gives its failure value, and one error-log line names it.
class FilePathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(work("source/inner"));
        QDir().mkpath(work("tree/sub"));
        write("target", "[S]\r\nk=keep\r\n");
        write("source/inner/file", "copied");
        write("tree/sub/file", "tree");
    }

    QString work(const QString &relative = QString()) const
    {
        return log_.folder().file(QStringLiteral("work")) + (relative.isEmpty() ? QString() : u'/' + relative);
    }

    void write(const QString &relative, const QByteArray &bytes) const
    {
        QFile file(work(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Every entry under the work folder with its bytes (folders as "<dir>").
    QStringList snapshot() const
    {
        QStringList entries;
        QDirIterator walk(work(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                          QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QFileInfo entry(walk.next());
            QFile file(entry.filePath());
            const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?");
            entries.append(QDir(work()).relativeFilePath(entry.filePath()) + QStringLiteral(": ")
                           + (entry.isDir() ? QStringLiteral("<dir>") : QString::fromLatin1(bytes)));
        }
        entries.sort();
        return entries;
    }

    test::CapturedErrorLog log_;
};

TEST_F(FilePathTest, EveryFileFunctionRefusesControlCharactersInAPath)
{
    // Each bad name differs from an existing entry only by what follows the
    // control character, so a function that stops reading at a NUL hits it.
    const QString controls[] = {
        QString(QChar(0)),     QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\t"),
        QString(QChar(0x1B)),  QString(QChar(0x1F)), QString(QChar(0x7F)), QString(QChar(0x85)),
    };

    const struct {
        const char *procedure;
        // Calls the function with `bad` built from `name`; false when the
        // function gave something other than its failure value.
        std::function<bool(const std::function<QString(const QString &)> &bad)> call;
    } functions[] = {
        {"toSETIniFile", [](auto bad) { return toSETIniFile("S", "k", "new", bad("target")).isEmpty(); }},
        {"toGETIniFile",
         [](auto bad) {
             QString value = "stale";
             return toGETIniFile("S", "k", value, bad("target"), 256).isEmpty() && value == "#NULL";
         }},
        {"toSETTextFile", [](auto bad) { return toSETTextFile(bad("target"), {"new"}, kTextForWriting).isEmpty(); }},
        {"toSETTextFile", [](auto bad) { return toSETTextFile(bad("target"), {"new"}, kTextForAppending).isEmpty(); }},
        {"toSETTextFile_SingleLine",
         [](auto bad) { return toSETTextFile_SingleLine(bad("target"), "new", kTextForWriting).isEmpty(); }},
        {"toGETTextFile",
         [](auto bad) {
             QStringList lines = {"stale"};
             return toGETTextFile(bad("target"), lines).isEmpty() && lines.isEmpty();
         }},
        {"toCopyFolder", [](auto bad) { return toCopyFolder(bad("source"), bad("tree/sub")), true; }},
        {"toCopyFolder", [](auto bad) { return toCopyFolder(bad("source"), bad("copy/")), true; }},
        {"toCopyFile", [](auto bad) { return toCopyFile(bad("source/inner/file"), bad("target")), true; }},
        {"toCopyFile", [](auto bad) { return toCopyFile(bad("source/inner/file"), bad("tree/")), true; }},
        {"toDeleteFile", [](auto bad) { return toDeleteFile(bad("target")), true; }},
        {"toDeleteFile", [](auto bad) { return toDeleteFile(bad("source/inner/file"), bad("source")), true; }},
        {"toDeleteFolderTree", [](auto bad) { return toDeleteFolderTree(bad("tree")), true; }},
        {"isFileExist", [](auto bad) { return !isFileExist(bad("target")); }},
        {"toCreateFolder", [](auto bad) { return toCreateFolder(bad("made") + u'/'), true; }},
        {"isDiskReady", [](auto bad) { return !isDiskReady(bad("tree")); }},
        {"DigestFileToHexStr", [](auto bad) { return C_MD5().DigestFileToHexStr(bad("target")).isEmpty(); }},
    };

    const QStringList before = snapshot();
    for (const auto &function : functions) {
        for (const QString &control : controls) {
            // The control character goes into the last level, then into a
            // folder level, of each path the function is given.
            for (const bool inFolder : {false, true}) {
                // Each case in a minute of its own: the lines of several
                // control characters are alike (each shows as "?").
                log_.nextMinute();
                const auto bad = [&](const QString &name) {
                    if (inFolder)
                        return work() + control + QStringLiteral("x/../work/") + name;
                    return work(name.endsWith(u'/') ? name.chopped(1) + control + QStringLiteral("x/")
                                                    : name + control + QStringLiteral("x"));
                };
                const std::string shown =
                    std::string(function.procedure) + " U+" + QString::number(control.at(0).unicode(), 16).toStdString()
                    + (inFolder ? " in a folder" : "");
                EXPECT_TRUE(function.call(bad)) << shown;
                EXPECT_EQ(snapshot(), before) << shown;
                const QStringList lines = log_.takeLines();
                EXPECT_EQ(lines.size(), 1) << shown;
                const QString expected = QLatin1String(function.procedure) + ", 52, Bad file name or number : ";
                if (!lines.isEmpty()) {
                    EXPECT_TRUE(lines.first().startsWith(expected)) << shown << ": " << lines.first().toStdString();
                }
            }
        }
    }
}

// The line shows the path exactly as given, escaped where not printable, so
// two different paths never give the same line.
TEST_F(FilePathTest, TheLogLineShowsThePathEscapedWhereNotPrintable)
{
    EXPECT_EQ(toSETTextFile(work("a") + QChar(0) + "b\nc", {"x"}, kTextForWriting), "");
    EXPECT_EQ(toSETTextFile(work("a?b?c") + QChar(1), {"x"}, kTextForWriting), "");
    EXPECT_EQ(log_.takeLines(),
              QStringList({"toSETTextFile, 52, Bad file name or number : " + work("a\\x00b\\x0ac"),
                           "toSETTextFile, 52, Bad file name or number : " + work("a?b?c\\x01")}));
}

TEST_F(FilePathTest, PlainPathsStillWork)
{
    // Blanks, "#", non-ASCII letters and quotes are no control characters.
    const QString name = work(QStringLiteral("Caf") + QChar(0xE9) + " #1 \"x\".ini");
    EXPECT_EQ(toSETIniFile("S", "k", "v", name), name);
    QString value;
    EXPECT_EQ(toGETIniFile("S", "k", value, name, 256), name);
    EXPECT_EQ(value, "v");
    EXPECT_TRUE(isFileExist(name));
    toDeleteFile(name, work());
    EXPECT_FALSE(isFileExist(name));
    EXPECT_TRUE(log_.lines().isEmpty());
}

} // namespace
} // namespace kwx
