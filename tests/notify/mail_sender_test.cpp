// The mail component end to end: queued mails go out through a real SMTP
// server (aiosmtpd on 127.0.0.1) and leave the queue; failures leave them
// queued, logged once, behind newer mails.
#include "common/DateTimeText.h"
#include "common/PrintableText.h"
#include "MailCacheFixture.h"
#include "notify/U_Mail.h"
#include "support/FakeClock.h"
#include "support/OpenTransaction.h"
#include "support/PgFixture.h"
#include "support/EventLoopWait.h"
#include "support/SmtpFixture.h"
#include "support/ErrorLogLines.h"
#include "support/QtPrinters.h"
#include "support/TempProgramFolder.h"
#include "support/PlaceholderTexts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <functional>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::PgFixture;
using test::SmtpFixture;

// Characters 30 and 31 are the ASCII record and unit separators. In this file the first joins the
// seven fields of a queued mail, and the second joins the addresses inside the recipient field, so
// neither may occur in ordinary field text.
const QChar kRS(30);
const QChar kUS(31);
// The semicolon and braces make the password awkward on purpose: it has to reach the server
// unchanged in the login test, and it must not turn up in the log text of a failed send.
const QString kPassword = QStringLiteral("Pa55;word{x}");

// Drives the mail component the way a caller does: queue() writes a mail, offerOldestAndWait()
// looks up the oldest one, starts the send and runs the event loop until mailFinished arrives. The
// slot connected in SetUp() records the outcome in finished_ and lastSent_, which the tests read
// afterwards. No SMTP port is set here, so a test that expects a connection has to set one first.
class MailSenderTest : public test::MailCacheFixture {
protected:
    // A short tick, so that the sender's steps follow each other quickly.
    MailSenderTest() : MailCacheFixture(20) {}

    void SetUp() override
    {
        // The base set-up has to run first, since the lines below configure the mail_ object that
        // it provides.
        MailCacheFixture::SetUp();
        mail_.setSMTPSer(QStringLiteral("127.0.0.1"));
        mail_.setUserEmail(QStringLiteral("kwx@example.com"));
        mail_.setUserName(QStringLiteral("mailer"));
        mail_.setUserPassword(kPassword);
        // Despite its name this setting carries the authentication flag, and "1" turns AUTH on.
        // The one below it carries the secure mode, where "2" means STARTTLS. With "0" in both, a
        // test starts with a plain connection and no login.
        mail_.setPOP3Ser(QStringLiteral("0"));
        mail_.setPOP3Port(QStringLiteral("0"));
        // Short limits keep the tests with a silent server quick. They must stay below the 30 s
        // that offerOldestAndWait() allows, so that a hanging transfer ends by its own time-out
        // first.
        mail_.setTransferTimeouts(2000, 5000);
        // The signal also comes for mails that were dropped without a send, with sent as false.
        // That is why waiting for it works in the tests with damaged or missing files too.
        QObject::connect(&mail_, &U_Mail::mailFinished, [this](const QString &key, bool sent) {
            finished_ << key;
            lastSent_ = sent;
        });
    }

    // Builds the record in the field order date, TO, CC, BCC, title, body, attachment, using the
    // title as the body as well. The result is the path of the cache file, which tests compare
    // with toGetFileName() or delete to simulate a loss. To pass several recipients, join them
    // with kUS in the second argument.
    QString queue(const QString &title, const QString &to = QStringLiteral("ops@example.com"))
    {
        return mail_.toOutputMailFile(QStringList{QStringLiteral("2026/03/09 10:20:29"), to, QString(), QString(), title,
                                                  title, QString()}
                                          .join(kRS));
    }

    // Offers the oldest mail as the main form's mail timer does, and waits
    // until the component has finished with it.
    QString offerOldestAndWait()
    {
        QString key;
        const QString file = mail_.toGetFileName(key);
        // With nothing queued there is no signal to wait for, so the helper returns an empty key
        // at once. finished_ and lastSent_ then still describe the previous mail.
        if (file.isEmpty())
            return QString();
        // The count is taken before toSendMail(), so a signal raised from inside that call is seen
        // as well. The list length is compared because lastSent_ may hold the same value before
        // and after a send.
        const qsizetype before = finished_.size();
        mail_.toSendMail(key, file);
        test::waitUntil([&] { return finished_.size() > before; }, 30000);
        return key;
    }

    // Counts the whole table, so a test that queues several mails has to reckon with rows left by
    // earlier failures.
    int queuedRows() { return pg_.value(QStringLiteral(R"(SELECT count(*) FROM "tb_SMTPList")")).toInt(); }
    // Gives bare file names without the folder. A caller that wants to open or remove one has to
    // put cache_ in front.
    QStringList cacheFiles() const { return QDir(cache_).entryList(QDir::Files); }

    // Keys in the order in which their mails finished. A key that appears twice means two reports
    // for one mail, so tests compare the full list where that matters.
    QStringList finished_;
    bool lastSent_ = false;
};

TEST_F(MailSenderTest, SentMailLeavesTheQueue)
{
    SmtpFixture server;
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    mail_.setSMTPPort(QString::number(server.port()));
    // The recipient field reads ops, an empty element, late. Reading stops at the empty element,
    // so late must not appear among the recipients although its address is valid.
    queue(QStringLiteral("Fan unit reconnection - Master IP group 03 - Fan unit level  05"),
          QStringLiteral("ops@example.com") + kUS + QString() + kUS + QStringLiteral("late@example.com"));

    offerOldestAndWait();
    EXPECT_TRUE(lastSent_);
    const auto mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].recipients, QStringList{QStringLiteral("ops@example.com")}) << "the list ends at its empty element";
    EXPECT_EQ(mails[0].mailFrom, QStringLiteral("kwx@example.com"));
    // The two spaces before 05 are part of the check: encoding or folding the header must not
    // merge them into one.
    EXPECT_EQ(mails[0].header("Subject"), QStringLiteral("Fan unit reconnection - Master IP group 03 - Fan unit level  05"));
    // The creation time in the body is the first field of the queued record, not the time of the
    // send. queue() used the title as body text, so the same words appear here as in the subject.
    EXPECT_EQ(mails[0].decodedBody(),
              QByteArray("<HTML><STYLE> BODY { font-family: Trebuchet MS, Helvetica, sans-serif; font-size: 12px; } </STYLE>"
                         "This email was created at 2026/03/09 10:20:29<br /><br />"
                         "Fan unit reconnection - Master IP group 03 - Fan unit level  05</HTML>"));
    // After a successful send the row and the cache file must both be gone. A row left alone would
    // be offered again, and a file left alone would stay in the folder with no row pointing to it.
    EXPECT_EQ(queuedRows(), 0);
    EXPECT_TRUE(cacheFiles().isEmpty());
    EXPECT_FALSE(mail_.isSending());
    EXPECT_TRUE(test::errorLogLines().isEmpty()) << test::errorLogLines().join('\n').toStdString();
}

TEST_F(MailSenderTest, FiveLongRecipientsAreReadWhole)
{
    SmtpFixture server;
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    mail_.setSMTPPort(QString::number(server.port()));
    QStringList addresses;
    for (int slot = 1; slot <= 5; ++slot)
        addresses << QStringLiteral("recipient-number-%1-with-a-rather-long-name@alarm-mail.example.com").arg(slot);
    // Each address has 65 characters, so five of them with four separators make 329. This
    // precondition keeps the test meaningful if somebody shortens the address text.
    ASSERT_GT(addresses.join(kUS).size(), 300);
    queue(QStringLiteral("five"), addresses.join(kUS));
    offerOldestAndWait();
    EXPECT_TRUE(lastSent_);
    const auto mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    // Compares content and order, so a list cut in the middle of an address fails here just as a
    // missing fifth recipient does.
    EXPECT_EQ(mails[0].recipients, addresses);
}

TEST_F(MailSenderTest, SecureModesAndAuthenticationFollowTheSettings)
{
    // The options are the mode, the login name, the password and the list of refused recipients.
    // Giving a login makes the server insist on AUTH, which the second half of this test relies
    // on.
    SmtpFixture server({SmtpFixture::Mode::StartTls, QStringLiteral("mailer"), kPassword, {}});
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    mail_.setSMTPPort(QString::number(server.port()));
    // The server's certificate comes from a test authority, so without this CA file the STARTTLS
    // handshake would fail verification and the mail would stay queued.
    mail_.setCAFile(server.caFile());
    mail_.setPOP3Port(QStringLiteral("2"));
    mail_.setPOP3Ser(QStringLiteral("1"));
    queue(QStringLiteral("one"));
    offerOldestAndWait();
    EXPECT_TRUE(lastSent_);
    const auto mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(mails[0].overTls);
    EXPECT_EQ(mails[0].authMechanism, QStringLiteral("LOGIN"));

    // "yes" is not the authentication flag: no AUTH, and this server wants one.
    mail_.setPOP3Ser(QStringLiteral("yes"));
    queue(QStringLiteral("two"));
    offerOldestAndWait();
    EXPECT_FALSE(lastSent_);
    // The single row is the second mail. The first one left the queue when it was sent.
    EXPECT_EQ(queuedRows(), 1);
}

TEST_F(MailSenderTest, AnOfferDuringASendIsIgnored)
{
    // This server gives no greeting, which keeps the first send in progress until its time-out and
    // leaves room to offer the second mail meanwhile.
    test::SilentTcpServer silent;
    mail_.setSMTPPort(QString::number(silent.port()));
    const QString first = queue(QStringLiteral("first"));
    // Moving the clock gives the second mail a later queuing time, so the first stays the oldest
    // and the lookup below returns it.
    clock_.advanceMs(1000);
    const QString second = queue(QStringLiteral("second"));
    QString firstKey, secondKey;
    ASSERT_EQ(mail_.toGetFileName(firstKey), first);
    // With a path as second argument the lookup returns that mail and its key instead of the
    // oldest one.
    ASSERT_EQ(mail_.toGetFileName(secondKey, second), second);

    mail_.toSendMail(firstKey, first);
    // With a tick of 20 ms this leaves the sender several ticks to begin the transfer. The
    // assertion that follows matters: if no send were in progress, the second offer would be an
    // ordinary one and the test would prove nothing.
    test::runEventsFor(200);
    ASSERT_TRUE(mail_.isSending());
    mail_.toSendMail(secondKey, second);
    test::waitUntil([&] { return !finished_.isEmpty(); }, 30000);
    // One key means that the ignored offer produced no report of its own. That isSending() is
    // false right afterwards shows it was not kept back to start when the first send ended.
    EXPECT_EQ(finished_, QStringList{firstKey});
    EXPECT_FALSE(mail_.isSending());
}

TEST_F(MailSenderTest, MissingFileDropsTheRowWithoutASend)
{
    SmtpFixture server;
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    mail_.setSMTPPort(QString::number(server.port()));
    const QString file = queue(QStringLiteral("gone"));
    // Removes just the file, so the row now names a mail that cannot be loaded.
    QFile::remove(file);
    const QString key = offerOldestAndWait();
    // The dropped mail is still announced, so a caller waiting for the signal is not left hanging.
    EXPECT_EQ(finished_, QStringList{key});
    EXPECT_FALSE(lastSent_);
    // Unlike a transport failure, a missing file cannot be cured by trying again, so the row goes
    // at once.
    EXPECT_EQ(queuedRows(), 0);

    // The server takes mail: the dropped one never reached it.
    queue(QStringLiteral("present"));
    offerOldestAndWait();
    EXPECT_TRUE(lastSent_);
    const auto mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].header("Subject"), QStringLiteral("present"));
}

// The web side (or an operator) holds the row of a mail being sent: the
// delete after the send gives up, and the mail must not go out again at the
// later offers; the row goes once it is released.
TEST_F(MailSenderTest, ASentMailWhoseRowIsHeldIsNeverSentAgain)
{
    // The test makes three offers of one queued row: the first sends the mail, the second finds
    // the row still locked, and the third comes after the lock is released. The server must count
    // one mail over all of them.
    SmtpFixture server;
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    mail_.setSMTPPort(QString::number(server.port()));
    queue(QStringLiteral("held"));
    // A queue that waited for the row without bound fails the test here.
    test::OpenTransaction holder(pg_, 20000);
    // FOR UPDATE locks the row against deletes and updates from other connections, while plain
    // reads still work. The queue can therefore look the mail up and queuedRows() can count it,
    // but the row cannot be removed. The result 1 confirms that a row was really locked.
    ASSERT_EQ(holder.exec(QStringLiteral(R"(SELECT * FROM "tb_SMTPList" FOR UPDATE)")), 1);

    offerOldestAndWait();
    EXPECT_TRUE(lastSent_);
    ASSERT_EQ(server.waitForMails(1).size(), 1);
    // The mail has been delivered, yet its row remains because the delete could not get past the
    // lock.
    EXPECT_EQ(queuedRows(), 1);
    offerOldestAndWait();
    // lastSent_ was true after the first offer, so false here shows that the second offer was
    // reported and ended without a send.
    EXPECT_FALSE(lastSent_);
    EXPECT_EQ(queuedRows(), 1);
    // The cache file is gone although the row is still held, so the leftover row points to nothing
    // that could be sent.
    EXPECT_TRUE(cacheFiles().isEmpty());

    // Committing releases the lock, and the next offer can then clear the stale row.
    ASSERT_TRUE(holder.commit());
    offerOldestAndWait();
    EXPECT_EQ(queuedRows(), 0);
    // Counts the mails received since the server started, so a duplicate from the second or third
    // offer would show here.
    EXPECT_EQ(server.mails().size(), 1);
}

TEST_F(MailSenderTest, RowNamingAForeignPathIsDroppedWithoutTouchingIt)
{
    SmtpFixture server;
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    mail_.setSMTPPort(QString::number(server.port()));
    // A valid mail file, but outside the cache folder, and a cache entry of another form.
    const QString outside = home_.file(QStringLiteral("20260309102029123.ini"));
    // Copying a properly queued mail gives the outside file valid content. Its place, not its
    // content, is then the reason for refusing it. The row made by queue() is deleted next, so
    // that just the rows inserted below are offered.
    QFile::copy(queue(QStringLiteral("copy")), outside);
    pg_.exec(QStringLiteral(R"(DELETE FROM "tb_SMTPList")"));
    const QString foreignForm = cache_ + QStringLiteral("notes.txt");
    QFile notes(foreignForm);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("keep");
    notes.close();
    // A link of the mail-file form inside the cache folder that leads outside.
    const QString link = cache_ + QStringLiteral("20260309102029999.ini");
    ASSERT_TRUE(QFile::link(outside, link));
    // Each path breaks the rule in its own way: a file elsewhere, a name of another form, a climb
    // out of the folder through "..", the folder itself, and a link whose name looks right but
    // whose target lies outside.
    const QString paths[] = {outside, foreignForm, cache_ + QStringLiteral("../20260309102029123.ini"), cache_, link};
    int row = 0;
    for (const QString &path : paths) {
        pg_.exec(QStringLiteral(R"(INSERT INTO "tb_SMTPList" VALUES (?, ?, '2026/03/09 09:00:00'))"),
                 {QStringLiteral("k%1").arg(++row), path});
    }
    // The five rows share one queuing time, so their order is not fixed. The test therefore
    // collects the keys as they are offered and compares them with the announced ones, instead of
    // expecting k1 to k5 in turn.
    QStringList keys;
    for (int i = 0; i < row; ++i)
        keys << offerOldestAndWait();
    EXPECT_EQ(finished_, keys);
    EXPECT_EQ(keys.size(), row);
    EXPECT_FALSE(lastSent_);
    EXPECT_EQ(queuedRows(), 0);
    // Dropping a row must not delete or rename what it names. The link is checked with isSymLink()
    // because exists() would follow it and report on the target instead.
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFile::exists(foreignForm));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // Each refused row leaves one log line naming the loading step, so five rows give five lines.
    EXPECT_EQ(test::errorLogLines().filter(QStringLiteral("toLoadMailFile")).size(), row);

    // The server takes mail: none of the dropped rows reached it.
    queue(QStringLiteral("present"));
    offerOldestAndWait();
    EXPECT_TRUE(lastSent_);
    const auto mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].header("Subject"), QStringLiteral("present"));
}

// A mail file that was damaged on disk is never sent and never retried: it
// is set aside in the cache folder, its row leaves the queue, one line is
// logged.
TEST_F(MailSenderTest, DamagedMailFileIsSetAsideNotSent)
{
    SmtpFixture server;
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    mail_.setSMTPPort(QString::number(server.port()));
    // The rest of a complete mail file after its TO line. The cases that append it differ from a
    // good file in one field, so that field must be what causes the refusal.
    const QByteArray tail = "CC=\r\nBCC=\r\nTITLE=t\r\nBODY=t\r\nATT=\r\n";
    struct Case {
        const char *name;
        QByteArray content;
    } const cases[] = {
        {"cut after TO", "[Mail]\r\nDATETIME=2026/03/09 10:20:29\r\nTO=ops@example.com\r\n"},
        {"cut inside TO", "[Mail]\r\nDATETIME=2026/03/09 10:20:29\r\nTO=ops@exa"},
        {"no TITLE", "[Mail]\r\nDATETIME=2026/03/09 10:20:29\r\nTO=ops@example.com\r\nCC=\r\nBCC=\r\nBODY=t\r\nATT=\r\n"},
        {"empty", ""},
        {"bad date", "[Mail]\r\nDATETIME=yesterday\r\nTO=ops@example.com\r\n" + tail},
        {"empty TO", "[Mail]\r\nDATETIME=2026/03/09 10:20:29\r\nTO=\r\n" + tail},
        {"unsafe TO", "[Mail]\r\nDATETIME=2026/03/09 10:20:29\r\nTO=ops @example.com\x1f<x@example.com>\r\n" + tail},
    };
    // Counting up before use gives 101 for the first case and 107 for the seventh. Three digits
    // keep the file names in the 17-digit form of a cache entry, for example
    // 20260309102029101.ini, so the name itself gives no reason to refuse the file.
    int number = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("20260309102029%1.ini").arg(++number);
        const QString path = cache_ + name;
        QFile file(path);
        // Opened without text mode, so the CR LF pairs in the content reach the disk as written.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        pg_.exec(QStringLiteral(R"(INSERT INTO "tb_SMTPList" VALUES (?, ?, '2026/03/09 09:00:00'))"),
                 {QStringLiteral("k%1").arg(number), path});
        // The log grows over the cases, so each one looks just at the lines added after this
        // point.
        const qsizetype logBefore = test::errorLogLines().size();

        EXPECT_EQ(offerOldestAndWait(), QStringLiteral("k%1").arg(number));
        EXPECT_FALSE(lastSent_);
        EXPECT_EQ(queuedRows(), 0);
        // The file is renamed, not deleted: the old path is gone and the same name with .damaged
        // appended exists. The content stays available for inspection, while no row refers to it
        // any more.
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".damaged")));
        const QStringList fresh = test::errorLogLines().mid(logBefore);
        ASSERT_EQ(fresh.size(), 1) << fresh.join('\n').toStdString();
        // The line has to name the file, so that somebody reading the log can find the copy that
        // was set aside.
        EXPECT_TRUE(fresh[0].contains(name)) << fresh[0].toStdString();
    }
    queue(QStringLiteral("present"));
    offerOldestAndWait();
    EXPECT_TRUE(lastSent_);
    const auto mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].header("Subject"), QStringLiteral("present"));
}

// One stale mailbox must not silence the alarm mail of everybody else.
TEST_F(MailSenderTest, RecipientRefusedByTheServerDoesNotHoldBackTheOthers)
{
    // The fourth option lists the addresses that this server refuses.
    SmtpFixture server({SmtpFixture::Mode::Plain, {}, {}, {QStringLiteral("gone@example.com")}});
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    mail_.setSMTPPort(QString::number(server.port()));
    // The refused address stands between two good ones. Giving up at the first refusal would lose
    // duty, which comes after it.
    queue(QStringLiteral("partly"), QStringLiteral("ops@example.com") + kUS + QStringLiteral("gone@example.com") + kUS
                                        + QStringLiteral("duty@example.com"));
    offerOldestAndWait();
    // A partial delivery counts as sent. Keeping the mail queued for the refused address would
    // send it to the other two again at each later offer.
    EXPECT_TRUE(lastSent_);
    const auto mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].recipients, (QStringList{QStringLiteral("ops@example.com"), QStringLiteral("duty@example.com")}));
    EXPECT_EQ(queuedRows(), 0);
    EXPECT_TRUE(cacheFiles().isEmpty());
    const QStringList lines = test::errorLogLines();
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    // The log line names the refused address and leaves out the one that got the mail, so a reader
    // can tell which mailbox is stale.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("gone@example.com"))) << lines[0].toStdString();
    EXPECT_FALSE(lines[0].contains(QStringLiteral("ops@example.com"))) << lines[0].toStdString();
}

TEST_F(MailSenderTest, FailuresLeaveTheMailQueuedAndLoggedOnce)
{
    // This server knows the right user but another password than kPassword, so the login is
    // refused with 535. The next one refuses the sole recipient of the mail, which leaves nobody
    // to deliver to.
    SmtpFixture loginServer({SmtpFixture::Mode::Plain, QStringLiteral("mailer"), QStringLiteral("other"), {}});
    SmtpFixture recipientServer({SmtpFixture::Mode::Plain, {}, {}, {QStringLiteral("ops@example.com")}});
    test::SilentTcpServer silent;
    struct Case {
        const char *name;
        quint16 port;
        bool authenticate;
        // Text that the log line must contain: libcurl's own error number where no SMTP reply
        // decided the outcome, or the server's reply code where one did.
        const char *inLog;
    } const cases[] = {
        {"server down", test::unusedLocalPort(), false, "libcurl 7"},
        {"login refused", loginServer.port(), true, "535"},
        {"recipient refused", recipientServer.port(), false, "550"},
        {"never greets", silent.port(), false, "libcurl 28"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A failed mail stays queued, so rows and files of the previous case are removed first.
        // Otherwise the older mail would be offered in place of this one.
        pg_.exec(QStringLiteral(R"(DELETE FROM "tb_SMTPList")"));
        for (const QString &name : cacheFiles())
            QFile::remove(cache_ + name);
        const qsizetype logBefore = test::errorLogLines().size();
        mail_.setSMTPPort(QString::number(c.port));
        mail_.setPOP3Ser(c.authenticate ? QStringLiteral("1") : QStringLiteral("0"));
        const QString file = queue(QString::fromLatin1(c.name));

        // Puts 5 s between queuing and failing. Without the step, the renewed time checked below
        // would equal the original one and the check would pass even if nothing had been updated.
        clock_.advanceMs(5000);
        offerOldestAndWait();
        EXPECT_FALSE(lastSent_);
        // A transport failure may pass, so row and file both stay for a later attempt, unlike the
        // damaged and missing files above.
        EXPECT_EQ(queuedRows(), 1);
        EXPECT_TRUE(QFile::exists(file));
        // Its queuing time is renewed: it goes behind mails queued before the failure.
        EXPECT_EQ(pg_.value(QStringLiteral(R"(SELECT "LastDateModified" FROM "tb_SMTPList")")), nowDateTimeText());

        QStringList fresh = test::errorLogLines().mid(logBefore);
        ASSERT_EQ(fresh.size(), 1) << fresh.join('\n').toStdString();
        EXPECT_TRUE(fresh[0].startsWith(QStringLiteral("toDeliverMail, "))) << fresh[0].toStdString();
        EXPECT_TRUE(fresh[0].contains(QString::fromLatin1(c.inLog))) << fresh[0].toStdString();
        // The error text passes through the component that holds the login, so the test makes sure
        // that the password does not reach the log.
        EXPECT_FALSE(fresh[0].contains(kPassword));

        // The same failure again writes no new line.
        offerOldestAndWait();
        EXPECT_EQ(test::errorLogLines().size(), logBefore + 1);
        EXPECT_EQ(queuedRows(), 1);
    }
}

TEST_F(MailSenderTest, UnsafeRecipientsAreLeftOutAndLoggedOncePerMail)
{
    // Only unsafe recipients: the mail can never go out; it leaves the queue
    // at once, set aside, with one line.
    const QString nobody =
        queue(QStringLiteral("nobody"), QStringLiteral("bad address@example.com") + kUS + QStringLiteral("<x@example.com>"));
    offerOldestAndWait();
    EXPECT_FALSE(lastSent_);
    EXPECT_EQ(queuedRows(), 0);
    // Nothing can repair a mail without a usable recipient, so it is treated like a damaged file
    // and set aside under the same suffix.
    EXPECT_TRUE(QFileInfo::exists(nobody + QStringLiteral(".damaged")));
    QStringList lines = test::errorLogLines();
    EXPECT_EQ(lines.size(), 1) << lines.join('\n').toStdString();

    // One unsafe recipient among good ones, while the server is down and after.
    mail_.setSMTPPort(QString::number(test::unusedLocalPort()));
    queue(QStringLiteral("mixed"), QStringLiteral("ops@example.com") + kUS + QStringLiteral("bad address@example.com"));
    // Taken after queuing, so the lines counted below come from the offers alone.
    const qsizetype before = test::errorLogLines().size();
    // The same mail is offered three times against a port where nothing listens. The clock moves
    // each time, so each failure can renew its queuing time.
    for (int attempt = 0; attempt < 3; ++attempt) {
        clock_.advanceMs(5000);
        offerOldestAndWait();
        EXPECT_FALSE(lastSent_);
    }
    lines = test::errorLogLines().mid(before);
    EXPECT_EQ(lines.filter(QStringLiteral("recipient address(es) refused")).size(), 1) << lines.join('\n').toStdString();
    // Three attempts give two lines in total: one about the recipient that was left out and one
    // about the unreachable server. Repeating either would raise the count.
    EXPECT_EQ(lines.size(), 2) << lines.join('\n').toStdString();

    SmtpFixture server;
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    mail_.setSMTPPort(QString::number(server.port()));
    // The mail goes out on the fourth offer with the good recipient alone, so leaving out an
    // address does not condemn the mail.
    offerOldestAndWait();
    EXPECT_TRUE(lastSent_);
    const auto mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].recipients, QStringList{QStringLiteral("ops@example.com")});
    EXPECT_EQ(queuedRows(), 0);
}

// Every line of a queued mail shows its queue key and the addresses it
// names exactly as stored, whatever "%N" they hold: a key or an address is
// never filled by the values placed after it.
TEST_F(MailSenderTest, EachMailLineShowsItsKeyAndAddressesExactlyAsStored)
{
    // Each stored text holds characters that a message built with numbered placeholders could
    // mistake for its own. Every kind of log line below is tried with every text.
    const QStringList texts = test::placeholderTexts();
    // The server refuses these addresses (a backslash is no address character).
    const auto goneAddress = [](const QString &text) {
        // The same function builds the server's refusal list and the address that is queued, so
        // the two match exactly even after the backslash is removed.
        return QStringLiteral("gone") + QString(text).remove(QLatin1Char('\\')) + QStringLiteral("@example.com");
    };
    QStringList refusedAddresses;
    for (const QString &text : texts)
        refusedAddresses << goneAddress(text);
    SmtpFixture server({SmtpFixture::Mode::Plain, {}, {}, refusedAddresses});
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    const quint16 down = test::unusedLocalPort();
    // The oldest queued mail gets the key `key`.
    const auto keyed = [&](const QString &key) {
        // The update has no WHERE clause and would give all rows the same key. That works because
        // the loop below empties the table before each round, which leaves one row here.
        pg_.exec(QStringLiteral(R"(UPDATE "tb_SMTPList" SET "Idx"=?)"), {key});
    };
    // Pairs a description of the log line with the steps that provoke it. The functions capture
    // local variables of the test by reference, so they must not outlive it.
    struct Line {
        const char *name;
        // Queues the mail of key `key` for the stored text `text`; answers
        // the texts the line must show (as they are stored), in their order.
        std::function<QStringList(const QString &key, const QString &text)> make;
    };
    const QList<Line> lines{
        {"row naming no mail file",
         [&](const QString &key, const QString &) {
             // Inserts the row directly with the wanted key, so keyed() is not needed. The path
             // lies outside the cache folder, which is enough to have the row refused.
             pg_.exec(QStringLiteral(R"(INSERT INTO "tb_SMTPList" VALUES (?, ?, '2026/03/09 09:00:00'))"),
                      {key, home_.file(QStringLiteral("elsewhere.ini"))});
             return QStringList{QStringLiteral("toLoadMailFile, 75, Queued mail ") + key + QStringLiteral(" does not name")};
         }},
        {"recipient refused by the server",
         [&](const QString &key, const QString &text) {
             mail_.setSMTPPort(QString::number(server.port()));
             const QString gone = goneAddress(text);
             queue(QStringLiteral("partly"), QStringLiteral("ops@example.com") + kUS + gone);
             keyed(key);
             // Two expected parts, one around the key and one around the address. A key that
             // contains placeholder text must not be filled with the address that follows it.
             return QStringList{QStringLiteral("toDeliverMail, 0, Mail ") + key,
                                QStringLiteral(" was sent, but the SMTP server refused the recipient(s) ") + gone};
         }},
        {"mail not sent",
         [&](const QString &key, const QString &) {
             mail_.setSMTPPort(QString::number(down));
             queue(QStringLiteral("down"));
             keyed(key);
             return QStringList{QStringLiteral("toDeliverMail, 0, Mail ") + key + QStringLiteral(" was not sent and stays queued: ")};
         }},
        {"unsafe recipient left out",
         [&](const QString &key, const QString &) {
             mail_.setSMTPPort(QString::number(server.port()));
             queue(QStringLiteral("mixed"), QStringLiteral("ops@example.com") + kUS + QStringLiteral("bad address@example.com"));
             keyed(key);
             return QStringList{QStringLiteral("toDeliverMail, 0, Mail ") + key
                                + QStringLiteral(": 1 recipient address(es) refused: ")};
         }},
    };
    for (const Line &line : lines) {
        for (const QString &text : texts) {
            SCOPED_TRACE(std::string(line.name) + " with " + text.toStdString());
            // Mails from the "mail not sent" rounds stay queued. Without this they would be
            // offered before the new one, and keyed() would touch them too.
            pg_.exec(QStringLiteral(R"(DELETE FROM "tb_SMTPList")"));
            clock_.advanceMs(60000);
            const qsizetype before = test::errorLogLines().size();
            const QString key = QStringLiteral("k") + text;
            const QStringList stored = line.make(key, text);
            // The key must also come back unchanged from the database, before the log is looked
            // at.
            EXPECT_EQ(offerOldestAndWait(), key);
            const QStringList fresh = test::errorLogLines().mid(before);
            ASSERT_EQ(fresh.size(), 1) << fresh.join('\n').toStdString();
            // Each search starts where the previous part was found, so the parts must appear in
            // their stated order and not merely somewhere in the line.
            qsizetype at = 0;
            for (const QString &part : stored) {
                // The expected text goes through printableText() because the log shows stored text
                // in that form. Comparing the raw text would fail wherever the two differ.
                at = fresh[0].indexOf(printableText(part), at);
                EXPECT_GE(at, 0) << "no " << printableText(part).toStdString() << " in\n" << fresh[0].toStdString();
            }
        }
    }
}

TEST_F(MailSenderTest, AFailingMailGoesBehindNewerOnes)
{
    SmtpFixture server({SmtpFixture::Mode::Plain, {}, {}, {QStringLiteral("bad@example.com")}});
    // The single recipient of the first mail is refused, so that mail fails at each offer, while
    // the second one can be delivered.
    mail_.setSMTPPort(QString::number(server.port()));
    queue(QStringLiteral("stuck"), QStringLiteral("bad@example.com"));
    clock_.advanceMs(1000);
    queue(QStringLiteral("later"));
    // If "stuck" is queued at 0 s and "later" at 1 s, the clock now stands at 2 s. The first offer
    // fails and renews "stuck" to 2 s, so the next offer finds "later" as the oldest. Without this
    // step both would carry 1 s and the order would be a tie.
    clock_.advanceMs(1000);

    offerOldestAndWait();
    EXPECT_FALSE(lastSent_);
    offerOldestAndWait();
    EXPECT_TRUE(lastSent_);
    const auto mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].header("Subject"), QStringLiteral("later"));
    // The remaining row is the failing mail: it has moved back in the queue but is not given up.
    EXPECT_EQ(queuedRows(), 1);
}

TEST_F(MailSenderTest, ClosingEndsASendInProgressAndKeepsTheMail)
{
    test::SilentTcpServer silent;
    mail_.setSMTPPort(QString::number(silent.port()));
    // Long time-outs leave toCloseConn() as the one thing that can end the send inside the limit
    // checked below.
    mail_.setTransferTimeouts(20000, 20000);
    const QString file = queue(QStringLiteral("in flight"));
    QString key;
    mail_.toSendMail(key, mail_.toGetFileName(key));
    mail_.toSendMail(key, file);
    test::runEventsFor(300);
    ASSERT_TRUE(mail_.isSending());
    QElapsedTimer elapsed;
    elapsed.start();
    mail_.toCloseConn();
    EXPECT_LT(elapsed.elapsed(), 2000) << "closing must not wait for the server";
    EXPECT_FALSE(mail_.isSending());
    // Gives a late signal the chance to arrive, since an empty list right after closing would not
    // show that none follows.
    test::runEventsFor(200);
    // Closing is not a result of the mail, so it is not announced. File and row stay, and the mail
    // can be offered again later.
    EXPECT_TRUE(finished_.isEmpty());
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(queuedRows(), 1);
}

// The sender at the service's pace, with ticks far apart: the server's
// acceptance, not the next tick, ends the mail's time in the queue. A
// process ended in between (killed, the machine's power gone) would find
// file and row at its next start and send the mail a second time.
class MailAcceptanceTest : public test::MailCacheFixture {
protected:
    // A long tick separates two moments that fall together at 20 ms: the server accepting the mail
    // and the sender noticing at its next tick.
    static constexpr int kTickMs = 2000;
    MailAcceptanceTest() : MailCacheFixture(kTickMs) {}

    void SetUp() override
    {
        MailCacheFixture::SetUp();
        mail_.setSMTPSer(QStringLiteral("127.0.0.1"));
        mail_.setUserEmail(QStringLiteral("kwx@example.com"));
        mail_.setTransferTimeouts(2000, 5000);
        QObject::connect(&mail_, &U_Mail::mailFinished, [this](const QString &, bool sent) { finished_ << sent; });
    }

    // Keeps each reported result, so the test can check both that one report came and that it was
    // a success.
    QList<bool> finished_;
};

TEST_F(MailAcceptanceTest, AnAcceptedMailLeavesTheQueueAtOnceAndIsAnnouncedAtTheNextTick)
{
    SmtpFixture server;
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    mail_.setSMTPPort(QString::number(server.port()));
    const QString file = mail_.toOutputMailFile(QStringList{QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("ops@example.com"),
                                                            QString(), QString(), QStringLiteral("accepted"),
                                                            QStringLiteral("accepted"), QString()}
                                                    .join(kRS));
    QString key;
    ASSERT_EQ(mail_.toGetFileName(key), file);
    mail_.toSendMail(key, file);
    // Counts the queue directly in the database, because what matters is what a restarted process
    // would find there.
    const auto rows = [&] { return pg_.value(QStringLiteral(R"(SELECT count(*) FROM "tb_SMTPList")")).toInt(); };

    ASSERT_EQ(server.waitForMails(1, 30000).size(), 1);
    // The transfer began at a tick and ends well before the next one.
    ASSERT_TRUE(test::waitUntil([&] { return (!QFile::exists(file) && rows() == 0) || !mail_.isSending(); }, 30000));
    EXPECT_TRUE(mail_.isSending()) << "file and row were kept until the finishing tick";
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(rows(), 0);
    // The mail has left the queue, but its end has not been reported yet. The report belongs to
    // the tick.
    EXPECT_TRUE(finished_.isEmpty());

    // Three ticks are 6000 ms, room enough for the finishing tick on a slow machine.
    ASSERT_TRUE(test::waitUntil([&] { return !finished_.isEmpty(); }, 3 * kTickMs));
    EXPECT_EQ(finished_, QList<bool>{true});
    EXPECT_FALSE(mail_.isSending());
    EXPECT_EQ(server.mails().size(), 1);
    EXPECT_TRUE(test::errorLogLines().isEmpty()) << test::errorLogLines().join('\n').toStdString();
}

} // namespace
} // namespace kwx
