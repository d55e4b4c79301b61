/*
 * Checks reading and writing of single values in INI files, byte for byte. Tests write a file,
 * call toGETIniFile or toSETIniFile, and compare the value, the returned path, the whole file and
 * the captured error log. A successful call returns the path it was given, and a failed one
 * returns an empty text. An absent file or key is no failure for a read, which then delivers
 * #NULL. Refused arguments are logged, while a file that cannot be read or written stays silent.
 * The fixture provides both the folder for the files and the log.
 */
#include "common/IniFile.h"
#include "support/CapturedErrorLog.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <tuple>

namespace kwx {
namespace {

// A file that cannot be opened gives a marker instead of an empty array, so it cannot be mistaken
// for a file that exists but is empty.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// ASSERT_TRUE returns from the function it stands in, so this must return void. Its failure ends
// only this helper, and the calling test goes on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    // The destructor closes the file on return, so the bytes are written out before the code under
    // test opens the path.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Mixed line breaks: a write keeps the exact line break of every line.
const QByteArray kConfig = "; written by the setup\r\n"
                           "[Setup]\r\n"
                           "Setup=0\n"
                           "  WebBrowserPath = C:\\Program Files\\Browser\\browser.exe, a  \r\n"
                           "Quoted=\"  spaced  \"\r\n"
                           "Single='x'\n"
                           "Mismatched=\"x'\r\n"
                           "Empty=\n"
                           "Dup=first\r\n"
                           "Dup=second\r\n"
                           "NoEquals\r\n"
                           ";Commented=yes\r\n"
                           "Room=Caf\xE9\r\n"
                           "\r\n"
                           "[ setup ]\r\n"
                           "Later=yes\r\n"
                           "Dup=third\n"
                           "[Other]\n"
                           "setup=other";

// GoogleTest builds a new fixture object for each test, so a test has to write its own files
// before it reads them.
class IniFileTest : public ::testing::Test {
protected:
    // Files are placed in the folder that belongs to the captured log, so an absolute path results
    // and nothing depends on the working directory.
    QString path(const QString &name = QStringLiteral("Config.ini")) const { return log_.folder().file(name); }

    test::CapturedErrorLog log_;
};

TEST_F(IniFileTest, ReadsLikeThePrivateProfileFunctions)
{
    writeBytes(path(), kConfig);
    // Section and key match in any letter case, and blanks around a name or value do not count.
    // One matching pair of quotes is removed and the blanks inside it stay; an unmatched pair is
    // kept as text. Of several equal keys the first one wins. A line without = or one starting
    // with ; is no key.
    const struct {
        QString section, key, expected;
    } cases[] = {
        {"Setup", "Setup", "0"},
        {"SETUP", "webbrowserpath", "C:\\Program Files\\Browser\\browser.exe, a"},
        {"Setup", "Quoted", "  spaced  "},
        {"Setup", "Single", "x"},
        {"Setup", "Mismatched", "\"x'"},
        {"Setup", "Empty", ""},
        {"Setup", "Dup", "first"},
        {"Setup", "Later", "yes"}, // the second [setup] section is searched too
        {"Setup", "NoEquals", "#NULL"},
        {"Setup", ";Commented", "#NULL"},
        {"Setup", "Room", QStringLiteral("Caf") + QChar(0xE9)},
        {"Setup", "Absent", "#NULL"},
        {"Absent", "Setup", "#NULL"},
        {"Other", "Setup", "other"}, // last line without a line break
    };
    for (const auto &c : cases) {
        // The old content shows that the call always sets the value, also when the key is empty or
        // absent.
        QString value = "stale";
        EXPECT_EQ(toGETIniFile(c.section, c.key, value, path(), 256), path());
        EXPECT_EQ(value, c.expected) << c.section.toStdString() << "/" << c.key.toStdString();
    }
    EXPECT_TRUE(log_.lines().isEmpty());
}

TEST_F(IniFileTest, MissingFileReadsAsNullWithoutFailure)
{
    QString value;
    EXPECT_EQ(toGETIniFile("Setup", "Setup", value, path("missing.ini"), 256), path("missing.ini"));
    EXPECT_EQ(value, "#NULL");
    // A folder exists but cannot be read as a file, and it is treated just like a missing one.
    EXPECT_EQ(toGETIniFile("Setup", "Setup", value, log_.folder().path(), 256), log_.folder().path());
    EXPECT_EQ(value, "#NULL");
    EXPECT_TRUE(log_.lines().isEmpty());
}

TEST_F(IniFileTest, ValueIsCutToTheBufferSizeLessOne)
{
    const QByteArray long300(300, 'v');
    writeBytes(path(), "[Mail]\nBody=" + long300 + "\n");
    // One character of the size is set aside, as for a terminator: 256 leaves 255 and 301 just
    // fits all 300. Sizes 1 and 0 leave nothing. The default text is cut by the same rule, so
    // #NULL becomes #N at size 3.
    const struct {
        QString key;
        int bufferSize;
        QString expected;
    } cases[] = {
        {"Body", 256, QString(255, 'v')}, {"Body", 10000, QString(300, 'v')}, {"Body", 301, QString(300, 'v')},
        {"Body", 1, ""},                  {"Body", 0, ""},                    {"Absent", 3, "#N"},
    };
    for (const auto &c : cases) {
        QString value;
        EXPECT_EQ(toGETIniFile("Mail", c.key, value, path(), c.bufferSize), path());
        EXPECT_EQ(value, c.expected) << c.bufferSize;
    }
    EXPECT_TRUE(log_.takeLines().isEmpty());

    QString value = "stale";
    // A negative size is a refused argument: the returned path is empty and the call is logged,
    // but the value is still set to #NULL.
    EXPECT_EQ(toGETIniFile("Mail", "Body", value, path(), -1), "");
    EXPECT_EQ(value, "#NULL");
    EXPECT_EQ(log_.takeLines(), QStringList({"toGETIniFile, 5, Invalid procedure call or argument"}));
}

TEST_F(IniFileTest, WriteChangesOnlyTheLineOfTheKey)
{
    writeBytes(path(), kConfig);
    // The names are given in other letter cases than in the file, and the spelling in the file
    // must survive.
    EXPECT_EQ(toSETIniFile("SETUP", "setup", "1", path()), path());
    EXPECT_EQ(toSETIniFile("Setup", "WebBrowserPath", "D:\\b\\x.exe,1", path()), path());
    EXPECT_EQ(toSETIniFile("setup", "DUP", "", path()), path());
    // This key stands only in the second block of the section, so a write has to search the
    // repeated section as a read does.
    EXPECT_EQ(toSETIniFile("Setup", "Later", "no", path()), path());
    // The expected file is made from the source text by replacing the four touched lines, so any
    // other changed byte, line breaks included, makes the comparison fail.
    QByteArray expected = kConfig;
    expected.replace("Setup=0\n", "Setup=1\n");
    // Everything up to the = stays, including the indent and the blank before it. Everything after
    // it is replaced, so the old blanks around the value disappear.
    expected.replace("  WebBrowserPath = C:\\Program Files\\Browser\\browser.exe, a  \r\n",
                     "  WebBrowserPath =D:\\b\\x.exe,1\r\n");
    // Only the first of the equal keys changes, which is also the one a read returns.
    expected.replace("Dup=first\r\n", "Dup=\r\n");
    expected.replace("Later=yes\r\n", "Later=no\r\n");
    EXPECT_EQ(readBytes(path()), expected);
    EXPECT_EQ(QDir(log_.folder().path()).entryList(QDir::Files), QStringList({"Config.ini"})); // no temporary left
}

// Windows editors save a file with a UTF-8 byte order mark before its first
// line: the first section is read like any other, a key written into it or
// elsewhere keeps the mark and every other byte, and a mark inside the file
// is no mark but text.
TEST_F(IniFileTest, AByteOrderMarkBeforeTheFirstSectionIsSkippedAndKept)
{
    // The three bytes are kept apart from the file text so that the same text can be compared with
    // and without them.
    const QByteArray mark = "\xEF\xBB\xBF";
    writeBytes(path(), mark + kConfig);
    for (const auto &[section, key, expected] : {std::tuple{"Setup", "Setup", "0"}, std::tuple{"setup", "Later", "yes"},
                                                 std::tuple{"Other", "Setup", "other"}}) {
        QString value;
        EXPECT_EQ(toGETIniFile(section, key, value, path(), 256), path());
        EXPECT_EQ(value, QLatin1String(expected)) << section << "/" << key;
    }
    EXPECT_EQ(toSETIniFile("Setup", "Setup", "1", path()), path());
    EXPECT_EQ(toSETIniFile("New", "Key", "v", path()), path());
    QByteArray expected = mark + kConfig;
    expected.replace("Setup=0\n", "Setup=1\n");
    // The source text ends without a line break, so one must be added before the new section, or
    // its header would run into the last value.
    expected += "\r\n[New]\r\nKey=v\r\n";
    EXPECT_EQ(readBytes(path()), expected);

    // A mark on a later line is part of that line: no section starts there.
    writeBytes(path(), mark + "[A]\r\n" + mark + "[B]\r\nk=b\r\n");
    QString value;
    toGETIniFile("B", "k", value, path(), 256);
    // The header of B is not recognised, so k belongs to A. Finding it there also shows that the
    // mark directly before the header of A was skipped.
    EXPECT_EQ(value, "#NULL");
    toGETIniFile("A", "k", value, path(), 256);
    EXPECT_EQ(value, "b");
    EXPECT_TRUE(log_.lines().isEmpty());
}

TEST_F(IniFileTest, GivenNamesAreTrimmedOfBlanks)
{
    const struct {
        QString section, key;
    } cases[] = {
        {" Setup ", " Setup "},
        {"Setup", "Setup\t"},
        {"\tsetup", "  setup"},
        {"SETUP  ", "\t SETUP \t"},
    };
    int round = 0;
    for (const auto &c : cases) {
        // The file is restored for each round, so a write that missed the key would leave Setup=0
        // or add a second line, and either would show.
        writeBytes(path(), kConfig);
        // Each round writes another number, so a value left from an earlier round cannot pass as
        // the new one.
        const QString value = QString::number(++round);
        EXPECT_EQ(toSETIniFile(c.section, c.key, value, path()), path()) << c.key.toStdString();
        QByteArray expected = kConfig;
        expected.replace("Setup=0\n", "Setup=" + value.toLatin1() + "\n");
        EXPECT_EQ(readBytes(path()), expected) << c.key.toStdString();

        QString read;
        EXPECT_EQ(toGETIniFile(c.section, c.key, read, path(), 256), path());
        EXPECT_EQ(read, value) << c.key.toStdString();
    }

    // A new key and a new section are written under their trimmed names.
    writeBytes(path(), "[A]\r\nx=1\r\n");
    // The blanks around y and z must not reach the file, where they would stay as part of the
    // written line.
    EXPECT_EQ(toSETIniFile(" A ", "  y\t", "2", path()), path());
    EXPECT_EQ(toSETIniFile("\tB ", " z ", "3", path()), path());
    EXPECT_EQ(readBytes(path()), "[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n");
    EXPECT_TRUE(log_.lines().isEmpty());
}

TEST_F(IniFileTest, NewKeyGoesAfterTheLastLineOfItsSection)
{
    // The blank line and the comment stand between the last key of A and the header of B. A new
    // key of A must go before them, or the comment would be separated from the section it
    // describes.
    writeBytes(path(), "[A]\r\nx=1\r\n\r\n; about B\r\n[B]\r\ny=2\r\n");
    EXPECT_EQ(toSETIniFile("a", "z", "3", path()), path());
    EXPECT_EQ(toSETIniFile("B", "w", "4", path()), path());
    EXPECT_EQ(readBytes(path()), "[A]\r\nx=1\r\nz=3\r\n\r\n; about B\r\n[B]\r\ny=2\r\nw=4\r\n");
}

TEST_F(IniFileTest, NewSectionIsAppendedInTheLineBreaksOfTheFile)
{
    // The missing last line break is added first, and both it and the new lines use LF like the
    // rest of the file.
    writeBytes(path(), "[A]\nx=1"); // LF line breaks, none at the end
    EXPECT_EQ(toSETIniFile("B", "y", "2", path()), path());
    EXPECT_EQ(readBytes(path()), "[A]\nx=1\n[B]\ny=2\n");

    // Writing to an absent file creates it, and with no line breaks to follow it gets CRLF.
    EXPECT_EQ(toSETIniFile("Setup", "Setup", "0", path("new.ini")), path("new.ini"));
    EXPECT_EQ(readBytes(path("new.ini")), "[Setup]\r\nSetup=0\r\n");
    EXPECT_EQ(toSETIniFile("Setup", "Room", QStringLiteral("Caf") + QChar(0xE9), path("new.ini")), path("new.ini"));
    // U+00E9 is stored as the single byte E9 and not as the two bytes of UTF-8, and the read below
    // turns that byte back into the character.
    EXPECT_EQ(readBytes(path("new.ini")), "[Setup]\r\nSetup=0\r\nRoom=Caf\xE9\r\n");
    QString value;
    toGETIniFile("setup", "room", value, path("new.ini"), 256);
    EXPECT_EQ(value, QStringLiteral("Caf") + QChar(0xE9));
    EXPECT_TRUE(log_.lines().isEmpty());
}

TEST_F(IniFileTest, MissingFolderFailsQuietly)
{
    const QString inMissing = path("missing/Config.ini");
    EXPECT_EQ(toSETIniFile("Setup", "Setup", "0", inMissing), "");
    // The missing folder must not be created as a side effect of the failed write.
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
    EXPECT_EQ(toSETIniFile("Setup", "Setup", "0", log_.folder().path()), ""); // a folder, not a file
    EXPECT_TRUE(log_.lines().isEmpty());
}

TEST_F(IniFileTest, RefusesWhatWouldChangeOtherLines)
{
    writeBytes(path(), kConfig);
    // Each entry would change the structure of the file or cannot be stored. A line break could
    // open a new section, ] would end the section name early, and = would move the split between
    // key and value. A key starting with [ or ; would read as a header or a comment. The euro sign
    // has no Latin-1 byte.
    const struct {
        QString section, key, value;
    } cases[] = {
        {"Setup", "Setup", "0\r\n[Evil]"},
        {"Setup", "Setup", "a\nb"},
        {"Setup", "Setup", QStringLiteral("a") + QChar(0) + "b"},
        {"Set]up", "Setup", "0"},
        {"Setup", "Se=tup", "0"},
        {"Setup", "[Setup", "0"},
        {"Setup", ";Setup", "0"},
        {"Set\nup", "Setup", "0"},
        {"Setup", "Setup", QStringLiteral("euro ") + QChar(0x20AC)},
    };
    for (const auto &c : cases) {
        // Without the step to the next minute an identical refusal would only be counted, and the
        // log would not show one line per round.
        log_.nextMinute(); // the refusals of one kind give the same line
        EXPECT_EQ(toSETIniFile(c.section, c.key, c.value, path()), "") << c.value.toStdString();
        const QStringList lines = log_.takeLines();
        // The check is fatal because first() below needs a list that is not empty.
        ASSERT_EQ(lines.size(), 1) << c.key.toStdString();
        EXPECT_TRUE(lines.first().startsWith("toSETIniFile, 5, ")) << lines.first().toStdString();
    }
    // One comparison after all rounds is enough, since any refused write that touched the file
    // would remain visible.
    EXPECT_EQ(readBytes(path()), kConfig);

    // A refused value never reaches the log; names keep the log on one line.
    EXPECT_EQ(toSETIniFile("Sec\r\ntion", "UserPw", "secret\n", path()), "");
    // The line break in the section name appears as the visible characters \x0d\x0a. The line
    // names section and key but not the value, which matters for keys that hold passwords.
    EXPECT_EQ(log_.takeLines(), QStringList({"toSETIniFile, 5, Invalid procedure call or argument : line break or NUL "
                                             "in the section, key or value [Sec\\x0d\\x0ation] UserPw"}));
}

} // namespace
} // namespace kwx
