// The error-log lines that carry a device text (a reply's hex notation) or
// a stored setting of a group (the dongle's address and port) show it
// exactly as it came (printableText: a backslash doubled, what is not
// printable ASCII escaped), whatever "%N" it holds.
#include "LinkHarness.h"

#include "common/HexNotation.h"
#include "common/PrintableText.h"
#include "support/PlaceholderTexts.h"

#include <gtest/gtest.h>

#include <functional>

namespace kwx::test {
namespace {

class DeviceTextLinesTest : public ::testing::Test, public LinkHarness {
protected:
    QStringList lines() const { return errorLog().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts); }
};

TEST_F(DeviceTextLinesTest, EachLineShowsTheTextItCarriesExactly)
{
    struct Line {
        const char *name;
        // Makes the line for the text `text`; answers the line expected.
        std::function<QString(const QString &text)> make;
    };
    const QList<Line> cases{
        {"reply byte that is no hex token",
         [](const QString &text) {
             toConvertCmdChr2ANY(kCmdToDecimal, text, kFilterNone);
             return QStringLiteral("toConvertCmdChr2ANY, 0, Out Of Range : ") + printableText(text);
         }},
        {"hex number beyond 16 bits",
         [](const QString &text) {
             toConvertHex2Dec(QStringLiteral("FFFFF") + text);
             return QStringLiteral("toConvertHex2Dec, 0, Out Of Range ( Min. : 0, Max. : 65535 ) : FFFFF") + printableText(text);
         }},
        {"hex digits that are not",
         [](const QString &text) {
             toConvertHex2Bin(text);
             return QStringLiteral("toConvertHex2Bin, 0, Out Of Range ( Min. : 0, Max. : 65535 ) : ") + printableText(text);
         }},
        {"dongle address and port",
         [this](const QString &text) {
             link->toStartIPD(QStringLiteral("10.0.0.") + text, QStringLiteral("40") + text, storedDigest, false);
             tick();
             return QStringLiteral("toConnectTCP, 5, Invalid procedure call or argument : not an IPv4 address and port : ")
                    + printableText(QStringLiteral("10.0.0.") + text) + QStringLiteral(" : ")
                    + printableText(QStringLiteral("40") + text);
         }},
    };
    const QStringList texts = placeholderTexts(QStringLiteral("\\%1") + QChar(1) + QStringLiteral("\u00e9\U0001F300"));
    for (const Line &line : cases) {
        for (const QString &text : texts) {
            SCOPED_TRACE(std::string(line.name) + " with " + text.toStdString());
            clock.advanceMs(60000);
            const qsizetype before = lines().size();
            const QString expected = line.make(text);
            const QStringList fresh = lines().mid(before);
            ASSERT_EQ(fresh.size(), 1) << fresh.join('\n').toStdString();
            EXPECT_EQ(fresh[0], expected);
        }
    }
}

} // namespace
} // namespace kwx::test
