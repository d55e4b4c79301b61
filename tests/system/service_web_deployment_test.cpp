// The web interface as the kwx02 binary deploys it at each start: a program
// folder without the web interface's source leaves the served pages alone
// with one line, and a copy that fails half-way leaves the old folder
// whole, with nothing left beside it.
#include "system/SystemWorld.h"

#include "support/QtPrinters.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

namespace kwx::test {
namespace {

using ::testing::ElementsAre;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every entry below `folder`, hidden ones too, relative to it.
QStringList entriesBelow(const QString &folder)
{
    QStringList names;
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        names << QDir(folder).relativeFilePath(entries.next());
    names.sort();
    return names;
}

// Starts the service on `world` and stops it again in order.
void runOnce(SystemWorld &world)
{
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    world.signalService(SIGTERM);
    ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.serviceExitCode(), 0);
}

TEST(ServiceWebDeploymentTest, WithoutTheSourceFolderTheServedPagesStayAndOneLineNamesTheFolder)
{
    SystemWorld world;
    ASSERT_EQ(world.setupError(), QString());
    ASSERT_TRUE(QDir(world.home() + QStringLiteral("/KWX-02")).removeRecursively());
    // Pages an operator put into the web folder by hand.
    ASSERT_TRUE(writeFile(world.webRoot() + QStringLiteral("KWX-02/index.php"), "by hand"));
    ASSERT_TRUE(writeFile(world.webRoot() + QStringLiteral("KWX-02/js/app.js"), "script"));

    runOnce(world);

    EXPECT_THAT(entriesBelow(world.webRoot()),
                ElementsAre(QStringLiteral("KWX-02"), QStringLiteral("KWX-02/index.php"), QStringLiteral("KWX-02/js"),
                            QStringLiteral("KWX-02/js/app.js")));
    EXPECT_EQ(readFile(world.webRoot() + QStringLiteral("KWX-02/index.php")), "by hand");
    const QStringList lines = world.errorLogLines();
    ASSERT_EQ(lines.size(), 1) << world.errorLogText().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("toDeployWebInterface, 75, the web interface source folder ") + world.home()
                            + QStringLiteral("/KWX-02 is missing; the deployed web interface ") + world.webRoot()
                            + QStringLiteral("KWX-02 is left as it is"));
}

// The limit on file sizes stands in for a disk that fills up during the
// copy.
TEST(ServiceWebDeploymentTest, ACopyThatFailsHalfWayLeavesTheServedFolderAsItWas)
{
    SystemWorld::Options options;
    options.fileSizeLimitBytes = 512 * 1024;
    SystemWorld world(options);
    ASSERT_EQ(world.setupError(), QString());
    ASSERT_TRUE(writeFile(world.home() + QStringLiteral("/KWX-02/img/large.png"), QByteArray(1024 * 1024, 'p')));
    ASSERT_TRUE(writeFile(world.webRoot() + QStringLiteral("KWX-02/index.php"), "served before"));

    runOnce(world);

    EXPECT_THAT(entriesBelow(world.webRoot()), ElementsAre(QStringLiteral("KWX-02"), QStringLiteral("KWX-02/index.php")));
    EXPECT_EQ(readFile(world.webRoot() + QStringLiteral("KWX-02/index.php")), "served before");
    const QStringList lines = world.errorLogLines();
    ASSERT_EQ(lines.size(), 1) << world.errorLogText().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("toDeployWebInterface, 75, the web interface could not be copied (") + world.home()
                            + QStringLiteral("/KWX-02/img/large.png cannot be read or written); the deployed web interface ")
                            + world.webRoot() + QStringLiteral("KWX-02 is left as it was"));
}

} // namespace
} // namespace kwx::test
