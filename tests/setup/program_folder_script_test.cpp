// scripts/program-folder.sh, which scripts/run.sh and the README's set-up
// run before the setup wizard: the program folder gets this tree's
// installation kit when it has none or one that differs, the user's own kit
// is moved aside instead of deleted, a current one is kept as it is, a folder
// inside the tree's own kit is refused, and runs at the same time end with
// one complete kit.
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace kwx::setup {
namespace {

// KWX_SOURCE_DIR is joined on at compile time, so both paths are fixed and do not depend on the
// folder the tests are started from. They point into the real source tree, which the tests read
// but must not write to.
const QString kScript = QStringLiteral(KWX_SOURCE_DIR "/scripts/program-folder.sh");
const QString kKit = QStringLiteral(KWX_SOURCE_DIR "/ServerParts");

// A status of -1 stands for a run without an exit code of its own: it timed out, did not start or
// was ended by a signal. The tests expect 0 or 1, so such a run fails them.
struct ScriptRun {
    int status = -1;
    QString output;  // standard output
    QString errors;  // standard error
};

// Returns without waiting, so that several scripts can run side by side; pass the process to
// finish() for its result. The folder goes to bash as one argument with no shell in between, so
// spaces in it need no quoting here.
std::unique_ptr<QProcess> startScript(const QString &script, const QString &folder, const QString &workFolder = {})
{
    auto process = std::make_unique<QProcess>();
    // With no work folder the script inherits the test's own. A relative folder argument such as
    // "ServerParts" only has a defined meaning when one is given.
    if (!workFolder.isEmpty())
        process->setWorkingDirectory(workFolder);
    process->start(QStringLiteral("bash"), {script, folder});
    return process;
}

ScriptRun finish(QProcess &process)
{
    ScriptRun run;
    // False after 30 seconds, and also when bash could not be started. The process is killed and
    // waited for, so that it does not go on writing into a folder the test is about to compare or
    // remove.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // After a crash exitCode() means nothing, so the exit status is looked at first.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// The temporary that owns the process lives until the end of the full expression, hence until
// finish() has read both streams.
ScriptRun runScript(const QString &folder, const QString &script = kScript, const QString &workFolder = {})
{
    return finish(*startScript(script, folder, workFolder));
}

// Every file below `folder` with its content, by relative path.
QMap<QString, QByteArray> contents(const QString &folder)
{
    QMap<QString, QByteArray> files;
    // Hidden is needed because dot files are left out by default. A folder that does not exist, or
    // a path that is a plain file, gives an empty map and no error.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // A file that cannot be opened stays in the map as "?", so a comparison fails on it
        // instead of passing over it. Relative keys make two kits in different places comparable.
        files.insert(QDir(folder).relativeFilePath(path), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
    }
    return files;
}

// contents() and every folder (as "name/"), so that a new empty folder shows.
QMap<QString, QByteArray> tree(const QString &folder)
{
    QMap<QString, QByteArray> entries = contents(folder);
    QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    // The trailing slash keeps a folder's key apart from that of a file with the same name, so one
    // replacing the other shows as a difference.
    while (it.hasNext())
        entries.insert(QDir(folder).relativeFilePath(it.next()) + QLatin1Char('/'), QByteArray());
    return entries;
}

// The names directly in `folder`, sorted.
QStringList entries(const QString &folder)
{
    // Hidden and System widen the list to dot files and dangling links, so a leftover of either
    // sort cannot escape the comparisons made with it.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Matches "ServerParts.saved-" followed by eight digits, a dash and six digits, with an optional
// further number. The pattern is anchored at both ends, so a name with anything more, or a folder
// such as ServerParts.new, is not counted.
QStringList savedKits(const QString &folder)
{
    return entries(folder).filter(QRegularExpression(QStringLiteral("^ServerParts\\.saved-\\d{8}-\\d{6}(-\\d+)?$")));
}

// Replaces what the file held and makes missing parent folders first. The assertion needs a void
// function and leaves only this one: when the file cannot be opened the test is marked as failed,
// but the caller carries on.
void write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// A copy of the parts of this source tree the script uses, in a folder of
// its own: a script that writes where it should not writes there.
class TreeCopy {
public:
    TreeCopy()
    {
        // QFile::copy makes no folders, so the target has to exist first. dir_ is already
        // constructed when this body runs, which is why path() can be used here.
        QDir().mkpath(path() + QStringLiteral("/scripts"));
        QFile::copy(kScript, script());
        copyFolder(kKit, kit());
    }
    // The space in the name makes the script cope with one in its own location too.
    QString path() const { return dir_.path() + QStringLiteral("/source tree"); }
    QString script() const { return path() + QStringLiteral("/scripts/program-folder.sh"); }
    QString kit() const { return path() + QStringLiteral("/ServerParts"); }

private:
    static void copyFolder(const QString &from, const QString &to)
    {
        QDir().mkpath(to);
        // Without NoDotAndDotDot the recursion would enter "." again and again. Each folder is
        // made before its entries are read, so empty ones are copied as well.
        for (const QFileInfo &entry : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (entry.isDir())
                copyFolder(entry.filePath(), to + QLatin1Char('/') + entry.fileName());
            else
                QFile::copy(entry.filePath(), to + QLatin1Char('/') + entry.fileName());
        }
    }
    QTemporaryDir dir_;
};

// The cases share one program folder and build on each other: each starts from the current kit the
// run before it left. The first one needs the folder to be absent, so it has to stay first.
TEST(ProgramFolderScript, GivesTheFolderTheCurrentKitAndKeepsTheUsersOwn)
{
    const QMap<QString, QByteArray> kit = contents(kKit);
    // An unreadable kit folder would give an empty map, and two empty maps compare as equal. The
    // cases below also change or remove this very file.
    ASSERT_TRUE(kit.contains(QStringLiteral("apache/kwx02.conf")));
    QTemporaryDir parent;
    const QString home = parent.path() + QStringLiteral("/kwx 02 home");
    const QString kitFolder = home + QStringLiteral("/ServerParts");

    struct Case {
        const char *name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"folder not there yet", [] {}},
        {"kit missing, a ServerParts.new of the user's own",
         [&] {
             QDir(kitFolder).removeRecursively();
             write(home + QStringLiteral("/ServerParts.new/notes.txt"), "mine\n");
         }},
        {"a file changed", [&] { write(kitFolder + QStringLiteral("/apache/kwx02.conf"), "# my site\n"); }},
        {"a file missing", [&] { QFile::remove(kitFolder + QStringLiteral("/apache/kwx02.conf")); }},
        {"a file of the user's own", [&] { write(kitFolder + QStringLiteral("/apache/mine.conf"), "# mine\n"); }},
        {"a folder in a file's place",
         [&] {
             // contents() lists files only, so the empty folder put here does not show in it: the
             // map taken before the run simply lacks kwx02.conf, and the kit moved aside must lack
             // it too.
             QFile::remove(kitFolder + QStringLiteral("/apache/kwx02.conf"));
             QDir().mkpath(kitFolder + QStringLiteral("/apache/kwx02.conf"));
         }},
        {"a file in the kit's place", [&] { QDir(kitFolder).removeRecursively(); write(kitFolder, "not a folder\n"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Taken after prepare(): false for the first two cases, true for the five others, where a
        // plain file in the kit's place counts as well. It decides below whether a saved kit is
        // expected.
        const bool hadKit = QFileInfo::exists(kitFolder);
        // contents() finds nothing below a plain file, so that case is written as one entry with
        // an empty key. The saved side is put into the same form further down.
        const QMap<QString, QByteArray> before = QFileInfo(kitFolder).isFile()
                                                     ? QMap<QString, QByteArray>{{QString(), QByteArray("not a folder\n")}}
                                                     : contents(kitFolder);
        const QStringList savedBefore = savedKits(home);

        const ScriptRun run = runScript(home);
        ASSERT_EQ(run.status, 0) << run.errors.toStdString();
        EXPECT_EQ(contents(kitFolder), kit);

        // Saved kits pile up from case to case: the last case starts with four. Taking away the
        // names known before the run leaves the one this run made.
        QStringList saved = savedKits(home);
        for (const QString &name : savedBefore)
            saved.removeOne(name);
        // With no kit to replace, the script has nothing to report, so its output must be empty.
        if (!hadKit) {
            EXPECT_EQ(saved, QStringList());
            EXPECT_EQ(run.output, QString());
            continue;
        }
        ASSERT_EQ(saved.size(), 1) << "the differing kit is moved aside";
        const QString savedFolder = home + QLatin1Char('/') + saved.first();
        EXPECT_EQ(run.output, QStringLiteral("program-folder.sh: the installation kit differed from this tree's and was "
                                             "moved to %1\n")
                                  .arg(savedFolder));
        // When the saved item is a plain file it is looked up in contents(home) by its own name
        // and then stored under the empty key, to match the form used before the run.
        const QMap<QString, QByteArray> kept = QFileInfo(savedFolder).isFile()
                                                   ? QMap<QString, QByteArray>{{QString(), contents(home).value(saved.first())}}
                                                   : contents(savedFolder);
        EXPECT_EQ(kept, before) << "the user's kit as it was";
    }
    // Looked at after all the cases, so the folder made in the second one has outlived every later
    // run.
    EXPECT_EQ(contents(home + QStringLiteral("/ServerParts.new")), (QMap<QString, QByteArray>{{"notes.txt", "mine\n"}}))
        << "the user's ServerParts.new is theirs";
    // The filter looks for the name with a dot in front, so ServerParts itself, ServerParts.new
    // and the saved kits do not match it.
    EXPECT_EQ(entries(home).filter(QStringLiteral(".ServerParts")), QStringList()) << "no copy left behind";

    // A current kit and the rest of the folder stay as they are.
    write(home + QStringLiteral("/Config.ini"), "[KWX]\r\nSetup=0\r\n");
    // A time far in the past gives a rewrite away: copying the same bytes again would leave the
    // content equal but not this time.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1000000000);
    {
        // The file must be open for setFileTime, and ReadWrite opens it without emptying it. The
        // block closes it before the script runs.
        QFile site(kitFolder + QStringLiteral("/apache/kwx02.conf"));
        ASSERT_TRUE(site.open(QIODevice::ReadWrite));
        ASSERT_TRUE(site.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // This list includes the saved kits, so an equal list afterwards also proves that the current
    // kit was not moved aside.
    const QStringList before = entries(home);
    const ScriptRun run = runScript(home);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.output, QString());
    EXPECT_EQ(QFileInfo(kitFolder + QStringLiteral("/apache/kwx02.conf")).lastModified(), old) << "not copied again";
    EXPECT_EQ(entries(home), before);
    EXPECT_EQ(contents(home).value(QStringLiteral("Config.ini")), QByteArray("[KWX]\r\nSetup=0\r\n"));
}

// A program folder inside the tree's own kit would put a copy of the kit into
// the kit, which every later run copies on.
TEST(ProgramFolderScript, RefusesAFolderInsideTheTreesOwnKit)
{
    TreeCopy source;
    QTemporaryDir elsewhere;
    // The link lies outside the tree, so the text of the path does not show that it leads into the
    // kit; the script has to resolve it.
    const QString link = elsewhere.path() + QStringLiteral("/kit link");
    ASSERT_TRUE(QFile::link(source.kit(), link));
    const QMap<QString, QByteArray> before = tree(source.path());

    struct Case {
        const char *name;
        QString folder;
        QString workFolder;
    };
    // The first two cases are relative and depend on the work folder. The others name the same
    // place by full path, by a detour with ".." and ".", and through the link.
    const Case cases[] = {
        {"ServerParts from the tree", QStringLiteral("ServerParts"), source.path()},
        {"ServerParts/inner from the tree", QStringLiteral("ServerParts/inner"), source.path()},
        {"the kit by its full name", source.kit(), QString()},
        {"a folder deep inside", source.kit() + QStringLiteral("/apache/a/b"), QString()},
        {"a way round", source.path() + QStringLiteral("/scripts/../ServerParts/./inner/"), QString()},
        {"through a link", link + QStringLiteral("/inner"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptRun run = runScript(c.folder, source.script(), c.workFolder);
        // Exactly 1 is asked for, so a timeout (-1) or a script that bash cannot find (127) does
        // not pass as a refusal.
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.errors.contains(QStringLiteral("is inside this tree's installation kit"))) << run.errors.toStdString();
        EXPECT_EQ(tree(source.path()), before) << "nothing written";
    }

    // Beside the kit is a program folder like any other.
    const ScriptRun run = runScript(source.path() + QStringLiteral("/ServerParts-home"), source.script());
    // The kit's path is a plain text prefix of this one, "ServerParts" against "ServerParts-home".
    // A check that did not stop at the path separator would refuse it.
    EXPECT_EQ(run.status, 0) << run.errors.toStdString();
    EXPECT_EQ(contents(source.path() + QStringLiteral("/ServerParts-home/ServerParts")), contents(kKit));
}

TEST(ProgramFolderScript, RunsAtTheSameTimeEndWithOneCompleteKit)
{
    const QMap<QString, QByteArray> kit = contents(kKit);
    constexpr int kRounds = 5;
    constexpr int kRuns = 6;
    // Rounds 0, 2 and 4 begin with no kit, rounds 1 and 3 with one that differs, so both the first
    // copy and the replacement are raced.
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        QTemporaryDir home;
        const QString kitFolder = home.path() + QStringLiteral("/ServerParts");
        if (round % 2 == 1)
            write(kitFolder + QStringLiteral("/apache/kwx02.conf"), "# my site\n");

        // All six are started before the first is waited for; waiting inside this loop would run
        // them one after another and test nothing. The vector owns the processes until the round
        // ends.
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < kRuns; ++i)
            runs.push_back(startScript(kScript, home.path()));
        QString output;
        for (auto &process : runs) {
            const ScriptRun run = finish(*process);
            EXPECT_EQ(run.status, 0) << run.errors.toStdString();
            // Which run moves the kit is left to chance, so the outputs are joined and judged as a
            // whole.
            output += run.output;
        }

        EXPECT_EQ(contents(kitFolder), kit);
        // The folder must hold exactly these names at the end, so a half-made copy or a second
        // saved kit fails the round.
        QStringList expected{QStringLiteral("ServerParts")};
        if (round % 2 == 1) {
            // One run moved the user's kit aside; the others found the new kit.
            const QStringList saved = savedKits(home.path());
            ASSERT_EQ(saved.size(), 1) << entries(home.path()).join(QLatin1Char(' ')).toStdString();
            EXPECT_EQ(contents(home.path() + QLatin1Char('/') + saved.first()),
                      (QMap<QString, QByteArray>{{"apache/kwx02.conf", "# my site\n"}}));
            // One line break in the joined output means that one run reported a move and the five
            // others were silent.
            EXPECT_EQ(output.count(QLatin1Char('\n')), 1) << output.toStdString();
            expected.prepend(saved.first());
        } else {
            EXPECT_EQ(output, QString());
        }
        // The saved name was put in front but sorts after "ServerParts", while entries() returns
        // its names sorted.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries(home.path()), expected);
    }
}

} // namespace
} // namespace kwx::setup
