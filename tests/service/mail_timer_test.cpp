// The mail timer against the test cluster and a real SMTP server: the
// oldest queued mail is offered at every tick until it has left the queue,
// and an empty queue offers nothing.
#include "notify/MailCacheFixture.h"
#include "service/MailTimer.h"
#include "support/ErrorLogLines.h"
#include "support/EventLoopWait.h"
#include "support/SmtpFixture.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace kwx {
namespace {

const QChar kRS(30);

class MailTimerTest : public test::MailCacheFixture {
protected:
    MailTimerTest() : MailCacheFixture(20) {}

    void SetUp() override
    {
        MailCacheFixture::SetUp();
        mail_.setSMTPSer(QStringLiteral("127.0.0.1"));
        mail_.setUserEmail(QStringLiteral("kwx@example.com"));
        mail_.setPOP3Ser(QStringLiteral("0"));
        mail_.setPOP3Port(QStringLiteral("0"));
        mail_.setTransferTimeouts(2000, 5000);
        QObject::connect(&mail_, &U_Mail::mailFinished, [this](const QString &key, bool) { finished_ << key; });
    }

    QString queue(const QString &title)
    {
        return mail_.toOutputMailFile(QStringList{QStringLiteral("2026/03/09 10:20:29"), QStringLiteral("ops@example.com"),
                                                  QString(), QString(), title, title, QString()}
                                          .join(kRS));
    }

    int queuedRows() { return pg_.value(QStringLiteral(R"(SELECT count(*) FROM "tb_SMTPList")")).toInt(); }

    MailTimer timer_{mail_};
    QStringList finished_;
};

TEST_F(MailTimerTest, QueuedMailsAreOfferedOldestFirstUntilEachHasLeft)
{
    test::SmtpFixture server;
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    mail_.setSMTPPort(QString::number(server.port()));
    // Queued newest first by title, oldest first by time.
    for (const char *title : {"first", "second", "third"}) {
        queue(QLatin1String(title));
        clock_.advanceMs(1000);
    }
    // Ticks far more often than a send takes: every offer during a send is
    // ignored, and each mail goes out once.
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [this] { timer_.tmr_SMTP_Timer(); });
    ticks.start();
    const auto mails = server.waitForMails(3);
    test::waitUntil([&] { return finished_.size() == 3 && queuedRows() == 0; }, 15000);
    ticks.stop();

    ASSERT_EQ(mails.size(), 3);
    QStringList subjects;
    for (const auto &mail : mails)
        subjects << mail.header("Subject");
    EXPECT_EQ(subjects, (QStringList{"first", "second", "third"}));
    EXPECT_EQ(finished_.size(), 3);
    EXPECT_EQ(queuedRows(), 0);
    EXPECT_TRUE(test::errorLogLines().isEmpty()) << test::errorLogLines().join('\n').toStdString();
}

TEST_F(MailTimerTest, EmptyQueueOffersNothing)
{
    timer_.tmr_SMTP_Timer();
    EXPECT_FALSE(mail_.isSending());
    EXPECT_TRUE(test::errorLogLines().isEmpty());
}

} // namespace
} // namespace kwx
