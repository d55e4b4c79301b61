/*
 * Feeds accepted and refused texts to the input validators, with many pairs lying on both sides of
 * a limit. Plain yes-or-no checks go through expectCases as a table of texts and verdicts. The
 * threshold and path-repair tests have tables of their own, because those functions also hand back
 * changed text. The path tests work below a temporary folder, so that real folders take part.
 */
#include "common/Validators.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace kwx {
namespace {

// Holds a borrowed pointer: the characters must outlive the expectCases call, as literals and the
// named strings of the label test do.
struct Case {
    const char *text;
    bool passes;
};

// EXPECT lets the loop go on after a wrong entry, so one run shows them all. The name and the
// quoted text are printed because a failure is reported at the line in this helper, whichever test
// called it.
void expectCases(const char *test, const std::function<bool(const QString &)> &check, std::initializer_list<Case> cases)
{
    for (const Case &entry : cases)
        EXPECT_EQ(check(QString::fromUtf8(entry.text)), entry.passes) << test << " \"" << entry.text << '"';
}

TEST(Validators, FlagTestsCompareTheWholeText)
{
    // The name keeps the list's array alive, so the same entries can serve four calls.
    const std::initializer_list<Case> binary = {{"0", true}, {"1", true}, {"2", false}, {" 1", false},
                                                {"1 ", false}, {"01", false}, {"", false}, {"-", false}};
    expectCases("isFanSwitch", isFanSwitch, binary);
    expectCases("isSensorSwitch", isSensorSwitch, binary);
    expectCases("isEnableFlag", isEnableFlag, binary);
    expectCases("isTempUnit", isTempUnit, binary);
    expectCases("isCFMLevel", isCFMLevel,
                {{"1", true}, {"2", true}, {"3", true}, {"0", false}, {"4", false}, {"03", false}, {" 3", false}});
}

TEST(Validators, WholeNumberRanges)
{
    // A sign is allowed and "+10" counts as 10, but blanks, fractions and exponents are refused
    // even where the value would fit: "1e1" would be 10.
    expectCases("isRefreshRate", isRefreshRate,
                {{"10", true}, {"60", true}, {"+10", true}, {"9", false}, {"61", false}, {"", false}, {"ab", false},
                 {"10.5", false}, {" 10", false}, {"1e1", false}, {"-", false}});
    expectCases("isScanRate", isScanRate, {{"5", true}, {"60", true}, {"4", false}, {"61", false}});
    // "-0" passes because its value is 0. The last entry is too large for 64 bits and has to fail
    // instead of wrapping round into the range.
    expectCases("isPort", isPort,
                {{"0", true}, {"65535", true}, {"-0", true}, {"65536", false}, {"-1", false},
                 {"99999999999999999999", false}});
    expectCases("isMailInterval", isMailInterval,
                {{"600", true}, {"3600", true}, {"599", false}, {"3601", false}});
}

TEST(Validators, IPAddress)
{
    // Each part is digits only, from 0 to 255. A sign is refused here, unlike in the whole-number
    // checks, where "+10" passes.
    expectCases("isIPAddress", isIPAddress,
                {{"192.168.0.1", true}, {"0.0.0.0", true}, {"255.255.255.255", true}, {"127.0.0.1", true},
                 {"1..2.3", false}, {"1.2.3.256", false}, {"1.2.3", false}, {"1.2.3.4.5", false}, {"", false},
                 {"1.2.3.a", false}, {"1.2.3.-1", false}, {"1.2.3.+4", false}, {"1.2.3. 4", false},
                 {"192.168.0.010", false}}); // a leading zero reads as octal to the network layer
}

TEST(Validators, Email)
{
    // On both sides of the "@" a dot may not come first, last or twice in a row, and the last
    // label needs at least two characters.
    expectCases("isEmail", isEmail,
                {{"ops@example.com", true}, {"Ops.Team_1-a@mail.example.de", true}, {"a@b.cd", true},
                 {"a@b@c.de", false}, {"@example.com", false}, {"ops@", false}, {"ops@examplecom", false},
                 {"ops@example.c", false}, {".ops@example.com", false},
                 {"ops.@example.com", false}, {"ops@.example.com", false}, {"ops@example.com.", false},
                 {"o..ps@example.com", false}, {"ops@example..com", false}, {"o ps@example.com", false},
                 {"ops@example.com ", false}, {"opé@example.com", false}, {"", false}});
}

TEST(Validators, EmailLastLabelOfTwoToSixtyThreeCharacters)
{
    const QString label63(63, QLatin1Char('z'));
    // These strings are named so that the pointers taken with c_str() in the table below stay
    // valid.
    const std::string atLength63 = ("ops@example." + label63).toStdString();
    const std::string atLength64 = ("ops@example." + label63 + QLatin1Char('z')).toStdString();
    // Two labels of 63 characters make a domain of 127, which shows that the limit of 63 holds for
    // a label and not for the whole domain.
    const std::string long63 = ("ops@" + label63 + QStringLiteral(".") + label63).toStdString();
    expectCases("isEmail", isEmail,
                {{"ops@example.info", true}, {"alarm@rack.email", true}, {"night@service.online", true},
                 {"ops@norvane.company", true}, {"OPS@EXAMPLE.INFO", true}, {"ops@example.xn--p1ai", true},
                 {atLength63.c_str(), true}, {long63.c_str(), true}, {atLength64.c_str(), false},
                 {"ops@example.i", false}, {"ops@example.info.", false}, {"ops@example..info", false},
                 {"ops@exa mple.info", false}, {"ops@example.in fo", false}, {"ops@example.inf#", false},
                 {"ops@info", false}, {"o@p@example.info", false}});
}

TEST(Validators, LoginCharacterSetAndLengths)
{
    // A login text has 4 to 16 characters, blanks included: "abcd" and "abcdefghijklmnop" are the
    // two limits. The refused entries with a special character have a valid length, so the
    // character alone decides.
    expectCases("isLoginText", isLoginText,
                {{"admin", true}, {"abcd", true}, {"a b c", true}, {"abcdefghijklmnop", true}, {"abc", false},
                 {"abcdefghijklmnopq", false}, {"ab#cd", false}, {"ab;cd", false}, {"ab\tcd", false},
                 {"abcdé", false}, {"ab\"cd", false}, {"ab&cd", false}, {"ab'cd", false}, {"ab\\cd", false},
                 {"~!$%()", true}});
    // The lower limit is 8 here, so "abcdefg#" is long enough and fails only by its "#".
    expectCases("isDBPassword", isDBPassword,
                {{"abcdefgh", true}, {"abcdefg", false}, {"abcdefghijklmnop", true}, {"abcdefghijklmnopq", false},
                 {"abcdefg#", false}, {"<=>?@[]^", true}});
    // There is no lower limit: an empty password is valid.
    expectCases("isSMTPPassword", isSMTPPassword,
                {{"", true}, {"x", true}, {"0123456789abcdef", true}, {"0123456789abcdefg", false},
                 {"pass;word", false}});
    expectCases("isSMTPUserName", isSMTPUserName,
                {{"user", true}, {"usr", false}, {"user@example.com", true}});
    // The user name goes up to 256 characters, far beyond the 16 of the other login texts, while
    // its lower limit is 4 as well.
    EXPECT_TRUE(isSMTPUserName(QString(256, 'u')));
    EXPECT_FALSE(isSMTPUserName(QString(257, 'u')));
}

// The three texts are input and output at once: on success they come back padded with zeros to the
// width in the first argument, on refusal exactly as they were. A row therefore lists the texts
// expected afterwards too.
TEST(Validators, TempThresholdRewritesOnlyWhenAllThreePass)
{
    // The rows show the order to keep: the first value is above 0 and at most the maximum, the
    // second is below the first, the third below the second. A second value of 0 drops out of the
    // comparison, and the third is then measured against the first: 250/0/249 passes, 250/0/250
    // does not.
    const struct {
        const char *first, *second, *third;
        bool passes;
        const char *firstAfter, *secondAfter, *thirdAfter;
    } cases[] = {
        {"250", "200", "0", true, "0250", "0200", "0000"},
        {"250", "0", "0", true, "0250", "0000", "0000"},
        {"999", "998", "997", true, "0999", "0998", "0997"},
        {"0250", "200", "100", true, "0250", "0200", "0100"},
        {"250", "0", "249", true, "0250", "0000", "0249"},
        {"0", "0", "0", false, "0", "0", "0"},
        {"1000", "200", "0", false, "1000", "200", "0"},
        {"250", "250", "0", false, "250", "250", "0"},
        {"250", "-5", "0", false, "250", "-5", "0"},
        {"250", "200", "200", false, "250", "200", "200"},
        {"250", "0", "250", false, "250", "0", "250"},
        {"250", "20x", "0", false, "250", "20x", "0"},
        {"250", "200", "", false, "250", "200", ""},
        {"40000", "200", "0", false, "40000", "200", "0"},
    };
    for (const auto &entry : cases) {
        // New copies for each row, since the call may rewrite them.
        QString first = entry.first;
        QString second = entry.second;
        QString third = entry.third;
        EXPECT_EQ(isTempThreshold(4, "0999", first, second, third), entry.passes) << entry.first << '/' << entry.second;
        EXPECT_EQ(first, entry.firstAfter);
        EXPECT_EQ(second, entry.secondAfter);
        EXPECT_EQ(third, entry.thirdAfter);
    }
    QString first = "7", second = "0", third = "0";
    // Width and maximum come from the caller: with 2 and "99", "7" becomes "07".
    EXPECT_TRUE(isTempThreshold(2, "99", first, second, third));
    EXPECT_EQ(first, "07");
    QString a = "250", b = "0", c = "0";
    // 250/0/0 passed above, so the refusal comes from the maximum that is no number; the text
    // stays without padding.
    EXPECT_FALSE(isTempThreshold(4, "abc", a, b, c));
    EXPECT_EQ(a, "250");
}

TEST(Validators, BackupPath)
{
    QTemporaryDir folder(QDir::tempPath() + "/kwx_validators_XXXXXX");
    // path() ends without a slash, and a path that lacks the last slash is refused, as
    // "/srv/backup" below shows.
    const QString existing = folder.path() + '/';
    EXPECT_TRUE(isBackupPath(existing));
    // Blanks around the path are ignored, and one inside a folder name is allowed, as "/srv/back
    // up/" shows.
    EXPECT_TRUE(isBackupPath("  " + existing + "  "));
    EXPECT_TRUE(isBackupPath(existing + "not/yet/made/")); // its file system is the one of the nearest folder
    expectCases("isBackupPath", isBackupPath,
                {{"/", true}, {"", false}, {"   ", false}, {"/srv/backup", false}, {"srv/backup/", false},
                 {"/srv//backup/", false}, {"/srv/my.backup/", false}, {"/srv/../etc/", false},
                 {"/srv\\backup/", false}, {"/srv:x/", false}, {"/srv/*/", false}, {"/srv/a?/", false},
                 {"/srv/\"a\"/", false}, {"/srv/<a>/", false}, {"/srv/a|b/", false}, {"/srv/a\tb/", false},
                 {"/srv/a\nb/", false}, {"/srv/back up/", true},
                 // "#SL" is the stored form of a backslash: it would load back as "\".
                 {"/a#SL/", false}, {"/srv/x#SLy/", false}, {"/#SL/", false}, {"/srv/#sl/", true},
                 {"/srv/#S/L/", true}, {"/srv/#1/", true}});
}

TEST(Validators, FixPathRepairsAFolderText)
{
    QTemporaryDir folder(QDir::tempPath() + "/kwx_validators_XXXXXX");
    // The base must be free of characters that the repair drops, or the expected texts built from
    // it would not match.
    const QString base = folder.path();
    // Forbidden characters vanish and what is left is put in order. In "/../up" the dots go and
    // the two slashes become one, so ".." does not climb to the parent folder. A text that is
    // empty or does not begin with a slash ends up as "/".
    const struct {
        QString text;
        QString fixed;
    } cases[] = {
        {"", "/"},
        {"..:*?", "/"},
        {"relative/folder", "/"},
        {base + "/a//b", base + "/a/b/"},
        {base + "/a////b/", base + "/a/b/"},
        {base + "/my.files", base + "/myfiles/"},
        {"  " + base + "/x<y>z  ", base + "/xyz/"},
        {base + "/a\\b", base + "/ab/"},
        {base + "/../up", base + "/up/"},
        {"/", "/"},
        {"//", "/"},
    };
    for (const auto &entry : cases)
        EXPECT_EQ(toFixPath(entry.text), entry.fixed) << entry.text.toStdString();
}

} // namespace
} // namespace kwx
