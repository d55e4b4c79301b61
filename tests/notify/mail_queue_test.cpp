// The mail queue against a real PostgreSQL database and a temporary cache
// folder: file bytes, key forms, serving order, refusals and clean-up.
#include "common/DateTimeText.h"
#include "common/Records.h"
#include "MailCacheFixture.h"
#include "notify/MailQueue.h"
#include "notify/U_Mail.h"
#include "platform/Random.h"
#include "support/FakeClock.h"
#include "support/PgFixture.h"
#include "support/ErrorLogLines.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::PgFixture;

const QChar kRS(30);
const QChar kUS(31);

QString record(const QString &dateTime, const QString &to, const QString &title)
{
    return QStringList{dateTime, to, QString(), QString(), title, title, QString()}.join(kRS);
}

class MailQueueTest : public test::MailCacheFixture {
protected:
    void SetUp() override
    {
        MailCacheFixture::SetUp();
        ASSERT_TRUE(test::errorLogLines().isEmpty()) << test::errorLogLines().join('\n').toStdString();
    }

    QList<QStringList> queueRows()
    {
        return pg_.rows(QStringLiteral(R"(SELECT "Idx", "FileName", "LastDateModified" FROM "tb_SMTPList" ORDER BY "Idx")"));
    }

    QStringList cacheEntries() const { return QDir(cache_).entryList(QDir::Files | QDir::Hidden | QDir::System); }

};

TEST_F(MailQueueTest, QueuedMailIsACompleteFileAndARowNamingIt)
{
    const QString title = QStringLiteral("Temp. alarm  - Master IP group 03 - Fan unit level 05 - Temp. sensor 01");
    const QString path = mail_.toOutputMailFile(
        record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd") + kUS + QStringLiteral("e@f.gh"), title));

    const QRegularExpression fileForm(QStringLiteral("^20260309102029[0-9]{3,9}\\.ini$"));
    EXPECT_TRUE(fileForm.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();
    EXPECT_EQ(QFileInfo(path).canonicalPath(), QFileInfo(cache_).canonicalFilePath());
    EXPECT_EQ(cacheEntries(), QStringList{QFileInfo(path).fileName()}) << "no temporary file is left";

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("[Mail]\r\nDATETIME=2026/03/09 10:20:29\r\nTO=a@b.cd\x1f" "e@f.gh\r\nCC=\r\nBCC=\r\n"
                                         "TITLE=") + title.toLatin1() + "\r\nBODY=" + title.toLatin1() + "\r\nATT=\r\n");

    const auto rows = queueRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^20260309102030[0-9]{3,9}$")).match(rows[0][0]).hasMatch()) << rows[0][0].toStdString();
    EXPECT_EQ(rows[0][1], path);
    EXPECT_EQ(rows[0][2], QStringLiteral("2026/03/09 10:20:30"));

    QString key;
    EXPECT_EQ(mail_.toGetFileName(key), path);
    EXPECT_EQ(key, rows[0][0]);
}

TEST_F(MailQueueTest, EmptyOrMalformedRecordsQueueNothing)
{
    EXPECT_EQ(mail_.toOutputMailFile(QString()), QString());
    EXPECT_THROW(mail_.toOutputMailFile(QStringLiteral("2026/03/09 10:20:29") + kRS + QStringLiteral("a@b.cd")), KwxError);
    EXPECT_THROW(mail_.toOutputMailFile(record(QStringLiteral("yesterday"), QStringLiteral("a@b.cd"), QStringLiteral("t"))),
                 KwxError);
    // A value that would add lines to the file is a write failure.
    EXPECT_THROW(mail_.toOutputMailFile(record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd"),
                                               QStringLiteral("t\r\nTO=evil@x.yz"))),
                 KwxError);
    EXPECT_TRUE(queueRows().isEmpty());
    EXPECT_TRUE(cacheEntries().isEmpty());

    QString key = QStringLiteral("untouched");
    EXPECT_EQ(mail_.toGetFileName(key), QString());
    EXPECT_EQ(key, QStringLiteral("untouched"));
}

TEST_F(MailQueueTest, OldestQueuedIsServedFirstWhateverItsDateField)
{
    const QString first = mail_.toOutputMailFile(record(QStringLiteral("2026/03/09 12:00:00"), QStringLiteral("a@b.cd"), QStringLiteral("first")));
    clock_.advanceMs(1000);
    const QString second = mail_.toOutputMailFile(record(QStringLiteral("2026/03/09 08:00:00"), QStringLiteral("a@b.cd"), QStringLiteral("second")));
    QString key;
    EXPECT_EQ(mail_.toGetFileName(key), first);
    // The optional file name picks that mail only.
    QString secondKey;
    EXPECT_EQ(mail_.toGetFileName(secondKey, second), second);
    EXPECT_NE(secondKey, key);
    QString none;
    EXPECT_EQ(mail_.toGetFileName(none, cache_ + QStringLiteral("20990101000000123.ini")), QString());
}

TEST_F(MailQueueTest, SameSecondSameDrawGetsNewNamesAndKeys)
{
    const QString text = record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd"), QStringLiteral("t"));
    platform::seedRandom(7);
    const QString one = mail_.toOutputMailFile(text);
    platform::seedRandom(7);
    const QString two = mail_.toOutputMailFile(text);
    EXPECT_NE(one, two);
    EXPECT_EQ(cacheEntries().size(), 2);
    const auto rows = queueRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_NE(rows[0][0], rows[1][0]);

    // A drawn key already in the table is drawn again.
    MailQueue queue(pg_.server());
    queue.open(PgFixture::kRole, pg_.rolePassword(), PgFixture::kDatabase);
    const QDateTime moment(QDate(2026, 3, 9), QTime(11, 0, 0));
    platform::seedRandom(11);
    const QString keyOne = queue.insert(moment, QStringLiteral("x"));
    platform::seedRandom(11);
    const QString keyTwo = queue.insert(moment, QStringLiteral("y"));
    EXPECT_NE(keyOne, keyTwo);
    EXPECT_TRUE(keyOne.startsWith(QStringLiteral("20260309110000")));
}

TEST_F(MailQueueTest, StoredBackslashesComeBackAsBackslashes)
{
    pg_.exec(QStringLiteral(R"(INSERT INTO "tb_SMTPList" VALUES ('k1', 'C:#SLKWX#SLEmailServ#SLCache#SL1.ini', '2026/03/09 09:00:00'))"));
    QString key;
    EXPECT_EQ(mail_.toGetFileName(key), QStringLiteral("C:\\KWX\\EmailServ\\Cache\\1.ini"));
    EXPECT_EQ(key, QStringLiteral("k1"));
    QString filtered;
    EXPECT_EQ(mail_.toGetFileName(filtered, QStringLiteral("C:\\KWX\\EmailServ\\Cache\\1.ini")),
              QStringLiteral("C:\\KWX\\EmailServ\\Cache\\1.ini"));
}

TEST_F(MailQueueTest, FilesGoOnlyIntoTheCacheFolder)
{
    const QString text = record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd"), QStringLiteral("t"));
    EXPECT_THROW(mail_.toOutputMailFile(text, home_.path()), KwxError);
    EXPECT_THROW(mail_.toOutputMailFile(text, cache_ + QStringLiteral("../")), KwxError);
    EXPECT_TRUE(queueRows().isEmpty());
    // The cache folder itself, with or without its final slash, is accepted.
    EXPECT_FALSE(mail_.toOutputMailFile(text, cache_).isEmpty());
    EXPECT_FALSE(mail_.toOutputMailFile(text, cache_.chopped(1)).isEmpty());
    EXPECT_EQ(queueRows().size(), 2);
}

TEST_F(MailQueueTest, UnwritableCacheQueuesNoRow)
{
    mail_.setSMTPCache(home_.file(QStringLiteral("missing/")));
    EXPECT_THROW(mail_.toOutputMailFile(record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd"), QStringLiteral("t"))),
                 KwxError);
    EXPECT_TRUE(queueRows().isEmpty());
}

TEST_F(MailQueueTest, FailedInsertRemovesTheFile)
{
    mail_.toCloseConn();
    EXPECT_THROW(mail_.toOutputMailFile(record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd"), QStringLiteral("t"))),
                 KwxError);
    EXPECT_TRUE(cacheEntries().isEmpty());
    QString key;
    EXPECT_THROW(mail_.toGetFileName(key), KwxError);
}

TEST_F(MailQueueTest, ConnectionIsOpenedAgainAfterAServerRestart)
{
    const QString path = mail_.toOutputMailFile(record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd"), QStringLiteral("t")));
    pg_.restartServer();
    QString key;
    QString found;
    for (int attempt = 0; attempt < 2 && found.isEmpty(); ++attempt) {
        try {
            found = mail_.toGetFileName(key);
        } catch (const KwxError &) {
            // The first statement may meet the lost connection; the caller logs it.
        }
    }
    EXPECT_EQ(found, path);
    EXPECT_EQ(test::errorLogLines().filter(QStringLiteral("opened again")).size(), 1);
}

TEST_F(MailQueueTest, FailedOpenIsLoggedWithoutThePassword)
{
    g_DBConnFailed = false;
    U_Mail other(pg_.server());
    other.toOpenConn(PgFixture::kRole, QStringLiteral("Wrong-Pass;word"), PgFixture::kDatabase, QString());
    EXPECT_TRUE(g_DBConnFailed);
    g_DBConnFailed = false;
    const QStringList lines = test::errorLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toOpenConn, "))) << lines[0].toStdString();
    EXPECT_FALSE(lines[0].contains(QStringLiteral("Wrong-Pass")));
}

} // namespace
} // namespace kwx
