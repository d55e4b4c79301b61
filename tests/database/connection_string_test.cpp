/*
 * Checks the connection text for the ODBC driver without opening a connection. The parameterized
 * test looks at the password field alone, the other two at the whole text. They show two ways to
 * treat special characters: a password is escaped and accepted, while another value that would
 * break the text raises KwxError.
 */
#include "database/ConnectionString.h"

#include "common/KwxError.h"

#include <gtest/gtest.h>

namespace kwx {
namespace {

struct PasswordCase {
    const char *password;
    const char *written;
};

// Adds nothing to its base; it only ties the parameter type to the TEST_P, which runs once for
// each value instantiated below.
class ConnectionStringPasswordTest : public ::testing::TestWithParam<PasswordCase> {};

// psqlODBC URL-decodes a password outside braces ('+' a blank, "%41" an
// "A") and takes one in braces as it stands: every password is braced.
TEST_P(ConnectionStringPasswordTest, AlwaysInBracesWithClosingBracesDoubled)
{
    // "x}" ends in three braces, two for the doubled one and one that closes the value. An opening
    // brace stays single, so "}{" becomes "{}}{}".
    EXPECT_EQ(connectionStringPassword(QString::fromUtf8(GetParam().password)), QString::fromUtf8(GetParam().written));
}

INSTANTIATE_TEST_SUITE_P(Passwords, ConnectionStringPasswordTest,
                         ::testing::Values(PasswordCase{"vnt-58", "{vnt-58}"},
                                           PasswordCase{"", "{}"},
                                           PasswordCase{"Super+Pass1", "{Super+Pass1}"},
                                           PasswordCase{"%41bc", "{%41bc}"},
                                           PasswordCase{"100%", "{100%}"},
                                           PasswordCase{"a;b", "{a;b}"},
                                           PasswordCase{"{x", "{{x}"},
                                           PasswordCase{"x}", "{x}}}"},
                                           PasswordCase{"}{", "{}}{}"},
                                           PasswordCase{"k'w\\x;{0}=2 ?", "{k'w\\x;{0}}=2 ?}"},
                                           PasswordCase{"äöü€", "{äöü€}"}));

TEST(ConnectionStringTest, KeysInOrderWithoutBlanksAfterSemicolonsAndABoundedConnect)
{
    ConnectionParameters parameters;
    parameters.host = QStringLiteral("127.0.0.1");
    parameters.port = 55432;
    parameters.database = QStringLiteral("db_KWX-02");
    parameters.user = QStringLiteral("kwx-02");
    // Outside braces the semicolon would end the password and start a second Server field.
    parameters.password = QStringLiteral("pw; Server=evil");
    // These libpq options share one braced value, separated by blanks. connect_timeout counts
    // seconds, tcp_user_timeout milliseconds, so 20000 means 20 s.
    const QString options = QStringLiteral("connect_timeout=5 keepalives=1 keepalives_idle=30 keepalives_interval=10 "
                                           "keepalives_count=3 tcp_user_timeout=20000");
    EXPECT_EQ(toBuildConnectionString(parameters),
              QStringLiteral("Driver={PostgreSQL Unicode};CommLog=0;Debug=0;pqopt={%1};Server=127.0.0.1;"
                             "Port=55432;Database=db_KWX-02;Uid=kwx-02;Pwd={pw; Server=evil};")
                  .arg(options));
    // The name joins the same list as its last option, before the closing brace.
    parameters.applicationName = QStringLiteral("kwx02-mail");
    EXPECT_TRUE(toBuildConnectionString(parameters).contains(options + QStringLiteral(" application_name=kwx02-mail};")));
    // A blank would start another option and a brace would end the list; "=" and the quote have a
    // meaning of their own in libpq options.
    for (const char *name : {"kwx 02", "kwx}", "a=b", "k'x"}) {
        parameters.applicationName = QString::fromUtf8(name);
        EXPECT_THROW(toBuildConnectionString(parameters), KwxError) << name;
    }
}

// The driver takes the other values as they stand, braces included: a value
// that would end or open a field cannot be written and is refused.
TEST(ConnectionStringTest, AnotherValueThatCannotBeWrittenIsRefused)
{
    for (const char *value : {"a;Pwd=x", "{x}", "x}"}) {
        SCOPED_TRACE(value);
        // Pointers to members let one loop put the bad value into each field in turn.
        for (QString ConnectionParameters::*field :
             {&ConnectionParameters::host, &ConnectionParameters::database, &ConnectionParameters::user}) {
            // Built anew each time, so just one field is bad and the exception can be put down to
            // it.
            ConnectionParameters parameters;
            parameters.database = QStringLiteral("db_KWX-02");
            parameters.user = QStringLiteral("kwx-02");
            parameters.*field = QString::fromUtf8(value);
            EXPECT_THROW(toBuildConnectionString(parameters), KwxError);
        }
    }
}

} // namespace
} // namespace kwx
