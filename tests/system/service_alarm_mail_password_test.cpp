// Alarm mail of the running kwx02 binary when the stored SMTP password was
// sealed under another installation's key (a database restored onto another
// machine, Installation.ini made again): the rest of the mail settings still
// load, alarm mails are still queued, each failed login is logged once per
// mail, and the password typed again through the web interface opens the
// server's login.
#include "system/SystemWorld.h"
#include "system/WebRequests.h"

#include "database/SmtpPasswordProtection.h"
#include "support/QtPrinters.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace kwx::test {
namespace {

const QByteArray kAdminPassword = "web-pass-1";
const QString kSmtpLogin = QStringLiteral("mailer");
const QString kSmtpPassword = QStringLiteral("mail-pass-1");

SystemWorld::Options authenticatingServer()
{
    SystemWorld::Options options;
    options.smtpLogin = kSmtpLogin;
    options.smtpPassword = kSmtpPassword;
    return options;
}

QStringList linesStartingWith(const QString &log, const QString &start)
{
    QStringList found;
    for (const QString &line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.startsWith(start))
            found << line.trimmed();
    return found;
}

TEST(ServiceAlarmMailPasswordTest, APasswordSealedElsewhereLoadsEmptyTheMailIsQueuedAndFailsAtTheLoginUntilTypedAgain)
{
    SystemWorld world(authenticatingServer());
    ASSERT_EQ(world.setupError(), QString());
    setAdministratorPassword(world, kAdminPassword);
    // Group 05's address belongs to this world and nothing listens there:
    // the group is disconnected at start, which raises an alarm mail.
    world.setGroup(4, world.groupAddress(4), "1234");
    world.enableAlarmMail({QStringLiteral("ops@example.test")});
    world.database().exec(QStringLiteral("UPDATE \"tb_SMTPServer\" SET \"UserPw\"=?"),
                          {protectSmtpPassword(kSmtpPassword, newSmtpPasswordKey())});

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(world.waitFor([&] { return world.rowCount(QStringLiteral("tb_SMTPList")) == 1; }))
        << world.errorLogText().toStdString();

    // Every failed attempt puts the mail back with a fresh time: the time of
    // queuing and two more are at least two refused logins.
    QSet<QString> attempts;
    ASSERT_TRUE(world.waitFor(
        [&] {
            attempts.unite(QSet<QString>{world.database().value(QStringLiteral("SELECT \"LastDateModified\" FROM \"tb_SMTPList\""))});
            return attempts.size() >= 3;
        },
        30000))
        << world.errorLogText().toStdString();
    EXPECT_TRUE(world.smtp().mails().isEmpty());

    const QString log = world.errorLogText();
    const QStringList loading = linesStartingWith(log, QStringLiteral("toGETSMTPServer, "));
    ASSERT_EQ(loading.size(), 1) << log.toStdString();
    EXPECT_TRUE(loading[0].endsWith(QStringLiteral("; the SMTP password is left empty until it is typed again")))
        << loading[0].toStdString();
    // Each refused attempt gives the same line; within a minute the repeats
    // are counted, so one line unless the attempts spread over more.
    const QStringList sending = linesStartingWith(log, QStringLiteral("toDeliverMail, 0, "));
    ASSERT_GE(sending.size(), 1) << log.toStdString();
    EXPECT_EQ(QSet<QString>(sending.cbegin(), sending.cend()).size(), 1) << log.toStdString();
    // The server's answer to the empty password (aiosmtpd: 501; 535 for a
    // wrong one).
    EXPECT_TRUE(QRegularExpression(QStringLiteral("stays queued: libcurl 67: Login denied; last SMTP reply 5\\d\\d$"))
                    .match(sending[0])
                    .hasMatch())
        << sending[0].toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Type mismatch"))) << log.toStdString();
    const int counts = linesStartingWith(log, QStringLiteral("toWriteErrorLog, 0, Repeated ")).size();
    EXPECT_EQ(log.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 1 + sending.size() + counts) << log.toStdString();

    // The administrator types the password again: the next attempt logs in.
    ASSERT_TRUE(loginAdministrator(world, QStringLiteral("L1"), QStringLiteral("ticket-A"),
                                   SystemWorld::passwordDigest(kAdminPassword)));
    insertWebRequest(world, QStringLiteral("P1"), webSubRequest(QStringLiteral("ALA09"), {kSmtpPassword}));
    const QList<ReceivedMail> mails = world.smtp().waitForMails(1, 30000);
    ASSERT_EQ(mails.size(), 1) << world.errorLogText().toStdString();
    EXPECT_EQ(mails[0].authLogin, kSmtpLogin);
    EXPECT_EQ(mails[0].header("Subject"), QStringLiteral("Master IP disconnection - Master IP group 05"));
    EXPECT_TRUE(world.waitFor([&] { return world.rowCount(QStringLiteral("tb_SMTPList")) == 0; }));
    EXPECT_FALSE(world.errorLogText().contains(kSmtpPassword));
}

} // namespace
} // namespace kwx::test
