// scripts/install-deps.sh, scripts/build.sh and scripts/test.sh with
// stand-ins for the packages' query, apt-get, cmake and ctest: a user who cannot install is told what
// is missing and who can install it; root is told what is installed; the
// build's and the tests' parallelism follows KWX_BUILD_JOBS.
#include "RunScriptWorld.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace kwx::test {
namespace {

// This is mode 0755. The group and other bits matter because one test runs these commands as
// nobody, while the owner alone may rewrite them.
constexpr QFile::Permissions kRunnableByAll = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// A folder of commands for a PATH of its own: bash, id and grep of the
// machine, a packages' query for which `missing` are not installed, and an
// apt-get that records its calls in `log` and succeeds.
bool writeTools(const QString &folder, const QString &missing, const QString &log)
{
    // The mode is set separately because mkpath creates folders under the process's umask, and a
    // strict one would keep nobody out of the PATH folder.
    if (!QDir().mkpath(folder) || !changeMode(folder, 0755))
        return false;
    // The caller's PATH holds this folder and nothing else, so a script started with it finds
    // these three commands, the two written below and no others. QFile::link fails on a name that
    // already exists, so the folder has to be a new one.
    for (const char *tool : {"bash", "id", "grep"}) {
        const QString found = QStandardPaths::findExecutable(QLatin1String(tool));
        if (found.isEmpty() || !QFile::link(found, folder + QLatin1Char('/') + QLatin1String(tool)))
            return false;
    }
    // "${!#}" expands to the last argument, taken here as the package asked for; it is a bash
    // form, hence the bash first line. `missing` goes unquoted into the for list, so "xvfb weston"
    // becomes two words: a query ending in weston fails with status 1, and one ending in any other
    // name prints the installed status.
    return writeFile(folder + QStringLiteral("/dpkg-query"),
                     "#!/bin/bash\n"
                     "for package in " + missing.toUtf8() + "; do\n"
                     "  if [ \"${!#}\" = \"$package\" ]; then echo \"dpkg-query: no packages found matching $package\" >&2; exit 1; fi\n"
                     "done\n"
                     "printf 'install ok installed'\n",
                     kRunnableByAll)
           && writeFile(folder + QStringLiteral("/apt-get"), "#!/bin/bash\necho \"apt-get $*\" >> '" + QFile::encodeName(log) + "'\n",
                        kRunnableByAll);
}

// The same script runs first as a user who cannot install and then, if the test itself has root,
// as root. Both runs share one apt-get log, so their order matters.
TEST(InstallDeps, SaysWhatIsMissingAndWhoInstallsIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // QTemporaryDir makes its folder for the owner alone (0700); without this, nobody could reach
    // the tools or the script below it.
    ASSERT_TRUE(changeMode(folder.path(), 0755));
    const QString tools = folder.filePath(QStringLiteral("tools"));
    const QString log = folder.filePath(QStringLiteral("apt-get.log"));
    ASSERT_TRUE(writeTools(tools, QStringLiteral("xvfb weston"), log));
    // A copy that any user can read.
    const QString script = folder.filePath(QStringLiteral("install-deps.sh"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KWX_SOURCE_DIR "/scripts/install-deps.sh"), script));
    ASSERT_TRUE(QFile::setPermissions(script, kRunnableByAll));
    // env -i drops the whole inherited environment, so PATH is the only variable handed over and
    // no sudo from the machine can be found. Bash is named by its full path and gets the script as
    // an argument.
    const QStringList arguments{QStringLiteral("-i"), QStringLiteral("PATH=") + tools, tools + QStringLiteral("/bash"), script};

    // A user without root and without sudo (not on this PATH).
    const Finished user = runProgram(QStringLiteral("/usr/bin/env"), arguments, runsAsRoot() ? QStringLiteral("nobody") : QString());
    EXPECT_EQ(user.exitCode, 1) << user.output.toStdString();
    // The expected text fixes the count, the names and their order, and the same names must return
    // in the command that root is told to run.
    EXPECT_TRUE(user.output.contains(QStringLiteral("install-deps.sh: 2 Debian packages are missing: xvfb weston\n"
                                                    "Installing them needs root, and sudo is not installed here. As root run\n"
                                                    "  apt-get update && apt-get install -y --no-install-recommends xvfb weston\n")))
        << user.output.toStdString();
    EXPECT_EQ(readFile(log), QString());

    if (runsAsRoot()) {
        const Finished root = runProgram(QStringLiteral("/usr/bin/env"), arguments);
        EXPECT_EQ(root.exitCode, 0) << root.output.toStdString();
        EXPECT_TRUE(root.output.contains(QStringLiteral("install-deps.sh: installing 2 Debian packages (a minute or two on a fast "
                                                        "mirror, longer the first time): xvfb weston")))
            << root.output.toStdString();
        // Equality over the whole log allows just these two calls, update before install. It can
        // be that strict because the log was still empty after the user's run.
        EXPECT_EQ(readFile(log), QStringLiteral("apt-get update -qq\napt-get install -y -qq --no-install-recommends xvfb weston\n"));
    }
}

TEST(BuildScript, KwxBuildJobsSetsHowManyCompilersRun)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString log = folder.filePath(QStringLiteral("cmake.log"));
    ASSERT_TRUE(writeFile(folder.filePath(QStringLiteral("bin/cmake")), "#!/bin/sh\necho \"cmake $*\" >> '" + QFile::encodeName(log) + "'\n",
                          kRunnableByAll));
    const QString build = folder.filePath(QStringLiteral("build"));
    const QString cores = runProgram(QStringLiteral("nproc"), {}).output.trimmed();
    // With jobs "2" the log must end in "-j2"; with the variable unset on a machine where nproc
    // prints 8, in "-j8". Zero is a whole number but is refused like a word. The two-argument
    // arg() fills both places in one pass, so a percent sign in the build path cannot be taken for
    // a placeholder.
    const struct {
        const char *jobs;  // nullptr: not set
        QString expected;  // the build command, or the refusal
        int exitCode;
    } cases[] = {
        {"2", QStringLiteral("cmake --build %1 -j2 --target kwx02\n").arg(build), 0},
        {nullptr, QStringLiteral("cmake --build %1 -j%2 --target kwx02\n").arg(build, cores), 0},
        {"0", QStringLiteral("build.sh: KWX_BUILD_JOBS=0 is not a number of jobs; give a whole number from 1 up"), 1},
        {"half", QStringLiteral("build.sh: KWX_BUILD_JOBS=half is not a number of jobs; give a whole number from 1 up"), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.jobs ? c.jobs : "unset");
        QFile::remove(log);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), folder.filePath(QStringLiteral("bin")) + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("KWX_BUILD_DIR"), build);
        // A value inherited from whoever runs the tests would otherwise turn the "unset" case into
        // a set one.
        environment.remove(QStringLiteral("KWX_BUILD_JOBS"));
        if (c.jobs)
            environment.insert(QStringLiteral("KWX_BUILD_JOBS"), QLatin1String(c.jobs));
        const Finished run = runProgram(QStringLiteral("bash"), {QStringLiteral(KWX_SOURCE_DIR "/scripts/build.sh"), QStringLiteral("kwx02")},
                                        QString(), environment);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output.toStdString();
        if (c.exitCode == 0) {
            // Only the end is compared, so other cmake calls may come before the build command.
            EXPECT_TRUE(readFile(log).endsWith(c.expected)) << readFile(log).toStdString();
        } else {
            EXPECT_TRUE(run.output.contains(c.expected)) << run.output.toStdString();
            EXPECT_EQ(readFile(log), QString()) << "cmake did not run";
        }
    }
}

// scripts/test.sh runs as many tests at once as KWX_BUILD_JOBS says, as
// many as there are cores without it; a value that is no number of jobs
// stops it before the build.
TEST(TestScript, KwxBuildJobsSetsHowManyTestsRun)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString log = folder.filePath(QStringLiteral("commands.log"));
    const QString bin = folder.filePath(QStringLiteral("bin"));
    for (const char *tool : {"cmake", "ctest"}) {
        // One script text serves both tools: basename "$0" gives the name it was called by, so the
        // shared log shows which tool ran and in what order.
        ASSERT_TRUE(writeFile(bin + QLatin1Char('/') + QLatin1String(tool),
                              "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + QFile::encodeName(log) + "'\n", kRunnableByAll));
    }
    // Each query is answered as installed, whatever the package, so the outcome does not depend on
    // what this machine has.
    ASSERT_TRUE(writeFile(bin + QStringLiteral("/dpkg-query"), "#!/bin/sh\nprintf 'install ok installed'\n", kRunnableByAll));
    const QString build = folder.filePath(QStringLiteral("build"));
    ASSERT_TRUE(QDir().mkpath(build));
    const QString cores = runProgram(QStringLiteral("nproc"), {}).output.trimmed();
    // The test's own arguments, "-R Setup", must come through to ctest after the -j option. The
    // refusal is expected under the name build.sh although test.sh is the script started.
    const struct {
        const char *jobs;  // nullptr: not set
        QString expected;  // the test command, or the refusal
        int exitCode;
    } cases[] = {
        {"3", QStringLiteral("ctest --output-on-failure -j3 -R Setup\n"), 0},
        {nullptr, QStringLiteral("ctest --output-on-failure -j%1 -R Setup\n").arg(cores), 0},
        {"many", QStringLiteral("build.sh: KWX_BUILD_JOBS=many is not a number of jobs; give a whole number from 1 up"), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.jobs ? c.jobs : "unset");
        QFile::remove(log);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("KWX_BUILD_DIR"), build);
        environment.remove(QStringLiteral("KWX_BUILD_JOBS"));
        if (c.jobs)
            environment.insert(QStringLiteral("KWX_BUILD_JOBS"), QLatin1String(c.jobs));
        const Finished run = runProgram(QStringLiteral("bash"), {QStringLiteral(KWX_SOURCE_DIR "/scripts/test.sh"), QStringLiteral("-R"),
                                                                 QStringLiteral("Setup")},
                                        QString(), environment);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output.toStdString();
        if (c.exitCode == 0) {
            // As the log's last line, the ctest call must come after whatever cmake calls were
            // made.
            EXPECT_TRUE(readFile(log).endsWith(c.expected)) << readFile(log).toStdString();
        } else {
            EXPECT_TRUE(run.output.contains(c.expected)) << run.output.toStdString();
            // Both tools write to this log, so its being empty shows that the bad value stopped
            // the script before building as well as before testing.
            EXPECT_EQ(readFile(log), QString()) << "neither cmake nor ctest ran";
        }
    }
}

} // namespace
} // namespace kwx::test
