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
#include "support/QtPrinters.h"
#include "support/TempProgramFolder.h"

#include "notify/MailFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::PgFixture;

// Joins the seven fields of a record.
const QChar kRS(30);
// Joins several addresses within the TO field of a record.
const QChar kUS(31);

// Builds the record text that toOutputMailFile takes: date and time, TO, CC, BCC, title, body and
// attachment, in that order. The title is used for the body as well, and CC, BCC and attachment
// stay empty.
QString record(const QString &dateTime, const QString &to, const QString &title)
{
    return QStringList{dateTime, to, QString(), QString(), title, title, QString()}.join(kRS);
}

class MailQueueTest : public test::MailCacheFixture {
protected:
    // Tests below count lines in the error log, so the log has to be empty before they start. A
    // failed assertion here keeps the test body from running.
    void SetUp() override
    {
        MailCacheFixture::SetUp();
        ASSERT_TRUE(test::errorLogLines().isEmpty()) << test::errorLogLines().join('\n').toStdString();
    }

    // Reads the table in key order. In each row, element 0 is the key, 1 the file name and 2 the
    // date. Keys made by the queue start with 14 digits of date and time, so keys from different
    // seconds come out in time order.
    QList<QStringList> queueRows()
    {
        return pg_.rows(QStringLiteral(R"(SELECT "Idx", "FileName", "LastDateModified" FROM "tb_SMTPList" ORDER BY "Idx")"));
    }

    // Hidden and system entries are included so that a forgotten temporary file cannot go
    // unnoticed.
    QStringList cacheEntries() const { return QDir(cache_).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    // The assertion only leaves this helper; the calling test goes on after a failed open. The
    // bytes are flushed when the file object is destroyed at the end.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
    }

    // The marker text keeps a missing or unreadable file from passing as an empty one.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

};

TEST_F(MailQueueTest, QueuedMailIsACompleteFileAndARowNamingIt)
{
    const QString title = QStringLiteral("Temp. alarm  - Master IP group 03 - Fan unit level 05 - Temp. sensor 01");
    const QString path = mail_.toOutputMailFile(
        record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd") + kUS + QStringLiteral("e@f.gh"), title));

    // The name is the record's date and time as 14 digits, here 20260309102029, followed by three
    // to nine more digits.
    const QRegularExpression fileForm(QStringLiteral("^20260309102029[0-9]{3,9}\\.ini$"));
    EXPECT_TRUE(fileForm.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();
    // Canonical paths are compared so that a temporary folder reached through a link still counts
    // as the same folder.
    EXPECT_EQ(QFileInfo(path).canonicalPath(), QFileInfo(cache_).canonicalFilePath());
    EXPECT_EQ(cacheEntries(), QStringList{QFileInfo(path).fileName()}) << "no temporary file is left";

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The literal is split after \x1f because the following "e" is a hex digit and would otherwise
    // become part of the escape.
    EXPECT_EQ(file.readAll(), QByteArray("[Mail]\r\nDATETIME=2026/03/09 10:20:29\r\nTO=a@b.cd\x1f" "e@f.gh\r\nCC=\r\nBCC=\r\n"
                                         "TITLE=") + title.toLatin1() + "\r\nBODY=" + title.toLatin1() + "\r\nATT=\r\n");

    const auto rows = queueRows();
    ASSERT_EQ(rows.size(), 1);
    // The key says 10:20:30 while the record says 10:20:29: key and row date come from the time of
    // queueing, the file name from the record.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^20260309102030[0-9]{3,9}$")).match(rows[0][0]).hasMatch()) << rows[0][0].toStdString();
    EXPECT_EQ(rows[0][1], path);
    EXPECT_EQ(rows[0][2], QStringLiteral("2026/03/09 10:20:30"));

    QString key;
    EXPECT_EQ(mail_.toGetFileName(key), path);
    EXPECT_EQ(key, rows[0][0]);
}

TEST_F(MailQueueTest, EmptyOrMalformedRecordsQueueNothing)
{
    // An empty record is a quiet no-op with an empty result, while a malformed one throws.
    EXPECT_EQ(mail_.toOutputMailFile(QString()), QString());
    // Only two of the seven fields are present.
    EXPECT_THROW(mail_.toOutputMailFile(QStringLiteral("2026/03/09 10:20:29") + kRS + QStringLiteral("a@b.cd")), KwxError);
    EXPECT_THROW(mail_.toOutputMailFile(record(QStringLiteral("yesterday"), QStringLiteral("a@b.cd"), QStringLiteral("t"))),
                 KwxError);
    // A value that would add lines to the file is a write failure.
    EXPECT_THROW(mail_.toOutputMailFile(record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd"),
                                               QStringLiteral("t\r\nTO=evil@x.yz"))),
                 KwxError);
    // None of the four calls may leave a trace, neither a row nor a file.
    EXPECT_TRUE(queueRows().isEmpty());
    EXPECT_TRUE(cacheEntries().isEmpty());

    // The preset value shows that the key argument is not written to when the queue is empty.
    QString key = QStringLiteral("untouched");
    EXPECT_EQ(mail_.toGetFileName(key), QString());
    EXPECT_EQ(key, QStringLiteral("untouched"));
}

TEST_F(MailQueueTest, OldestQueuedIsServedFirstWhateverItsDateField)
{
    // The date fields run against the queueing order: the first mail says 12:00 and the second
    // 08:00. Serving by date field would return the second.
    const QString first = mail_.toOutputMailFile(record(QStringLiteral("2026/03/09 12:00:00"), QStringLiteral("a@b.cd"), QStringLiteral("first")));
    // A full second gives the two keys different leading digits, so the drawn digits at the end do
    // not decide the order.
    clock_.advanceMs(1000);
    const QString second = mail_.toOutputMailFile(record(QStringLiteral("2026/03/09 08:00:00"), QStringLiteral("a@b.cd"), QStringLiteral("second")));
    QString key;
    EXPECT_EQ(mail_.toGetFileName(key), first);
    // The optional file name picks that mail only.
    QString secondKey;
    EXPECT_EQ(mail_.toGetFileName(secondKey, second), second);
    EXPECT_NE(secondKey, key);
    QString none;
    // Two mails are waiting, but the filter matches neither, so nothing is served in their place.
    EXPECT_EQ(mail_.toGetFileName(none, cache_ + QStringLiteral("20990101000000123.ini")), QString());
}

TEST_F(MailQueueTest, SameSecondSameDrawGetsNewNamesAndKeys)
{
    const QString text = record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd"), QStringLiteral("t"));
    // Seeding with the same number before both calls makes them draw the same digits. The record
    // date and the clock are equal too, so only a new draw can keep the second name and key apart.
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
    // The moment 11:00:00 on 2026/03/09 gives the leading digits 20260309110000.
    EXPECT_TRUE(keyOne.startsWith(QStringLiteral("20260309110000")));
}

// Whatever entry already has the drawn name, the mail goes to a new name and
// the entry (and what a link points to) stays exactly as it was.
TEST_F(MailQueueTest, EntryWithTheDrawnNameIsNeitherFollowedNorReplaced)
{
    const QString text = record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd"), QStringLiteral("t"));
    // Must be the same moment as in the record text, or the planted name would differ from the one
    // the mail draws first.
    const QDateTime moment(QDate(2026, 3, 9), QTime(10, 20, 29));
    const QString outsideFile = home_.file(QStringLiteral("outside.txt"));
    const QString outsideFolder = home_.file(QStringLiteral("outside-folder"));
    // This target must not exist. Opening the dangling link for writing would create it, which is
    // how a followed link is noticed.
    const QString nowhere = home_.file(QStringLiteral("written-through-a-link.txt"));
    enum class Kind { DanglingLink, LinkToFile, LinkToFolder, Fifo, File };
    struct Case {
        const char *name;
        Kind kind;
    } const cases[] = {
        {"dangling link", Kind::DanglingLink}, {"link to a file outside", Kind::LinkToFile},
        {"link to a folder", Kind::LinkToFolder}, {"fifo", Kind::Fifo}, {"existing file", Kind::File},
    };
    // Counted up for each case, so every case plants a name from its own draw.
    std::uint64_t seed = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pg_.exec(QStringLiteral(R"(DELETE FROM "tb_SMTPList")"));
        // The folder is removed as a whole because the previous case may have left a link or a
        // fifo in it. The link itself is removed, not what it points to.
        QDir(cache_).removeRecursively();
        QDir().mkpath(cache_);
        QDir().mkpath(outsideFolder);
        QFile::remove(nowhere);
        writeFile(outsideFile, "keep");

        // The name is drawn here in advance. Seeding again with the same number before
        // toOutputMailFile makes the mail draw this very name first and run into the planted
        // entry.
        ++seed;
        platform::seedRandom(seed);
        const QString planted = QDir(cache_).filePath(newMailFileName(moment));
        switch (c.kind) {
        case Kind::DanglingLink:
            ASSERT_TRUE(QFile::link(nowhere, planted));
            break;
        case Kind::LinkToFile:
            ASSERT_TRUE(QFile::link(outsideFile, planted));
            break;
        case Kind::LinkToFolder:
            ASSERT_TRUE(QFile::link(outsideFolder, planted));
            break;
        case Kind::Fifo:
            // Opening a fifo for writing normally blocks until a reader comes, so code that opened
            // the entry would hang here instead of failing.
            ASSERT_EQ(::mkfifo(QFile::encodeName(planted).constData(), 0644), 0);
            break;
        case Kind::File:
            writeFile(planted, "keep");
            break;
        }

        // Puts the generator back to where it was before the planted name was drawn.
        platform::seedRandom(seed);
        QString path;
        ASSERT_NO_THROW(path = mail_.toOutputMailFile(text));
        EXPECT_NE(path, planted);
        const QFileInfo written(path);
        // isFile() follows links, so a link to a regular file has to be ruled out separately.
        EXPECT_TRUE(written.isFile() && !written.isSymLink());
        EXPECT_TRUE(readFile(path).startsWith("[Mail]\r\nDATETIME=2026/03/09 10:20:29\r\nTO=a@b.cd\r\n"));
        const auto rows = queueRows();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0][1], path);

        // exists() follows links too, so the target itself is checked and not the link.
        EXPECT_FALSE(QFileInfo::exists(nowhere)) << "nothing is written through a link";
        EXPECT_EQ(readFile(outsideFile), QByteArray("keep"));
        EXPECT_TRUE(QDir(outsideFolder).isEmpty());
        const QFileInfo plantedEntry(planted);
        // The entry must still be of its own kind and lead to the same target; a replacement by a
        // regular file would show here.
        switch (c.kind) {
        case Kind::DanglingLink:
            EXPECT_EQ(plantedEntry.symLinkTarget(), nowhere);
            break;
        case Kind::LinkToFile:
            EXPECT_EQ(plantedEntry.symLinkTarget(), outsideFile);
            break;
        case Kind::LinkToFolder:
            EXPECT_EQ(plantedEntry.symLinkTarget(), outsideFolder);
            break;
        case Kind::Fifo: {
            struct stat status {};
            // lstat looks at the entry without opening it, since reading from a fifo without a
            // writer could block.
            ASSERT_EQ(::lstat(QFile::encodeName(planted).constData(), &status), 0);
            EXPECT_TRUE(S_ISFIFO(status.st_mode));
            break;
        }
        case Kind::File:
            EXPECT_EQ(readFile(planted), QByteArray("keep"));
            break;
        }
        // System is needed to list fifos and dangling links. The count of two is the planted entry
        // plus the new mail.
        const QStringList names = QDir(cache_).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(names.filter(QStringLiteral(".part")), QStringList()) << "no temporary file is left";
        EXPECT_EQ(names.size(), 2);
    }
}

// A crash leaves temporary files and complete mail files without a row: the
// next open removes the first and queues the others, oldest first.
TEST_F(MailQueueTest, LeftoversOfACrashAreCleanedAndQueuedAtOpen)
{
    // This mail already has its row, so the clean-up must recognise it and not queue it a second
    // time.
    const QString queued = mail_.toOutputMailFile(
        record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd"), QStringLiteral("queued")));
    // The files below are put in place while no connection is open, as they would lie there after
    // a crash.
    mail_.toCloseConn();

    const QByteArray complete("[Mail]\r\nDATETIME=2026/03/09 08:00:00\r\nTO=a@b.cd\r\nCC=\r\nBCC=\r\nTITLE=t\r\nBODY=t\r\nATT=\r\n");
    const QString older = cache_ + QStringLiteral("20260309080000123.ini");
    const QString newer = cache_ + QStringLiteral("20260309080000456.ini");
    const QString damaged = cache_ + QStringLiteral("20260309080000789.ini");
    const QString part = cache_ + QStringLiteral("20260309080000999.ini.part");
    const QString linked = cache_ + QStringLiteral("20260309080000111.ini");
    const QString notes = cache_ + QStringLiteral("notes.txt");
    const QString outside = home_.file(QStringLiteral("20260309080000222.ini"));
    writeFile(newer, complete);
    writeFile(older, complete);
    // The text breaks off inside the TO value, as an interrupted write would leave it.
    writeFile(damaged, "[Mail]\r\nDATETIME=2026/03/09 08:00:00\r\nTO=a@b");
    writeFile(part, complete.left(30));
    writeFile(notes, "keep");
    writeFile(outside, complete);
    // The target is a complete mail and the link has a valid mail name, so being a link is the
    // only thing that keeps it out of the queue.
    ASSERT_TRUE(QFile::link(outside, linked));
    // ReadWrite opens the file without cutting its content, and setFileTime needs an open file.
    // The assertions leave only the lambda.
    const auto setTime = [](const QString &path, const QDateTime &time) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    };
    // The times are set after all writing, because a write would change them again. Both names say
    // 08:00:00, so the five minutes between the files exist only in their modification times.
    setTime(older, QDateTime(QDate(2026, 3, 9), QTime(8, 0, 0)));
    setTime(newer, QDateTime(QDate(2026, 3, 9), QTime(8, 5, 0)));

    // The second round proves that the clean-up can be repeated: no further rows, and no second
    // log line for the damaged file.
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open == 0 ? "first open" : "open again");
        mail_.toOpenConn(PgFixture::kRole, pg_.rolePassword(), PgFixture::kDatabase, QString());
        EXPECT_FALSE(QFileInfo::exists(part));
        const auto rows = queueRows();
        QStringList files;
        for (const QStringList &row : rows)
            files << row[1];
        // Sorted by path, the names give older (080000123), newer (080000456) and queued (102029),
        // whatever order the keys have.
        files.sort();
        EXPECT_EQ(files, (QStringList{older, newer, queued})) << "one row each, no row for the link";
        QString key;
        EXPECT_EQ(mail_.toGetFileName(key), older);
        QString newerKey;
        EXPECT_EQ(mail_.toGetFileName(newerKey, newer), newer);
        // The row date is the file's modification time, 08:05:00, and not the 08:00:00 found in
        // its name and its DATETIME line.
        EXPECT_EQ(pg_.value(QStringLiteral(R"(SELECT "LastDateModified" FROM "tb_SMTPList" WHERE "Idx" = ?)"), {newerKey}),
                  QStringLiteral("2026/03/09 08:05:00"));

        EXPECT_FALSE(QFileInfo::exists(damaged));
        // The damaged file is set aside under a new ending with its bytes unchanged, so its
        // content can still be looked at.
        EXPECT_EQ(readFile(damaged + QStringLiteral(".damaged")), QByteArray("[Mail]\r\nDATETIME=2026/03/09 08:00:00\r\nTO=a@b"));
        EXPECT_TRUE(QFileInfo(linked).isSymLink());
        EXPECT_EQ(readFile(notes), QByteArray("keep"));
        const QStringList lines = test::errorLogLines();
        // Still one line after the second open, because the renamed file is not reported again.
        EXPECT_EQ(lines.filter(QStringLiteral("20260309080000789.ini")).size(), 1) << lines.join('\n').toStdString();
        // Closing here makes the next round a real open, and the clean-up runs as part of that.
        mail_.toCloseConn();
    }
}

// The service opens the connection before it sets the cache folder.
TEST_F(MailQueueTest, LeftoversAreQueuedWhenTheFolderIsSetAfterTheOpen)
{
    const QString left = cache_ + QStringLiteral("20260309080000123.ini");
    const QString part = cache_ + QStringLiteral("20260309080000456.ini.part");
    writeFile(left, "[Mail]\r\nDATETIME=2026/03/09 08:00:00\r\nTO=a@b.cd\r\nCC=\r\nBCC=\r\nTITLE=t\r\nBODY=t\r\nATT=\r\n");
    writeFile(part, "[Mail]");
    U_Mail other(pg_.server());
    other.toOpenConn(PgFixture::kRole, pg_.rolePassword(), PgFixture::kDatabase, QString());
    // Without a cache folder the open has nowhere to look, so the leftover stays without a row for
    // now.
    EXPECT_TRUE(queueRows().isEmpty());
    // Setting the folder on an open connection runs the clean-up at once: the .part file is gone
    // before any queue call is made.
    other.setSMTPCache(cache_);
    EXPECT_FALSE(QFileInfo::exists(part));
    QString key;
    EXPECT_EQ(other.toGetFileName(key), left);
    EXPECT_EQ(queueRows().size(), 1);
}

// An open that failed (the database was down at start) is made good by the
// first statement that reaches the server: the folder is cleaned then,
// whichever statement it is, and a mail queued by that statement gets one
// row only.
TEST_F(MailQueueTest, LeftoversAreQueuedByTheFirstStatementAfterAFailedOpen)
{
    mail_.toCloseConn();
    const QString left = cache_ + QStringLiteral("20260309080000123.ini");
    const QString part = cache_ + QStringLiteral("20260309080000456.ini.part");
    // Each round starts with an empty table and the same two leftovers, and differs only in which
    // statement reaches the server first.
    for (const bool queueFirst : {false, true}) {
        SCOPED_TRACE(queueFirst ? "a mail is queued first" : "the queue is read first");
        pg_.exec(QStringLiteral(R"(DELETE FROM "tb_SMTPList")"));
        for (const QString &name : QDir(cache_).entryList(QDir::Files))
            QFile::remove(cache_ + name);
        writeFile(left, "[Mail]\r\nDATETIME=2026/03/09 08:00:00\r\nTO=a@b.cd\r\nCC=\r\nBCC=\r\nTITLE=t\r\nBODY=t\r\nATT=\r\n");
        writeFile(part, "[Mail]");

        // The server is down before the object is set up, so neither setting the folder nor the
        // open can reach the table.
        pg_.stopServer();
        U_Mail late(pg_.server());
        late.setSMTPCache(cache_);
        late.toOpenConn(PgFixture::kRole, pg_.rolePassword(), PgFixture::kDatabase, QString());
        // toOpenConn reports failure through this global flag and does not throw. The flag
        // outlives the object, so it is cleared for the next round and for later tests.
        EXPECT_TRUE(g_DBConnFailed);
        g_DBConnFailed = false;
        pg_.startServer();

        QStringList expected{left};
        if (queueFirst) {
            // The new mail's file lies in the same folder that the clean-up searches. If it were
            // taken for a leftover as well, it would get two rows.
            expected << late.toOutputMailFile(
                record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd"), QStringLiteral("new")));
        } else {
            QString key;
            EXPECT_EQ(late.toGetFileName(key), left);
        }
        EXPECT_FALSE(QFileInfo::exists(part));
        QStringList files;
        for (const QStringList &row : queueRows())
            files << row[1];
        files.sort();
        expected.sort();
        EXPECT_EQ(files, expected) << "one row per mail file";
    }
}

TEST_F(MailQueueTest, StoredBackslashesComeBackAsBackslashes)
{
    // The table holds #SL in place of each backslash, so "Cache#SL1.ini" has to come back as
    // "Cache\1.ini". The row is inserted directly to fix the stored form.
    pg_.exec(QStringLiteral(R"(INSERT INTO "tb_SMTPList" VALUES ('k1', 'C:#SLKWX#SLEmailServ#SLCache#SL1.ini', '2026/03/09 09:00:00'))"));
    QString key;
    EXPECT_EQ(mail_.toGetFileName(key), QStringLiteral("C:\\KWX\\EmailServ\\Cache\\1.ini"));
    EXPECT_EQ(key, QStringLiteral("k1"));
    QString filtered;
    // The filter is given with real backslashes and must still find the row stored with #SL.
    EXPECT_EQ(mail_.toGetFileName(filtered, QStringLiteral("C:\\KWX\\EmailServ\\Cache\\1.ini")),
              QStringLiteral("C:\\KWX\\EmailServ\\Cache\\1.ini"));
}

TEST_F(MailQueueTest, FilesGoOnlyIntoTheCacheFolder)
{
    const QString text = record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd"), QStringLiteral("t"));
    EXPECT_THROW(mail_.toOutputMailFile(text, home_.path()), KwxError);
    // This path begins with the cache folder's own text but leads out of it, so comparing only the
    // beginning of the path would not be enough.
    EXPECT_THROW(mail_.toOutputMailFile(text, cache_ + QStringLiteral("../")), KwxError);
    EXPECT_TRUE(queueRows().isEmpty());
    // The cache folder itself, with or without its final slash, is accepted.
    EXPECT_FALSE(mail_.toOutputMailFile(text, cache_).isEmpty());
    // Without its last character the path lacks the final slash but names the same folder.
    EXPECT_FALSE(mail_.toOutputMailFile(text, cache_.chopped(1)).isEmpty());
    // Two rows for the two accepted calls; the refused ones added none.
    EXPECT_EQ(queueRows().size(), 2);
}

TEST_F(MailQueueTest, UnwritableCacheQueuesNoRow)
{
    // The folder does not exist, so the file cannot be written, and a row would name a mail that
    // is not there.
    mail_.setSMTPCache(home_.file(QStringLiteral("missing/")));
    EXPECT_THROW(mail_.toOutputMailFile(record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd"), QStringLiteral("t"))),
                 KwxError);
    EXPECT_TRUE(queueRows().isEmpty());
}

TEST_F(MailQueueTest, FailedInsertRemovesTheFile)
{
    mail_.toCloseConn();
    // With the connection closed the insert fails. The file has to go as well, or the next open
    // would queue a mail whose caller was told that it failed.
    EXPECT_THROW(mail_.toOutputMailFile(record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd"), QStringLiteral("t"))),
                 KwxError);
    EXPECT_TRUE(cacheEntries().isEmpty());
    QString key;
    // A closed connection throws, which keeps it apart from an empty queue, where the result is
    // just an empty name.
    EXPECT_THROW(mail_.toGetFileName(key), KwxError);
}

TEST_F(MailQueueTest, ConnectionIsOpenedAgainAfterAServerRestart)
{
    const QString path = mail_.toOutputMailFile(record(QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("a@b.cd"), QStringLiteral("t")));
    pg_.restartServer();
    QString key;
    QString found;
    // The first call may fail on the lost connection, but the second has to succeed. The loop ends
    // as soon as a name is found, so a call that reconnects by itself passes too.
    for (int attempt = 0; attempt < 2 && found.isEmpty(); ++attempt) {
        try {
            found = mail_.toGetFileName(key);
        } catch (const KwxError &) {
            // The first statement may meet the lost connection; the caller logs it.
        }
    }
    EXPECT_EQ(found, path);
    // Exactly one line tells of the reconnect, however many attempts were needed.
    EXPECT_EQ(test::errorLogLines().filter(QStringLiteral("opened again")).size(), 1);
}

TEST_F(MailQueueTest, FailedOpenIsLoggedWithoutThePassword)
{
    // Cleared first, so that a set flag can only come from the open below.
    g_DBConnFailed = false;
    U_Mail other(pg_.server());
    other.toOpenConn(PgFixture::kRole, QStringLiteral("Wrong-Pass;word"), PgFixture::kDatabase, QString());
    EXPECT_TRUE(g_DBConnFailed);
    g_DBConnFailed = false;
    const QStringList lines = test::errorLogLines();
    // The log was empty after SetUp, so this one line belongs to the failed open.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("toOpenConn, "))) << lines[0].toStdString();
    // Only the part before the semicolon is searched for, so a password cut off at that character
    // would be noticed as well.
    EXPECT_FALSE(lines[0].contains(QStringLiteral("Wrong-Pass")));
}

} // namespace
} // namespace kwx
