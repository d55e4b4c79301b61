// Header and envelope safety of composed mails, the recipient list of a mail
// file and the HTML body template.
#include "notify/MailComposer.h"

#include <gtest/gtest.h>

namespace kwx {
namespace {

// Character 30 separates the parts of a mail text; toHtmlMailBody turns it into two line breaks.
const QChar kRS(30);
// Character 31 separates the addresses inside one recipient field, as recipientsOf expects.
const QChar kUS(31);

TEST(MailComposerTest, AddressesWithBlanksControlsOrBracketsAreRefused)
{
    // Apart from the two good addresses and the empty one, each row spoils a valid address with
    // one kind of character, so a failing row points at the rule that was lost. The line feed and
    // tab rows end in the character, which a check that trims first would let through.
    struct Case {
        QString address;
        bool safe;
    } const cases[] = {
        {QStringLiteral("ops@example.com"), true},
        {QStringLiteral("a.b-c_d@mail.example.org"), true},
        {QString(), false},
        {QStringLiteral("ops@example.com\r\nRCPT TO:<x@y.z>"), false},
        {QStringLiteral("ops@example.com\n"), false},
        {QStringLiteral("ops@example.com>"), false},
        {QStringLiteral("<ops@example.com"), false},
        {QStringLiteral("ops @example.com"), false},
        {QStringLiteral("ops@example.com\t"), false},
        {QStringLiteral("op\u00e9@example.com"), false},
    };
    // The address is streamed because all rows share this one expectation and the line alone would
    // not tell them apart.
    for (const Case &c : cases)
        EXPECT_EQ(isSafeMailAddress(c.address), c.safe) << c.address.toStdString();
}

TEST(MailComposerTest, UnsafeRecipientsAreLeftOutAndAnUnsafeSenderStopsTheMail)
{
    const QDateTime moment(QDate(2026, 1, 2), QTime(3, 4, 5));
    const ComposedMail mixed = composeMail(QStringLiteral("kwx@example.com"),
                                           {QStringLiteral("x@y.zz>\r\nBcc: evil@x.yy"), QStringLiteral("ok@y.zz")},
                                           QStringLiteral("t"), QStringLiteral("b"), moment);
    // One refused recipient does not stop the mail while another is left: of two addresses one is
    // reported in refused and the other is kept.
    EXPECT_TRUE(mixed.error.isEmpty());
    EXPECT_EQ(mixed.mail.recipients, QStringList{QStringLiteral("ok@y.zz")});
    EXPECT_EQ(mixed.refused.size(), 1);
    EXPECT_FALSE(mixed.mail.message.contains("evil"));

    // Here the only recipient is refused, so nobody is left to send to and the result is an error.
    EXPECT_FALSE(composeMail(QStringLiteral("kwx@example.com"), {QStringLiteral("a b@c.de")}, QStringLiteral("t"),
                             QStringLiteral("b"), moment).error.isEmpty());
    // A good recipient does not make up for a bad sender: there is no other sender to fall back
    // on.
    EXPECT_FALSE(composeMail(QStringLiteral("kwx@example.com\r\nBcc: x@y.zz"), {QStringLiteral("ok@y.zz")},
                             QStringLiteral("t"), QStringLiteral("b"), moment).error.isEmpty());
}

TEST(MailComposerTest, SubjectLosesLineBreaksAndNonAsciiIsEncoded)
{
    const QDateTime moment(QDate(2026, 1, 2), QTime(3, 4, 5));
    const ComposedMail injected = composeMail(QStringLiteral("kwx@example.com"), {QStringLiteral("ok@y.zz")},
                                              QStringLiteral("Alarm\r\nBcc: evil@x.yy"), QStringLiteral("b"), moment);
    // The line break is removed and not replaced by a blank, so "Alarm" and "Bcc:" run together.
    // The \r\n on both sides of the expected text proves that all of it stays within one header
    // line.
    EXPECT_TRUE(injected.mail.message.contains("\r\nSubject: AlarmBcc: evil@x.yy\r\n"));
    EXPECT_FALSE(injected.mail.message.contains("\r\nBcc:"));

    const ComposedMail accented = composeMail(QStringLiteral("kwx@example.com"), {QStringLiteral("ok@y.zz")},
                                              QStringLiteral("Temp. \u00e9lev\u00e9e"), QStringLiteral("b"), moment);
    // The expected form is a MIME encoded word: the whole subject as UTF-8, then Base64, which
    // keeps the header line in ASCII.
    EXPECT_TRUE(accented.mail.message.contains("\r\nSubject: =?UTF-8?B?" + QStringLiteral("Temp. \u00e9lev\u00e9e").toUtf8().toBase64() + "?=\r\n"));
}

TEST(MailComposerTest, RecipientListStopsAtTheFirstEmptyElement)
{
    // The third element is a valid address, yet it is dropped because the empty second one ends
    // the list.
    EXPECT_EQ(recipientsOf(QStringLiteral("a@b.cd") + kUS + QString() + kUS + QStringLiteral("e@f.gh")),
              QStringList{QStringLiteral("a@b.cd")});
    EXPECT_EQ(recipientsOf(QStringLiteral("a@b.cd") + kUS + QStringLiteral("e@f.gh")),
              (QStringList{QStringLiteral("a@b.cd"), QStringLiteral("e@f.gh")}));
    EXPECT_TRUE(recipientsOf(QString()).isEmpty());
}

TEST(MailComposerTest, HtmlBodyKeepsTheTemplateAndEscapesInsertedTexts)
{
    // The two blanks in "alarm  - A" must survive, and the separator must become exactly two
    // breaks.
    EXPECT_EQ(toHtmlMailBody(QStringLiteral("2026/03/09 10:00:00"), QStringLiteral("Temp. alarm  - A") + kRS + QStringLiteral("B")),
              QStringLiteral("<HTML><STYLE> BODY { font-family: Trebuchet MS, Helvetica, sans-serif; font-size: 12px; } </STYLE>"
                             "This email was created at 2026/03/09 10:00:00<br /><br />Temp. alarm  - A<br /><br />B</HTML>"));
    // Both arguments are escaped, the date text too. Each character is escaped once: "<" gives
    // "&lt;" and not "&amp;lt;".
    EXPECT_EQ(toHtmlMailBody(QStringLiteral("<b>"), QStringLiteral("<script>\"x\" & y</script>")),
              QStringLiteral("<HTML><STYLE> BODY { font-family: Trebuchet MS, Helvetica, sans-serif; font-size: 12px; } </STYLE>"
                             "This email was created at &lt;b&gt;<br /><br />&lt;script&gt;&quot;x&quot; &amp; y&lt;/script&gt;</HTML>"));
}

} // namespace
} // namespace kwx
