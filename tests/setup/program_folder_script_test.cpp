// scripts/program-folder.sh, which scripts/run.sh and the README's set-up
// run before the setup wizard: the program folder gets this tree's
// installation kit when it has none or an outdated one, and keeps a current
// one as it is.
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace kwx::setup {
namespace {

const QString kKit = QStringLiteral(KWX_SOURCE_DIR "/ServerParts");

int runScript(const QString &folder)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("bash"), {QStringLiteral(KWX_SOURCE_DIR "/scripts/program-folder.sh"), folder});
    if (!process.waitForFinished(30000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Every file below `folder` with its content, by relative path.
QMap<QString, QByteArray> contents(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        files.insert(QDir(folder).relativeFilePath(path), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
    }
    return files;
}

void write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

TEST(ProgramFolderScript, GivesTheFolderTheCurrentKit)
{
    const QMap<QString, QByteArray> kit = contents(kKit);
    ASSERT_TRUE(kit.contains(QStringLiteral("apache/kwx02.conf")));
    QTemporaryDir parent;
    const QString home = parent.path() + QStringLiteral("/kwx 02 home");

    struct Case {
        const char *name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"folder not there yet", [] {}},
        {"kit missing", [&] { QDir(home + QStringLiteral("/ServerParts")).removeRecursively(); }},
        {"a file changed", [&] { write(home + QStringLiteral("/ServerParts/apache/kwx02.conf"), "old site\n"); }},
        {"a file missing", [&] { QFile::remove(home + QStringLiteral("/ServerParts/apache/kwx02.conf")); }},
        {"a file too many", [&] { write(home + QStringLiteral("/ServerParts/apache/stale.conf"), "stale\n"); }},
        {"a folder in a file's place",
         [&] {
             QFile::remove(home + QStringLiteral("/ServerParts/apache/kwx02.conf"));
             QDir().mkpath(home + QStringLiteral("/ServerParts/apache/kwx02.conf"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        ASSERT_EQ(runScript(home), 0);
        EXPECT_EQ(contents(home + QStringLiteral("/ServerParts")), kit);
        EXPECT_FALSE(QFile::exists(home + QStringLiteral("/ServerParts.new")));
    }

    // A current kit and the rest of the folder stay as they are.
    write(home + QStringLiteral("/Config.ini"), "[KWX]\r\nSetup=0\r\n");
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1000000000);
    {
        QFile site(home + QStringLiteral("/ServerParts/apache/kwx02.conf"));
        ASSERT_TRUE(site.open(QIODevice::ReadWrite));
        ASSERT_TRUE(site.setFileTime(old, QFileDevice::FileModificationTime));
    }
    ASSERT_EQ(runScript(home), 0);
    EXPECT_EQ(QFileInfo(home + QStringLiteral("/ServerParts/apache/kwx02.conf")).lastModified(), old) << "not copied again";
    EXPECT_EQ(contents(home).value(QStringLiteral("Config.ini")), QByteArray("[KWX]\r\nSetup=0\r\n"));
}

} // namespace
} // namespace kwx::setup
