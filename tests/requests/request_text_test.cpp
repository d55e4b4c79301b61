// The text forms of a request: taken item, sub-requests, fields and the
// parameter checks every handler relies on.
#include "common/PrintableText.h"
#include "common/TextHelpers.h"
#include "requests/RequestDispatch.h"
#include "requests/RequestText.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <set>

namespace kwx {
namespace {

// The separators are kept as QStrings so the inputs below can be joined with +. GS divides a taken
// item into request id, user and input, RS ends a sub-request inside that input, and US divides
// the fields of one sub-request.
const QString GS(kGroupSeparator);
const QString RS(kRecordSeparator);
const QString US(kUnitSeparator);

TEST(RequestText, TakenItemSplitsAtGroupSeparatorsAndAGroupSeparatorInTheInputCutsIt)
{
    const TakenRequest plain = splitTakenRequest(QStringLiteral("R1") + GS + QStringLiteral("admin") + GS + QStringLiteral("in"));
    EXPECT_EQ(plain.requestId, QStringLiteral("R1"));
    EXPECT_EQ(plain.userId, QStringLiteral("admin"));
    EXPECT_EQ(plain.input, QStringLiteral("in"));
    // The fourth piece, "b", is dropped and not joined back to the input, so an input can never
    // carry a GS of its own.
    const TakenRequest cut = splitTakenRequest(QStringLiteral("R1") + GS + QStringLiteral("u") + GS + QStringLiteral("a") + GS + QStringLiteral("b"));
    EXPECT_EQ(cut.input, QStringLiteral("a"));
    // Pieces that are not there come back empty, so a one-piece item still gives a usable result.
    const TakenRequest shortItem = splitTakenRequest(QStringLiteral("R1"));
    EXPECT_EQ(shortItem.userId, QString());
    EXPECT_EQ(shortItem.input, QString());
}

// A sub-request counts once its RS has arrived: "a" RS "trailing" gives one entry. Two separators
// in a row give an empty entry between them, so later sub-requests keep their position.
TEST(RequestText, SubRequestsEndAtRecordSeparatorsAndTrailingTextIsIgnored)
{
    struct Case {
        QString input;
        QStringList expected;
    } cases[] = {
        {QString(), {}},
        {QStringLiteral("no separator"), {}},
        {QStringLiteral("a") + RS, {QStringLiteral("a")}},
        {QStringLiteral("a") + RS + QStringLiteral("trailing"), {QStringLiteral("a")}},
        {QStringLiteral("a") + RS + RS + QStringLiteral("b") + RS, {QStringLiteral("a"), QString(), QStringLiteral("b")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(subRequestsOf(c.input), c.expected) << c.input.toStdString();
}

// The code is cut by position from the whole text, not from field 0. With a field 0 one character
// short, as in "000FDT01", the fifth character of the cut is the unit separator itself, and the
// result is marked as not well formed. Field 1 is skipped, but it has to be there.
TEST(RequestText, CodeIsCharactersFiveToNineAndParametersStartAtFieldTwo)
{
    struct Case {
        QString text;
        QString code;
        QStringList parameters;
        bool wellFormed;
    } cases[] = {
        {QStringLiteral("0000FDT01") + US + QStringLiteral("x") + US + QStringLiteral("01") + US + QStringLiteral("02"),
         QStringLiteral("FDT01"), {QStringLiteral("01"), QStringLiteral("02")}, true},
        {QStringLiteral("abcd0x004") + US + US + QStringLiteral("5"), QStringLiteral("0x004"), {QStringLiteral("5")}, true},
        {QStringLiteral("0000FDT09") + US + QStringLiteral("x"), QStringLiteral("FDT09"), {}, true},
        {QStringLiteral("0000FDT09"), QStringLiteral("FDT09"), {}, false},                       // no field 1
        {QStringLiteral("000FDT01") + US + US + QStringLiteral("1"), QStringLiteral("DT01") + US, {QStringLiteral("1")}, false},
        // Field 0 longer than the code: the code is still characters 5 to 9.
        {QStringLiteral("0000FDT011") + US + US + QStringLiteral("1"), QStringLiteral("FDT01"), {QStringLiteral("1")}, true},
        {QStringLiteral("0000FDT03/web-4.2") + US + QStringLiteral("-") + US + QStringLiteral("1"), QStringLiteral("FDT03"),
         {QStringLiteral("1")}, true},
        {QStringLiteral("0000fdt01") + US + US, QStringLiteral("fdt01"), {QString()}, true},
    };
    for (const Case &c : cases) {
        const SubRequest parsed = parseSubRequest(c.text);
        EXPECT_EQ(parsed.code, c.code) << c.text.toStdString();
        EXPECT_EQ(parsed.parameters, c.parameters) << c.text.toStdString();
        EXPECT_EQ(parsed.wellFormed, c.wellFormed) << c.text.toStdString();
    }
}

// Zero is the answer for refused text as well as for "0", so a caller needs one comparison. "001"
// fails on its length although its number is in range, and "17" fails on the maximum of 16.
TEST(RequestText, LevelsAreOneOrTwoDigitsInRange)
{
    struct Case {
        const char *text;
        int maximum;
        int level;
    } cases[] = {
        {"1", 30, 1},   {"01", 30, 1},  {"30", 30, 30}, {"9", 9, 9},     {"0", 30, 0},   {"00", 30, 0},
        {"31", 30, 0},  {"001", 30, 0}, {"+1", 30, 0},  {"-1", 30, 0},   {" 1", 30, 0},  {"1 ", 30, 0},
        {"", 30, 0},    {"1a", 30, 0},  {"01; DROP", 30, 0}, {"１", 30, 0}, {"2", 1, 0},    {"17", 16, 0},
    };
    // Decoding as UTF-8 turns the full-width digit into a single character, which must still be
    // refused because it is not an ASCII digit.
    for (const Case &c : cases)
        EXPECT_EQ(levelParameter(QString::fromUtf8(c.text), c.maximum), c.level) << c.text;
}

TEST(RequestText, RequestIdsArePrintableAndLeaveRoomForTheLongestMarkerNumbers)
{
    // The marker column holds 25: the id and up to nine digits.
    EXPECT_TRUE(isRequestIdText(QStringLiteral("2015013009050712")));
    // Sixteen characters is the limit, since 16 and nine digits fill the 25 of the column; the 17
    // characters of the next line are one too many.
    EXPECT_TRUE(isRequestIdText(QString(16, QLatin1Char('x'))));
    EXPECT_FALSE(isRequestIdText(QStringLiteral("20150130090507123")));
    EXPECT_FALSE(isRequestIdText(QString(25, QLatin1Char('x'))));
    EXPECT_FALSE(isRequestIdText(QString(26, QLatin1Char('x'))));
    EXPECT_FALSE(isRequestIdText(QString()));
    EXPECT_FALSE(isRequestIdText(QStringLiteral("R") + RS + QStringLiteral("1")));
    // This character is printable in Latin-1 but lies outside ASCII, which is enough to refuse the
    // id.
    EXPECT_FALSE(isRequestIdText(QStringLiteral("R\xe9")));
    // Temperatures may have leading zeros up to four characters; a fifth character or a sign is
    // refused.
    EXPECT_TRUE(isTemperatureText(QStringLiteral("0999")));
    EXPECT_FALSE(isTemperatureText(QStringLiteral("01000")));
    EXPECT_FALSE(isTemperatureText(QStringLiteral("+300")));
}

TEST(RequestText, HostileTextIsShownEscapedAndTwoTextsNeverLookAlike)
{
    struct Case {
        QString text;
        const char *shown;
    } cases[] = {
        {QStringLiteral("R1 ~x"), "R1 ~x"},
        {QStringLiteral("X") + GS + QStringLiteral("admin"), "X\\x1dadmin"},
        {QStringLiteral("a") + RS + US + QChar(0) + QChar(127) + QChar(10), "a\\x1e\\x1f\\x00\\x7f\\x0a"},
        {QStringLiteral("X\\x1dadmin"), "X\\\\x1dadmin"},  // the escape's own text
        {QStringLiteral("adm\u00efn\u20ac"), "adm\\xefn\\u20ac"},
        {QString(), ""},
    };
    for (const Case &c : cases) {
        const QString shown = printableText(c.text);
        EXPECT_EQ(shown, QString::fromLatin1(c.shown)) << c.shown;
        EXPECT_TRUE(isPrintableAscii(shown)) << c.shown;
    }
    EXPECT_NE(printableText(QStringLiteral("X") + GS), printableText(QStringLiteral("X\\x1d")));
}

TEST(RequestDispatchTable, EveryCodeIsDistinctFiveCharactersAndHasAHandler)
{
    std::set<std::string> codes;
    // The row is bound by reference because the lookup below is compared by address: it has to
    // find this very row, not one with equal content.
    for (const RequestCode &row : requestCodes()) {
        EXPECT_EQ(strlen(row.code), 5u) << row.code;
        // insert answers false in its second member when the code is already in the set, which is
        // how a duplicate shows.
        EXPECT_TRUE(codes.insert(row.code).second) << row.code;
        EXPECT_NE(row.handler, nullptr) << row.code;
        EXPECT_EQ(findRequestCode(QLatin1String(row.code)), &row);
    }
    // The lookup is case-sensitive. parseSubRequest passes "fdt01" on unchanged and well formed,
    // so it is this lookup that turns it down.
    EXPECT_EQ(findRequestCode(QStringLiteral("fdt01")), nullptr);
    EXPECT_EQ(findRequestCode(QStringLiteral("FDT10")), nullptr);
    EXPECT_EQ(findRequestCode(QString()), nullptr);
}

} // namespace
} // namespace kwx
