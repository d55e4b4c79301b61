// The kwx02 binary's command line and its program folder. An option the
// program does not know, or one without its value, ends it with status 2 and
// the usage on standard error; --help and --version print on standard
// output; none of them writes a file or opens a connection. The program
// folder is --home, else KWX_HOME, else the executable's own folder, never
// the current folder.
#include "system/SystemWorld.h"

#include "support/CommandStandIns.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace kwx::test {
namespace {

const QString kBinary = QStringLiteral(KWX_SERVICE_BINARY);

// Every file and folder below `folder`, by relative path.
QStringList listing(const QString &folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(folder).relativeFilePath(it.next());
    names.sort();
    return names;
}

// A program folder whose Installation.ini puts the database server on a
// port that only this test listens on, a separate current folder, and the
// machine's commands replaced by recording stand-ins in an empty machine
// tree: a run that went on past its command line would connect there, write
// into one of the folders or call a stand-in.
class CommandLineWorld {
public:
    CommandLineWorld()
    {
        valid_ = home_.isValid() && work_.isValid() && machine_.isValid() && runtime_.isValid()
                 && database_.listen(QHostAddress::LocalHost)
                 && QDir().mkpath(machine_.filePath(QStringLiteral("root")))
                 && writeRecordingStandIns(machine_.filePath(QStringLiteral("bin")), SystemWorld::machineCommands(),
                                           commandLog());
        QFile settings(home_.filePath(QStringLiteral("Installation.ini")));
        valid_ = valid_ && settings.open(QIODevice::WriteOnly)
                 && settings.write(QStringLiteral("[Database]\r\nHost=127.0.0.1\r\nPort=%1\r\n")
                                       .arg(database_.serverPort())
                                       .toLatin1())
                        > 0;
    }

    bool isValid() const { return valid_; }
    QString home() const { return home_.path(); }
    QString work() const { return work_.path(); }
    QString commandLog() const { return machine_.filePath(QStringLiteral("commands.log")); }
    bool connectionCame() { return database_.waitForNewConnection(0) || database_.hasPendingConnections(); }

    struct Outcome {
        bool finished = false;
        int exitCode = -1;
        QString out;
        QString err;
    };

    // Runs `program` with `arguments` from the work folder, with KWX_HOME
    // naming the program folder when `kwxHome`; a run that has not ended
    // after 20 s (it went on to the service) is killed.
    Outcome run(const QString &program, const QStringList &arguments, bool kwxHome = true)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "KWX_HOME", "KWX_SUPERUSER_PASSWORD", "ODBCSYSINI"})
            environment.remove(QLatin1String(name));
        if (kwxHome)
            environment.insert(QStringLiteral("KWX_HOME"), home());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        environment.insert(QStringLiteral("KWX_SYSTEM_ROOT"), machine_.filePath(QStringLiteral("root")));
        environment.insert(QStringLiteral("PATH"),
                           machine_.filePath(QStringLiteral("bin")) + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(work());
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(program, arguments);
        Outcome outcome;
        outcome.finished = process.waitForFinished(20000);
        if (!outcome.finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
        return outcome;
    }

private:
    QTemporaryDir home_;
    QTemporaryDir work_;
    QTemporaryDir machine_;
    QTemporaryDir runtime_;
    QTcpServer database_;
    bool valid_ = false;
};

struct LineCase {
    const char *name;
    QStringList arguments; // "HOME" stands for the program folder
    int exitCode;
    QString out;           // what standard output holds (contains)
    QString err;           // what standard error holds (contains)
};

void PrintTo(const LineCase &lineCase, std::ostream *out)
{
    *out << lineCase.name;
}

const QString kUsage = QStringLiteral("usage: kwx02 [--home DIR] [--create-database | --setup [SETUP OPTIONS]]\n"
                                      "       kwx02 --help | --version\n");

QString refused(const QString &line)
{
    return QStringLiteral("kwx02: ") + line + QLatin1Char('\n') + kUsage + QStringLiteral("Run kwx02 --help for every option.\n");
}

class CommandLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTest, EndsBeforeAnythingIsWrittenOrConnected)
{
    CommandLineWorld world;
    ASSERT_TRUE(world.isValid());
    const LineCase &c = GetParam();
    QStringList arguments = c.arguments;
    arguments.replaceInStrings(QStringLiteral("HOME"), world.home());
    const QStringList homeBefore = listing(world.home());

    const CommandLineWorld::Outcome outcome = world.run(kBinary, arguments);
    ASSERT_TRUE(outcome.finished) << "it went on; output:\n" << outcome.out.toStdString() << outcome.err.toStdString();
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err.toStdString();
    if (c.out.isEmpty())
        EXPECT_EQ(outcome.out, QString());
    else
        EXPECT_TRUE(outcome.out.contains(c.out)) << outcome.out.toStdString();
    if (c.err.isEmpty())
        EXPECT_EQ(outcome.err, QString());
    else
        EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(listing(world.home()), homeBefore);
    EXPECT_EQ(listing(world.work()), QStringList());
    EXPECT_FALSE(world.connectionCame()) << "it connected to the database server";
    EXPECT_FALSE(QFile::exists(world.commandLog())) << "it ran a machine command";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    ::testing::Values(
        LineCase{"Help", {QStringLiteral("--help")}, 0, kUsage + QStringLiteral("\nThe KWX-02 management service."), {}},
        LineCase{"HelpListsTheSetupOptions", {QStringLiteral("--help")}, 0,
                 QStringLiteral("  --port N                 port of a new Apache (default 80)\n"), {}},
        LineCase{"HelpWithAFolder", {QStringLiteral("--home"), QStringLiteral("HOME"), QStringLiteral("--help")}, 0, kUsage, {}},
        LineCase{"Version", {QStringLiteral("--version")}, 0, QStringLiteral("kwx02 KWX-02 Q115V1\n"), {}},
        LineCase{"Misspelled", {QStringLiteral("--hepl")}, 2, {}, refused(QStringLiteral("unknown option --hepl"))},
        LineCase{"OneDash", {QStringLiteral("-home"), QStringLiteral("HOME")}, 2, {}, refused(QStringLiteral("unknown option -home"))},
        LineCase{"AnArgument", {QStringLiteral("start")}, 2, {},
                 refused(QStringLiteral("unexpected argument start (kwx02 takes options only)"))},
        LineCase{"HomeWithoutFolder", {QStringLiteral("--home")}, 2, {}, refused(QStringLiteral("--home needs a folder (--home DIR)"))},
        LineCase{"HomeWithAnEmptyFolder", {QStringLiteral("--home=")}, 2, {},
                 refused(QStringLiteral("--home needs a folder (--home DIR)"))},
        LineCase{"HomeFollowedByAnOption", {QStringLiteral("--home"), QStringLiteral("--create-database")}, 2, {},
                 refused(QStringLiteral("--home needs a folder (--home DIR)"))},
        LineCase{"HomeTwice", {QStringLiteral("--home"), QStringLiteral("HOME"), QStringLiteral("--home=/srv")}, 2, {},
                 refused(QStringLiteral("--home is given twice"))},
        LineCase{"HelpWithAMistake", {QStringLiteral("--help"), QStringLiteral("--hepl")}, 2, {},
                 refused(QStringLiteral("unknown option --hepl"))},
        LineCase{"TwoModes", {QStringLiteral("--create-database"), QStringLiteral("--setup")}, 2, {},
                 refused(QStringLiteral("--create-database and --setup cannot be given together"))},
        LineCase{"CreateDatabaseMisspelled", {QStringLiteral("--create-databse")}, 2, {},
                 refused(QStringLiteral("unknown option --create-databse"))},
        LineCase{"SetupOptionWithoutSetup", {QStringLiteral("--port"), QStringLiteral("8080")}, 2, {},
                 refused(QStringLiteral("--port is an option of --setup (the setup wizard without a window)"))},
        // The wizard's options: a misspelled or incomplete one installs nothing.
        LineCase{"SetupMisspelled",
                 {QStringLiteral("--setup"), QStringLiteral("--webfolder"), QStringLiteral("/srv/mine/"), QStringLiteral("--prot"),
                  QStringLiteral("8080")},
                 2, {}, refused(QStringLiteral("unknown option --webfolder"))},
        LineCase{"SetupPortWithoutValue", {QStringLiteral("--setup"), QStringLiteral("--port")}, 2, {},
                 refused(QStringLiteral("--port needs a number (--port N)"))},
        LineCase{"SetupFolderFollowedByAnOption",
                 {QStringLiteral("--setup"), QStringLiteral("--web-folder"), QStringLiteral("--port"), QStringLiteral("8080")}, 2, {},
                 refused(QStringLiteral("--web-folder needs a folder (--web-folder DIR)"))},
        LineCase{"SetupOptionTwice",
                 {QStringLiteral("--setup"), QStringLiteral("--port=8080"), QStringLiteral("--port"), QStringLiteral("80")}, 2, {},
                 refused(QStringLiteral("--port is given twice"))}),
    [](const ::testing::TestParamInfo<LineCase> &info) { return std::string(info.param.name); });

// The program in its build folder, run without --home or KWX_HOME: --help,
// --version and a mistake leave that folder (in the source checkout) as it
// was.
TEST(CommandLine, TheBuiltProgramWritesNothingBesideItself)
{
    CommandLineWorld world;
    ASSERT_TRUE(world.isValid());
    const QString folder = QFileInfo(kBinary).absolutePath();
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QStringList &arguments : {QStringList{QStringLiteral("--help")}, QStringList{QStringLiteral("--version")},
                                         QStringList{QStringLiteral("--hepl")}}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const CommandLineWorld::Outcome outcome = world.run(kBinary, arguments, false);
        EXPECT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.exitCode, arguments.first() == QLatin1String("--hepl") ? 2 : 0);
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), before);
    EXPECT_EQ(listing(world.work()), QStringList());
    EXPECT_FALSE(world.connectionCame());
}

// Where the program folder comes from: the service reads that folder's
// Installation.ini (it reaches the world's database and runs), says which
// folder it uses, and writes nothing into the current folder.
struct FolderCase {
    const char *name;
    bool programInTheFolder; // the program is a copy inside the program folder
    bool homeArgument;       // --home names the program folder
    const char *kwxHome;     // KWX_HOME: "HOME" the program folder, "OTHER" another one, "" none
};

void PrintTo(const FolderCase &folderCase, std::ostream *out)
{
    *out << folderCase.name;
}

class ProgramFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ProgramFolderTest, IsDecidedOnceAndNeverTheCurrentFolder)
{
    const FolderCase &c = GetParam();
    SystemWorld world;
    ASSERT_EQ(world.setupError(), QString());
    const QString otherHome = world.workFolder() + QStringLiteral("/other");
    QString program = kBinary;
    if (c.programInTheFolder) {
        // As an installation has it: the program in its folder.
        program = world.home() + QStringLiteral("/kwx02");
        ASSERT_TRUE(QFile::copy(kBinary, program));
        ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QString kwxHome = QString::fromLatin1(c.kwxHome);
    kwxHome.replace(QStringLiteral("HOME"), world.home()).replace(QStringLiteral("OTHER"), otherHome);
    world.setServiceProgram(program, c.homeArgument, kwxHome);

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    EXPECT_TRUE(world.serviceOutput().contains(QStringLiteral("kwx02: running, program folder %1; stop with Ctrl+C").arg(world.home())))
        << world.serviceOutput().toStdString();
    EXPECT_TRUE(QFile::exists(world.home() + QStringLiteral("/kwx02.lock")));
    world.signalService(SIGTERM);
    ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.serviceExitCode(), 0);
    EXPECT_EQ(listing(world.workFolder()), QStringList()) << "written into the current folder";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ProgramFolderTest,
    ::testing::Values(FolderCase{"TheProgramsOwnFolder", true, false, ""},
                      FolderCase{"KwxHome", false, false, "HOME"},
                      FolderCase{"HomeBeforeKwxHome", false, true, "OTHER"}),
    [](const ::testing::TestParamInfo<FolderCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kwx::test
