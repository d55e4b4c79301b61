/*
 * Checks the functions that read and write whole text files as lists of lines. Each of them
 * returns the path on success and an empty string on failure, and writes the reason to the error
 * log instead of raising. The fixture captures that log and supplies the folder in which the files
 * are made, and the written bytes are read back without any text conversion.
 */
#include "common/TextFile.h"
#include "support/CapturedErrorLog.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace kwx {
namespace {

// The marker keeps a file that cannot be opened apart from an empty one. Opening without the Text
// flag leaves CR and LF as they are on disk.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class TextFileTest : public ::testing::Test {
protected:
    QString path(const QString &name = QStringLiteral("20150130.csv")) const { return log_.folder().file(name); }

    test::CapturedErrorLog log_;
};

// The line break separates elements and does not end them, so two elements give one break. A
// closing break needs an empty last element: {"a", "b", ""} ends in CR LF. An empty list and a
// list with one empty element both give an empty file.
TEST_F(TextFileTest, LinesAreJoinedByCrLfWithNothingAfterTheLast)
{
    const struct {
        QStringList lines;
        QByteArray bytes;
    } cases[] = {
        {{"a", "b", ""}, "a\r\nb\r\n"},
        {{"a", "b"}, "a\r\nb"},
        {{""}, ""},
        {{}, ""},
        {{"", ""}, "\r\n"},
        {{QStringLiteral("Caf") + QChar(0xE9), "=\"1\",=\"x\""}, "Caf\xE9\r\n=\"1\",=\"x\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(toSETTextFile(path(), c.lines, kTextForWriting), path());
        EXPECT_EQ(readBytes(path()), c.bytes) << c.lines.join('|').toStdString();
    }
    EXPECT_TRUE(log_.lines().isEmpty());
}

TEST_F(TextFileTest, ReadBackGivesTheSameElements)
{
    const QList<QStringList> cases = {
        {"a", "b", ""},
        {"only"},
        {"", "x"},
        {QStringLiteral("Caf") + QChar(0xE9), "tab\there"},
    };
    for (const QStringList &lines : cases) {
        ASSERT_EQ(toSETTextFile(path(), lines, kTextForWriting), path());
        // The old content must be replaced, not extended.
        QStringList read = {"stale"};
        EXPECT_EQ(toGETTextFile(path(), read), path());
        EXPECT_EQ(read, lines);
    }
    EXPECT_TRUE(log_.lines().isEmpty());
}

// A lone CR is no line end and stays in the text. The final CR LF leaves one more empty element
// behind it, which is why two empty elements follow.
TEST_F(TextFileTest, LinesEndAtCrLfOrLf)
{
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("one\r\ntwo\nthree\rstill three\r\n\r\n");
    file.close();
    QStringList read;
    EXPECT_EQ(toGETTextFile(path(), read), path());
    EXPECT_EQ(read, QStringList({"one", "two", "three\rstill three", "", ""}));
}

// "b" and "c" end up on one line because nothing is put between the old end and the new text. A
// caller who wants a new line has to bring the break along, as the "\r\n" before "e" does.
TEST_F(TextFileTest, AppendAddsNoLineBreakBefore)
{
    ASSERT_EQ(toSETTextFile(path(), {"a", "b"}, kTextForWriting), path());
    EXPECT_EQ(toSETTextFile(path(), {"c", "d"}, kTextForAppending), path());
    EXPECT_EQ(toSETTextFile_SingleLine(path(), "\r\ne", kTextForAppending), path());
    EXPECT_EQ(readBytes(path()), "a\r\nbc\r\nd\r\ne");
    // Both writers create a missing file in either mode.
    EXPECT_EQ(toSETTextFile(path("new1.txt"), {"x"}, kTextForAppending), path("new1.txt"));
    EXPECT_EQ(toSETTextFile_SingleLine(path("new2.txt"), "y", kTextForWriting), path("new2.txt"));
    EXPECT_EQ(readBytes(path("new1.txt")), "x");
    EXPECT_EQ(readBytes(path("new2.txt")), "y");
    // Mode 2 empties the file first.
    EXPECT_EQ(toSETTextFile_SingleLine(path(), "z", kTextForWriting), path());
    EXPECT_EQ(readBytes(path()), "z");
    EXPECT_TRUE(log_.lines().isEmpty());
}

// Four calls, four log lines in the same order: a folder that does not exist, the same for the
// single-line writer, a mode that is not for writing, and a folder in place of a file.
TEST_F(TextFileTest, WriteFailuresAreLoggedAndCreateNoFolder)
{
    EXPECT_EQ(toSETTextFile(path("missing/report.csv"), {"a"}, kTextForWriting), "");
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
    EXPECT_EQ(toSETTextFile_SingleLine(path("missing/mail.txt"), "a", kTextForAppending), "");
    EXPECT_EQ(toSETTextFile(path(), {"a"}, kTextForReading), "");
    EXPECT_EQ(toSETTextFile(log_.folder().path(), {"a"}, kTextForWriting), ""); // a folder
    const QStringList lines = log_.lines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("toSETTextFile, 76, Path not found : "));
    EXPECT_TRUE(lines[1].startsWith("toSETTextFile_SingleLine, 76, "));
    EXPECT_EQ(lines[2], "toSETTextFile, 54, Bad file mode : 1");
    EXPECT_TRUE(lines[3].startsWith("toSETTextFile, "));
}

// Both characters lie above U+00FF and have no single-byte form. The good content written first
// must survive, so the text has to be checked before the file is opened, as opening it in mode 2
// would empty it.
TEST_F(TextFileTest, TextOutsideSingleByteIsRefusedNotMangled)
{
    ASSERT_EQ(toSETTextFile(path(), {"ServerRoot \"/opt/apache\""}, kTextForWriting), path());
    EXPECT_EQ(toSETTextFile(path(), {QStringLiteral("ServerRoot \"/opt/") + QChar(0x6F22) + "\""}, kTextForWriting), "");
    EXPECT_EQ(toSETTextFile_SingleLine(path(), QString(QChar(0x20AC)), kTextForAppending), "");
    EXPECT_EQ(readBytes(path()), "ServerRoot \"/opt/apache\"");
    const QStringList lines = log_.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("toSETTextFile, 5, "));
    EXPECT_TRUE(lines[1].startsWith("toSETTextFile_SingleLine, 5, "));
}

// On failure the caller's list is emptied, so stale lines cannot be taken for the file's content.
// An empty file counts as a failure with number 62, and a folder gets the same number 53 as a file
// that does not exist.
TEST_F(TextFileTest, MissingOrEmptyFileFailsWithAnEmptyList)
{
    QStringList read = {"stale"};
    EXPECT_EQ(toGETTextFile(path("missing.csv"), read), "");
    EXPECT_TRUE(read.isEmpty());

    // The temporary creates the file and closes it again at the end of the statement.
    QFile(path("empty.csv")).open(QIODevice::WriteOnly);
    read = {"stale"};
    EXPECT_EQ(toGETTextFile(path("empty.csv"), read), "");
    EXPECT_TRUE(read.isEmpty());

    read = {"stale"};
    EXPECT_EQ(toGETTextFile(log_.folder().path(), read), "");
    EXPECT_TRUE(read.isEmpty());

    const QStringList lines = log_.lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("toGETTextFile, 53, File not found : "));
    EXPECT_TRUE(lines[1].startsWith("toGETTextFile, 62, Input past end of file : "));
    EXPECT_TRUE(lines[2].startsWith("toGETTextFile, 53, "));
}

} // namespace
} // namespace kwx
