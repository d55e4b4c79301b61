// The error-log lines that name a file or folder show its path exactly as
// given (printableText: a backslash doubled, what is not printable ASCII
// escaped), whatever "%N" it holds: text files, INI names, the installation
// settings file and the web interface deployment.
#include "common/IniFile.h"
#include "common/PrintableText.h"
#include "common/TextFile.h"
#include "database/InstallationSettings.h"
#include "service/WebDeployment.h"
#include "support/CapturedErrorLog.h"
#include "support/PlaceholderTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace kwx {
namespace {

// Runs a table of failing file operations, each one in a fresh folder whose name carries
// placeholder text, and checks that the error log gains exactly one line ending in the exact path.
// A table entry triggers the failure itself and returns the path it expects, next to the fixed
// text that comes before it. The loop makes the folder, empties the captured log, runs the entry
// and compares the fresh line with that text followed by the printable path. The captured log is
// shared by the runs, so it has to be moved on a minute and emptied before the next one.
class FileNameLinesTest : public ::testing::Test {
protected:
    test::CapturedErrorLog log_;
    QTemporaryDir root_;
};

TEST_F(FileNameLinesTest, EachLineShowsThePathItNamesExactly)
{
    struct Line {
        const char *name;
        // Makes the line in the folder `folder` (which exists, empty);
        // answers the path it must show after `shownAfter`.
        std::function<QString(const QString &folder)> make;
        // The line is compared for equality with this text plus the path, so nothing may follow
        // the path in the log.
        const char *shownAfter;
    };
    const QString base = root_.path();
    const QList<Line> lines{
        {"text file in a missing folder",
         [](const QString &folder) {
             // The parent folder "missing" is never made, which is what turns the write into error
             // 76.
             const QString file = folder + QStringLiteral("/missing/a.txt");
             toSETTextFile(file, {QStringLiteral("x")}, kTextForWriting);
             return file;
         },
         "toSETTextFile, 76, Path not found : "},
        {"text beyond single-byte",
         [](const QString &folder) {
             const QString file = folder + QStringLiteral("/a.txt");
             // U+20AC lies above U+00FF, so it does not fit one byte per character. The folder
             // exists here, so the text is at fault and not the path.
             toSETTextFile(file, {QStringLiteral("\u20ac")}, kTextForWriting);
             return file;
         },
         "toSETTextFile, 5, Invalid procedure call or argument : a character outside single-byte text : "},
        {"text file that is a folder",
         [](const QString &folder) {
             const QString file = folder + QStringLiteral("/sub");
             // A folder already stands at the file's own path, so the write gives 70 and not the
             // 76 of a missing parent.
             QDir().mkpath(file);
             toSETTextFile(file, {QStringLiteral("x")}, kTextForWriting);
             return file;
         },
         "toSETTextFile, 70, Permission denied : "},
        {"missing text file",
         [](const QString &folder) {
             const QString file = folder + QStringLiteral("/none.txt");
             QStringList read;
             toGETTextFile(file, read);
             return file;
         },
         "toGETTextFile, 53, File not found : "},
        {"empty text file",
         [](const QString &folder) {
             const QString file = folder + QStringLiteral("/empty.txt");
             // Opening for writing creates the file with zero bytes, and the temporary QFile
             // closes it at the end of the statement. The read then finds a file that exists but
             // is empty: 62 instead of 53.
             QFile(file).open(QIODevice::WriteOnly);
             QStringList read;
             toGETTextFile(file, read);
             return file;
         },
         "toGETTextFile, 62, Input past end of file : "},
        {"path with a line break",
         [](const QString &folder) {
             // printableText escapes the line break, so the log entry stays one line and the size
             // check below still holds.
             const QString file = folder + QStringLiteral("/a\nb.ini");
             toSETIniFile(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"), file);
             return file;
         },
         "toSETIniFile, 52, Bad file name or number : "},
        {"installation settings not writable",
         [](const QString &folder) {
             const InstallationSettings settings(folder);
             QDir().mkpath(settings.filePath());  // a folder in the file's place
             settings.setResetCommandPassword(QStringLiteral("12345678"));
             return settings.filePath();
         },
         "InstallationSettings, 75, Cannot write ResetCommandPassword of [Groups] in "},
        {"web path not absolute",
         [](const QString &folder) {
             // Keeps the last part of the path only: /tmp/x/1abc becomes "1abc/", which has no
             // leading slash.
             const QString webPath = QFileInfo(folder).fileName() + QLatin1Char('/');
             toDeployWebInterface(webPath, folder);
             return webPath;
         },
         "toDeployWebInterface, 5, web path is not absolute : "},
        {"deployed folder a link",
         [&](const QString &folder) {
             QFile::link(base, folder + QStringLiteral("/KWX-02"));
             // Nothing makes this source folder, so the expected line also shows that the link is
             // reported ahead of a missing source.
             toDeployWebInterface(folder + QLatin1Char('/'), base + QStringLiteral("/source"));
             return folder + QStringLiteral("/KWX-02");
         },
         "toDeployWebInterface, 5, deployed folder is a link : "},
        {"deployed folder holds the source",
         [](const QString &folder) {
             // The source lies inside the folder that a deployment replaces, so going on would
             // remove the files to be copied.
             QDir().mkpath(folder + QStringLiteral("/KWX-02/source"));
             toDeployWebInterface(folder + QLatin1Char('/'), folder + QStringLiteral("/KWX-02/source"));
             return folder + QStringLiteral("/KWX-02");
         },
         "toDeployWebInterface, 5, deployed folder and web interface source overlap : "},
    };
    // The text brings together a backslash, a "%1", a letter beyond ASCII and a character that
    // takes two QChars.
    const QStringList texts = test::placeholderTexts(QStringLiteral("\\%1 \u00e9\U0001F300"));
    int made = 0;
    for (const Line &line : lines) {
        for (const QString &text : texts) {
            SCOPED_TRACE(std::string(line.name) + " in " + text.toStdString());
            // The number runs on across entries and texts, so no run finds files left by another
            // one.
            const QString folder = base + QStringLiteral("/") + QString::number(++made) + text;
            ASSERT_TRUE(QDir().mkpath(folder));
            log_.nextMinute();
            // Drops whatever has been logged so far, so the lines taken after the entry has run
            // are its own.
            log_.takeLines();
            const QString path = line.make(folder);
            const QStringList fresh = log_.takeLines();
            ASSERT_EQ(fresh.size(), 1) << fresh.join('\n').toStdString();
            // Had the "%1" of a path been filled in while its line was put together, the two texts
            // would differ here.
            EXPECT_EQ(fresh[0], QLatin1String(line.shownAfter) + printableText(path));
        }
    }
}

} // namespace
} // namespace kwx
