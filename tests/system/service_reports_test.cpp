// A monthly report asked for as the web interface asks for it, against the
// running kwx02 binary: a login row, then a tb_Request row with Status "1".
// The service reads the backup tree below its backup path and answers the
// report's path in Output; the file is what the fixture tree gives.
#include "system/SystemWorld.h"
#include "system/WebRequests.h"

#include "support/QtPrinters.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kwx::test {
namespace {

const QString kData = QStringLiteral(KWX_SOURCE_DIR "/tests/requests/data/reports/");
const QByteArray kAdminPassword = "web-pass-1";

QString sub(const QString &code, const QStringList &parameters)
{
    return webSubRequest(code, parameters);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Copies the files of the tree `from` into `to`, keeping their folders.
void copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(source, target);
    }
}

class ServiceReportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(world.setupError(), QString());
        setAdministratorPassword(world, kAdminPassword);
        // The backup tree lies in the backup folder, the program folder.
        world.database().exec(QStringLiteral("UPDATE \"tb_BackupSetting\" SET \"Path\"=?"), {world.home() + QLatin1Char('/')});
        copyTree(kData + QStringLiteral("backup"), world.home());
    }

    void request(const QString &id, const QString &input)
    {
        insertWebRequest(world, id, input, QStringLiteral("admin"));
    }
    QString output(const QString &id)
    {
        return world.database().value(QStringLiteral("SELECT \"Output\" FROM \"tb_Request\" WHERE \"RequestID\"=?"), {id});
    }
    bool loginAdmin(const QString &passport)
    {
        return loginAdministrator(world, QStringLiteral("L-") + passport, passport,
                                  SystemWorld::passwordDigest(kAdminPassword).toLower());
    }

    SystemWorld world;
};

TEST_F(ServiceReportsTest, AReportRequestIsAnsweredWithThePathOfTheReportBuiltFromTheBackupTree)
{
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(loginAdmin(QStringLiteral("ticket-A")));

    const QString name = QStringLiteral("FanLog_MasterIPGroup01_FanUnitLevel05_Fan07_2015_01.csv");
    const QDate before = QDate::currentDate();
    request(QStringLiteral("P1"), sub(QStringLiteral("REP02"), {"01", "05", "07", "2015", "01"}) +
                                      sub(QStringLiteral("REP03"), {"01", "-", "-", "2015", "../../"}));
    ASSERT_TRUE(world.waitFor([&] { return output(QStringLiteral("P1")) != QLatin1String("-"); }, 20000))
        << world.errorLogText().toStdString();
    const QDate after = QDate::currentDate();

    // The made-on date is the service's today, whichever side of a midnight
    // the request fell on.
    const QString answer = output(QStringLiteral("P1"));
    const QStringList possible = {QStringLiteral("Temp/") + before.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('/') + name,
                                  QStringLiteral("Temp/") + after.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('/') + name};
    EXPECT_THAT(possible, ::testing::Contains(answer));
    EXPECT_EQ(QString::fromLatin1(readFile(world.webRoot() + QStringLiteral("KWX-02/") + answer)),
              QString::fromLatin1(readFile(kData + QStringLiteral("expected/") + name)));

    // The hostile second sub-request of the same request: one error-log line
    // once the request is done (its marker gone), no file of its own.
    ASSERT_TRUE(world.waitFor([&] { return world.errorLogText().contains(QStringLiteral("request P1 REP03")); }));
    EXPECT_EQ(world.errorLogText().count(QLatin1Char('\n')), 1) << world.errorLogText().toStdString();
    EXPECT_EQ(QDir(world.webRoot() + QStringLiteral("KWX-02/") + answer.section(QLatin1Char('/'), 0, 1))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{name});
}

} // namespace
} // namespace kwx::test
