/*
 * Pins down the text helpers by passing them literal input and comparing the exact result, from
 * blank trimming and the stored form of backslashes to level texts, random numbers and separators.
 * The tests do not depend on one another; the random one seeds its generator before it draws.
 */
#include "common/KwxError.h"
#include "common/TextHelpers.h"
#include "platform/Random.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace kwx {
namespace {

TEST(TextHelpers, TrimBlanksRemovesBlanksOnly)
{
    EXPECT_EQ(trimBlanks("  a b  "), "a b");
    EXPECT_EQ(trimBlanks("\t a \t"), "\t a \t");
    EXPECT_EQ(trimBlanks(" \n"), "\n");
    EXPECT_EQ(trimBlanks("   "), "");
    EXPECT_EQ(trimBlanks(""), "");
}

TEST(TextHelpers, StoredBackslashesRoundTrip)
{
    EXPECT_EQ(toStoredBackslashes("C:\\Apps\\Svc\\"), "C:#SLApps#SLSvc#SL");
    EXPECT_EQ(fromStoredBackslashes("C:#SLApps#SLSvc#SL"), "C:\\Apps\\Svc\\");
    EXPECT_EQ(toStoredBackslashes("/srv/backup/"), "/srv/backup/");
    EXPECT_EQ(fromStoredBackslashes("#sl#Sl"), "#sl#Sl"); // exact case only
    // Only the second to fourth characters form the token, so the first "#" and the last "L" stay
    // around the restored backslash.
    EXPECT_EQ(fromStoredBackslashes("##SLL"), "#\\L");
}

TEST(TextHelpers, LevelsAndIndexes)
{
    EXPECT_EQ(twoDigits(0), "00");
    EXPECT_EQ(twoDigits(15), "15");
    EXPECT_EQ(levelText(0), "01");
    EXPECT_EQ(levelText(29), "30");
    // Texts count levels from 1, indexes from 0, hence "30" gives 29.
    EXPECT_EQ(levelIndex("01"), 0);
    EXPECT_EQ(levelIndex("30"), 29);
    EXPECT_EQ(levelIndex("00"), -1); // out of every array: its use raises the subscript error
    for (const char *bad : {"", "-", "#", "1a"}) {
        try {
            levelIndex(bad);
            ADD_FAILURE() << bad;
        } catch (const KwxError &error) {
            EXPECT_EQ(error.number(), kErrorTypeMismatch) << bad;
        }
    }
}

TEST(TextHelpers, RandomNumbersAreZeroToHundredWithoutLeadingZeros)
{
    platform::seedRandom(7);
    const QRegularExpression number("^(0|[1-9][0-9]?|100)$");
    bool sawZero = false;
    bool sawHundred = false;
    // If all 101 values are equally likely, 2000 draws miss a given one with a chance of about 2
    // in a billion.
    for (int draw = 0; draw < 2000; ++draw) {
        const QString text = randomNumbersText(1);
        ASSERT_TRUE(number.match(text).hasMatch()) << text.toStdString();
        sawZero = sawZero || text == "0";
        sawHundred = sawHundred || text == "100";
    }
    EXPECT_TRUE(sawZero);
    EXPECT_TRUE(sawHundred);
    const QString three = randomNumbersText();
    // Three times "0" gives the shortest text, three times "100" the longest.
    EXPECT_GE(three.size(), 3);
    EXPECT_LE(three.size(), 9);
}

TEST(TextHelpers, SeparatorsAreTheThreeControlCharacters)
{
    EXPECT_EQ(kGroupSeparator.unicode(), 29);
    EXPECT_EQ(kRecordSeparator.unicode(), 30);
    EXPECT_EQ(kUnitSeparator.unicode(), 31);
}

} // namespace
} // namespace kwx
