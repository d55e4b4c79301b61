// Alarm-mail records: exact titles of every code, the throttle on a fake
// clock, recovery re-arming, the shared temperature time, and the two gates
// (alarm mail off, no recipient) that change nothing.
#include "common/DateTimeText.h"
#include "common/KwxError.h"
#include "common/Records.h"
#include "notify/M_KWXSMTP.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

namespace kwx {
namespace {

// A record has seven fields joined by Chr(30): the time, the recipients, two empty fields, the
// title, the same text again and a last empty field. Chr(31) joins the addresses inside the
// recipient field.
const QChar kRS(30);
const QChar kUS(31);

// Calls the record functions directly, with no mail component or database, and moves time by hand
// so that the throttle can be checked to the second.
class AlarmMailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        toResetIPDGroup(2);
        toResetFanUnit(2, 4);
        toResetFans(2, 4);
        toResetSensors(2, 4);
        // The level texts differ from the indexes used in the calls: group 2 is "03", unit 4 is
        // "05", fan 6 is "07" and sensor 0 is "01". A title that printed an index instead would
        // fail.
        g_IPDGroup(2).GroupLevel = QStringLiteral("03");
        g_FanUnit(2, 4).FanUnitLevel = QStringLiteral("05");
        g_Fan(2, 4, 6).FanLevel = QStringLiteral("07");
        g_Sensor(2, 4, 0).SensorLevel = QStringLiteral("01");
        g_SMTPServer.Enable = QStringLiteral("1");
        g_SMTPServer.Interval = QStringLiteral("600");
        for (int slot = 0; slot < 5; ++slot)
            g_SMTPRecipient(slot).EmailAddress.clear();
        // Slots 0 and 2 are filled and slot 1 stays empty, so the recipient text also shows that a
        // gap leaves no stray separator.
        g_SMTPRecipient(0).EmailAddress = QStringLiteral("ops@example.com");
        g_SMTPRecipient(2).EmailAddress = QStringLiteral("duty@example.com");
    }

    // A record, queued at once: the mail queue commits its last-mail time.
    QString mail(const char *code)
    {
        const QString record = toGENAlarmMail(QString::fromLatin1(code), 2, 4, 6, 0);
        // Building the record does not store the time; this second step does. It also runs with
        // the empty record of a held alarm and must then leave the stored times as they are.
        commitAlarmMailTime(record);
        return record;
    }

    static QString titleOf(const QString &record)
    {
        // The title is part 4 of the seven. For any other number of parts, such as the single one
        // of an empty record, a marker is returned, so a failed comparison says what went wrong.
        const QStringList parts = record.split(kRS);
        return parts.size() == 7 ? parts[4] : QStringLiteral("<not a record>");
    }

    test::FakeClock clock_{QDateTime(QDate(2026, 3, 9), QTime(10, 0, 0))};
};

TEST_F(AlarmMailTest, EveryCodeGivesItsExactTitle)
{
    // The spaces are part of the expected text: the unit reconnection title has two before 05, and
    // several temperature and fan titles have two before the dash.
    struct Case {
        const char *code;
        const char *title;
    } const cases[] = {
        {"mCx0101", "Master IP disconnection - Master IP group 03"},
        {"mCx0102", "Master IP reconnection - Master IP group 03"},
        {"mCx0201", "Fan unit disconnection - Master IP group 03 - Fan unit level 05"},
        {"mCx0202", "Fan unit reconnection - Master IP group 03 - Fan unit level  05"},
        {"mCx0301", "Temp. sensor disconnection - Master IP group 03 - Fan unit level 05 - Temp. sensor 01"},
        {"mCx0302", "Temp. sensor reconnection - Master IP group 03 - Fan unit level 05 - Temp. sensor 01"},
        {"mCx0303", "Temp. alarm  - Master IP group 03 - Fan unit level 05 - Temp. sensor 01"},
        {"mCx0304", "Temp. normal  - Master IP group 03 - Fan unit level 05 - Temp. sensor 01"},
        {"mCx0305", "Temp. rising alert  - Master IP group 03 - Fan unit level 05 - Temp. sensor 01"},
        {"mCx0401", "Fan failure  - Master IP group 03 - Fan unit level 05 - Fan 07"},
        {"mCx0402", "Fan normal  - Master IP group 03 - Fan unit level 05 - Fan 07"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // Running SetUp for each row makes the rows independent of their order, as no alarm is
        // held because of an earlier row on the same item.
        SetUp(); // every item armed
        const QString title = QString::fromLatin1(c.title);
        const QString expected = QStringList{QStringLiteral("2026/03/09 10:00:00"),
                                             QStringLiteral("ops@example.com") + kUS + QStringLiteral("duty@example.com"),
                                             QString(), QString(), title, title, QString()}
                                     .join(kRS);
        EXPECT_EQ(mail(c.code), expected);
    }
    // An unknown code gives an empty record, not an error.
    EXPECT_EQ(mail("mCx0999"), QString());
}

TEST_F(AlarmMailTest, AlarmIsHeldForTheIntervalAndMailedOneSecondLater)
{
    ASSERT_NE(mail("mCx0101"), QString());
    EXPECT_EQ(g_IPDGroup(2).LastMailTime, QStringLiteral("2026/03/09 10:00:00"));

    // The comparison is strict. The first mail went out at 10:00:00, so at 10:10:00 exactly 600
    // seconds have passed and the alarm is still held; at 10:10:01 it goes out and that moment
    // becomes the new start.
    clock_.advanceMs(600 * 1000);
    EXPECT_EQ(mail("mCx0101"), QString()) << "600 s is not more than 600 s";
    EXPECT_EQ(g_IPDGroup(2).LastMailTime, QStringLiteral("2026/03/09 10:00:00")) << "a held alarm changes nothing";

    clock_.advanceMs(1000);
    EXPECT_EQ(titleOf(mail("mCx0101")), QStringLiteral("Master IP disconnection - Master IP group 03"));
    EXPECT_EQ(g_IPDGroup(2).LastMailTime, QStringLiteral("2026/03/09 10:10:01"));
}

TEST_F(AlarmMailTest, RecoveryIsAlwaysMailedAndReArms)
{
    ASSERT_NE(mail("mCx0201"), QString());
    clock_.advanceMs(5000);
    ASSERT_EQ(mail("mCx0201"), QString());
    // The recovery goes out although the alarm before it was dropped...
    EXPECT_NE(mail("mCx0202"), QString());
    // A recovery stores the current moment less one day: the clock shows 10:00:05 on the 9th and
    // the stored time is 10:00:05 on the 8th. To the next alarm that is 86400 seconds ago and more
    // than the interval of 600, so it is not held.
    EXPECT_EQ(g_FanUnit(2, 4).LastMailTime, QStringLiteral("2026/03/08 10:00:05"));
    // ...and the next alarm is mailed at once.
    clock_.advanceMs(1000);
    EXPECT_NE(mail("mCx0201"), QString());
    // Items are throttled one by one: the fan's own time is still armed.
    EXPECT_NE(mail("mCx0401"), QString());
}

TEST_F(AlarmMailTest, TemperatureAlarmAndRisingAlertShareOneTime)
{
    // This mail starts the shared temperature time at 10:00:00, so ten seconds later the rising
    // alert of the same sensor is held.
    ASSERT_NE(mail("mCx0303"), QString());
    clock_.advanceMs(10 * 1000);
    EXPECT_EQ(mail("mCx0305"), QString());
    // The connection time of the same sensor is separate.
    EXPECT_NE(mail("mCx0301"), QString());
    EXPECT_NE(mail("mCx0304"), QString());
    // The recovery just before has re-armed the shared time, so the rising alert goes out. It
    // starts the time again, and now the temperature alarm is the one held.
    EXPECT_NE(mail("mCx0305"), QString());
    EXPECT_EQ(mail("mCx0303"), QString());
}

TEST_F(AlarmMailTest, MailOffOrNoRecipientGivesNothingAndChangesNothing)
{
    const QString before = g_IPDGroup(2).LastMailTime;
    // The recovery code is tried too because it skips the throttle. If it passed this gate, it
    // would move the stored time back by a day, and the comparison with the earlier value would
    // show it.
    g_SMTPServer.Enable = QStringLiteral("0");
    EXPECT_EQ(mail("mCx0102"), QString());
    EXPECT_EQ(mail("mCx0101"), QString());
    EXPECT_EQ(g_IPDGroup(2).LastMailTime, before);

    g_SMTPServer.Enable = QStringLiteral("1");
    for (int slot = 0; slot < 5; ++slot)
        g_SMTPRecipient(slot).EmailAddress.clear();
    EXPECT_EQ(mail("mCx0102"), QString());
    EXPECT_EQ(mail("mCx0101"), QString());
    EXPECT_EQ(g_IPDGroup(2).LastMailTime, before);
}

TEST_F(AlarmMailTest, RecipientsInSlotOrder)
{
    for (int slot = 0; slot < 5; ++slot)
        g_SMTPRecipient(slot).EmailAddress.clear();
    // Slot 4 is filled before slot 1, so the order in the result can come only from the slot
    // numbers.
    g_SMTPRecipient(4).EmailAddress = QStringLiteral("d@x.org");
    g_SMTPRecipient(1).EmailAddress = QStringLiteral("a@x.org");
    EXPECT_EQ(toGETMailRecipients(), QStringLiteral("a@x.org") + kUS + QStringLiteral("d@x.org"));
    EXPECT_EQ(mail("mCx0101").split(kRS).value(1), QStringLiteral("a@x.org") + kUS + QStringLiteral("d@x.org"));
}

TEST_F(AlarmMailTest, BadIndexIntervalOrTimeRaisesAndChangesNothing)
{
    // Group 30, unit 16, fan 9 and, on the last of these lines, sensor 1 are out of range. The
    // indexes before the bad one are valid, so each call fails on the item its code names.
    EXPECT_THROW(toGENAlarmMail(QStringLiteral("mCx0101"), 30, 0, 0, 0), KwxError);
    EXPECT_THROW(toGENAlarmMail(QStringLiteral("mCx0201"), 2, 16, 0, 0), KwxError);
    EXPECT_THROW(toGENAlarmMail(QStringLiteral("mCx0401"), 2, 4, 9, 0), KwxError);
    EXPECT_THROW(toGENAlarmMail(QStringLiteral("mCx0303"), 2, 4, 0, 1), KwxError);
    // Each code reads only its item's indexes: a group code ignores u, f, s.
    EXPECT_NE(toGENAlarmMail(QStringLiteral("mCx0101"), 2, 99, 99, 99), QString());

    const QString before = g_FanUnit(2, 4).LastMailTime;
    // A text that is not a number raises an error. It is not read as 0, which would turn the
    // throttle off unnoticed.
    g_SMTPServer.Interval = QStringLiteral("ten minutes");
    EXPECT_THROW(mail("mCx0201"), KwxError);
    EXPECT_EQ(g_FanUnit(2, 4).LastMailTime, before);

    g_SMTPServer.Interval = QStringLiteral("600");
    // A stored time that cannot be read is an error too, and it stays in place instead of being
    // replaced by the current moment.
    g_Fan(2, 4, 6).LastMailTime = QStringLiteral("yesterday");
    EXPECT_THROW(mail("mCx0401"), KwxError);
    EXPECT_EQ(g_Fan(2, 4, 6).LastMailTime, QStringLiteral("yesterday"));
}

} // namespace
} // namespace kwx
