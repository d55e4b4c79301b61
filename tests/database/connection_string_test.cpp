#include "database/ConnectionString.h"

#include <gtest/gtest.h>

namespace kwx {
namespace {

struct ValueCase {
    const char *value;
    const char *written;
};

class ConnectionStringValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ConnectionStringValueTest, WrapsOnlyWhatNeedsItAndDoublesClosingBraces)
{
    EXPECT_EQ(connectionStringValue(QString::fromUtf8(GetParam().value)), QString::fromUtf8(GetParam().written));
}

INSTANTIATE_TEST_SUITE_P(Values, ConnectionStringValueTest,
                         ::testing::Values(ValueCase{"vnt-58", "vnt-58"},
                                           ValueCase{"", ""},
                                           ValueCase{"a;b", "{a;b}"},
                                           ValueCase{"a=b", "{a=b}"},
                                           ValueCase{"a b", "{a b}"},
                                           ValueCase{"{x", "{{x}"},
                                           ValueCase{"x}", "{x}}}"},
                                           ValueCase{"}{", "{}}{}"},
                                           ValueCase{"p'w\"d\\", "p'w\"d\\"},
                                           ValueCase{"k'w\\x;{0}=2 ?", "{k'w\\x;{0}}=2 ?}"},
                                           ValueCase{"tab\there", "{tab\there}"},
                                           ValueCase{"äöü€", "äöü€"}));

TEST(ConnectionStringTest, KeysInOrderWithoutBlanksAfterSemicolons)
{
    ConnectionParameters parameters;
    parameters.host = QStringLiteral("127.0.0.1");
    parameters.port = 55432;
    parameters.database = QStringLiteral("db_KWX-02");
    parameters.user = QStringLiteral("kwx-02");
    parameters.password = QStringLiteral("pw; Server=evil");
    EXPECT_EQ(toBuildConnectionString(parameters),
              QStringLiteral("Driver={PostgreSQL Unicode};CommLog=0;Debug=0;Server=127.0.0.1;Port=55432;Database=db_KWX-02;Uid=kwx-02;"
                             "Pwd={pw; Server=evil};"));
}

} // namespace
} // namespace kwx
