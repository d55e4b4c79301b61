// Alarm mails built from the recipient slots and queued by the mail
// component: recipient texts from the database never reach the mail file
// unchecked, and an alarm is held back only once its mail is queued.
#include "common/IniFile.h"
#include "common/KwxError.h"
#include "common/Records.h"
#include "MailCacheFixture.h"
#include "notify/M_KWXSMTP.h"
#include "support/ErrorLogLines.h"
#include "support/QtPrinters.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kwx {
namespace {

// Chr(30) separates the fields of a mail record and Chr(31) the addresses inside its recipient
// field, so either one inside an address would change how the record is split.
const QChar kRS(30);
const QChar kUS(31);
const QString kTitle = QStringLiteral("Master IP disconnection - Master IP group 03");

class AlarmMailQueueTest : public test::MailCacheFixture {
protected:
    void SetUp() override
    {
        // The base goes first: it empties the queue, points the mail component at the cache folder
        // and opens the connection that queuing needs.
        MailCacheFixture::SetUp();
        // The records are global and outlive a test, so the reset also removes a last-mail time
        // left by an earlier one.
        toResetIPDGroup(2);
        g_IPDGroup(2).GroupLevel = QStringLiteral("03");
        g_SMTPServer.Enable = QStringLiteral("1");
        g_SMTPServer.Interval = QStringLiteral("600");
        for (int slot = 0; slot < 5; ++slot)
            g_SMTPRecipient(slot).EmailAddress.clear();
        g_SMTPRecipient(0).EmailAddress = QStringLiteral("ops@example.com");
    }

    // What the service core does with an alarm condition of group 2.
    QString queueGroupAlarm() { return mail_.toOutputMailFile(toGENAlarmMail(QStringLiteral("mCx0101"), 2, 0, 0, 0)); }

    static QString key(const QString &path, const char *name)
    {
        QString value;
        toGETIniFile(QStringLiteral("Mail"), QString::fromLatin1(name), value, path, 8192);
        return value;
    }
};

// Each bad address would show in a different key if it got through: the line feed case could add a
// BCC line, the Chr(30) case could move its text into the title, and the Chr(31) case could add a
// second recipient.
TEST_F(AlarmMailQueueTest, UnsafeRecipientTextsAreLeftOutAndLogged)
{
    struct Case {
        const char *name;
        QString address;
    } const cases[] = {
        {"CR", QStringLiteral("duty@example.com\r")},
        {"LF", QStringLiteral("duty@example.com\nBCC=spy@example.org")},
        {"outside Latin-1", QStringLiteral("duty@ex\u0101mple.com")},
        {"Chr(30)", QStringLiteral("duty@example.com") + kRS + kRS + kRS + QStringLiteral("Replaced subject")},
        {"Chr(31)", QStringLiteral("duty@example.com") + kUS + QStringLiteral("spy@example.org")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case before has just stored a mail time, and only 60 of the 600 seconds pass between
        // cases. Without this reset the second case would be held back and give no path.
        toResetIPDGroup(2);
        g_IPDGroup(2).GroupLevel = QStringLiteral("03");
        // Index 1 is slot 2 in the log. The good address at index 3 shows that later slots are
        // still read after a refused one.
        g_SMTPRecipient(1).EmailAddress = c.address;
        g_SMTPRecipient(3).EmailAddress = QStringLiteral("desk@example.com");
        const qsizetype logBefore = test::errorLogLines().size();
        // A minute on: the refusal lines of the cases are alike, and the
        // error log counts a line repeated within a minute.
        clock_.advanceMs(60000);

        QString path;
        ASSERT_NO_THROW(path = queueGroupAlarm());
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(key(path, "TO"), QStringLiteral("ops@example.com") + kUS + QStringLiteral("desk@example.com"));
        EXPECT_EQ(key(path, "CC"), QString());
        EXPECT_EQ(key(path, "BCC"), QString());
        EXPECT_EQ(key(path, "TITLE"), kTitle);
        EXPECT_EQ(key(path, "BODY"), kTitle);
        EXPECT_EQ(key(path, "ATT"), QString());
        // The stored time is the one written in the mail file, so the next interval counts from
        // the queued mail itself.
        EXPECT_EQ(g_IPDGroup(2).LastMailTime, key(path, "DATETIME"));

        const QStringList fresh = test::errorLogLines().mid(logBefore);
        ASSERT_EQ(fresh.size(), 1) << fresh.join('\n').toStdString();
        EXPECT_TRUE(fresh[0].contains(QStringLiteral("slot 2"))) << fresh[0].toStdString();
        // The refusal line must not repeat the control characters of the address, or one entry
        // could break into several lines.
        EXPECT_FALSE(fresh[0].contains(QLatin1Char('\r')));
        EXPECT_FALSE(fresh[0].contains(kRS));
        EXPECT_FALSE(fresh[0].contains(kUS));
    }
}

TEST_F(AlarmMailQueueTest, OnlyUnsafeRecipientsGiveNoMail)
{
    // The other four slots are empty after SetUp, so refusing this address leaves no recipient at
    // all.
    g_SMTPRecipient(0).EmailAddress = QStringLiteral("ops@example.com\r\n");
    const QString before = g_IPDGroup(2).LastMailTime;
    EXPECT_EQ(toGENAlarmMail(QStringLiteral("mCx0101"), 2, 0, 0, 0), QString());
    EXPECT_EQ(g_IPDGroup(2).LastMailTime, before);
    // Asked again and again (every status reply), the same slot is logged once.
    EXPECT_EQ(toGENAlarmMail(QStringLiteral("mCx0101"), 2, 0, 0, 0), QString());
    // The fake clock does not move between the two calls, so the second refusal falls within the
    // minute in which a repeated line is only counted.
    EXPECT_EQ(test::errorLogLines().filter(QStringLiteral("slot 1")).size(), 1);
}

TEST_F(AlarmMailQueueTest, AlarmIsHeldBackOnlyOnceItsMailIsQueued)
{
    const QString before = g_IPDGroup(2).LastMailTime;
    const QString cache = cache_;
    // This folder is never created, so writing the mail file fails after the record has been
    // built.
    mail_.setSMTPCache(home_.file(QStringLiteral("missing/")));
    EXPECT_THROW(queueGroupAlarm(), KwxError);
    EXPECT_EQ(g_IPDGroup(2).LastMailTime, before) << "a mail that was not queued holds nothing back";

    mail_.setSMTPCache(cache);
    clock_.advanceMs(1000);
    const QString path = queueGroupAlarm();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(g_IPDGroup(2).LastMailTime, key(path, "DATETIME"));
    clock_.advanceMs(1000);
    // One second after the commit is far below 600, so the record is empty, and an empty record
    // gives an empty path.
    EXPECT_EQ(queueGroupAlarm(), QString()) << "within the interval";
}

} // namespace
} // namespace kwx
