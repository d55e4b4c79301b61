// Reading the web path and port of an existing Apache configuration.
#include "setup/ApacheConfiguration.h"

#include "setup/FixtureTree.h"

#include <gtest/gtest.h>

namespace kwx::setup {
namespace {

using test::FixtureTree;

// One row of the table: a configuration text and the two values expected after reading it. `name`
// becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct ReaderCase {
    const char *name;
    const char *configuration;
    const char *webPath;  // expected; the arguments start as "before/" and "before"
    const char *port;
};

class ApacheReaderTable : public ::testing::TestWithParam<ReaderCase> {};

// Both values are seeded before the call, so a row also shows when a directive was not taken: the
// reader has to leave the seed as it is. A web path that is read comes back with exactly one slash
// at its end, whether or not the file has one.
TEST_P(ApacheReaderTable, ReadsTheLastDirectiveOfEachKind)
{
    const ReaderCase &c = GetParam();
    FixtureTree tree;
    tree.write(QStringLiteral("/conf/httpd.conf"), c.configuration);
    QString webPath = QStringLiteral("before/");
    QString port = QStringLiteral("before");
    toGETApacheConf(tree.path(QStringLiteral("/conf/httpd.conf")), webPath, port, tree.root());
    EXPECT_EQ(webPath.toStdString(), c.webPath);
    EXPECT_EQ(port.toStdString(), c.port);
}

// In PortBeyondRangePassedOver the last Listen lines do not win: 65536 is above the highest port
// and "http" is no number, so 81 from the first line stays. NotTheFirstWord and
// WordOnlyStartsLikeDirective pin that a directive counts only as the whole first word of a line,
// so "ListenBacklog 511" gives no port.
INSTANTIATE_TEST_SUITE_P(
    Lines, ApacheReaderTable,
    ::testing::Values(
        ReaderCase{"QuotedDocumentRoot", "DocumentRoot \"/srv/www\"\n", "/srv/www/", "before"},
        ReaderCase{"DocumentRootWithSlashAndBlanks", "  DocumentRoot   /var/www/  \n", "/var/www/", "before"},
        ReaderCase{"BlanksInsideTheQuotesTrimmed", "DocumentRoot \" /srv/www \"\r\nListen\t8082 \r\n", "/srv/www/", "8082"},
        ReaderCase{"PlainPort", "Listen 8080\n", "before/", "8080"},
        // The port alone, as a browser address and Config.ini take it.
        ReaderCase{"AddressAndPort", "Listen 0.0.0.0:80\n", "before/", "80"},
        ReaderCase{"Ipv6AddressAndPort", "Listen [::]:8000\n", "before/", "8000"},
        ReaderCase{"PortAndProtocol", "Listen 8443 https\n", "before/", "8443"},
        ReaderCase{"IndentedCommentIgnored", "Listen 81\n   # Listen 82\n\t#DocumentRoot /x\n", "before/", "81"},
        ReaderCase{"LastWins", "DocumentRoot /a\nListen 1\nDocumentRoot /b\nListen 2\n", "/b/", "2"},
        ReaderCase{"PortBeyondRangePassedOver", "Listen 81\nListen 65536\nListen 127.0.0.1:http\n", "before/", "81"},
        ReaderCase{"NotTheFirstWord", "# x\nServerAlias Listen\nHeader DocumentRoot /x\n", "before/", "before"},
        ReaderCase{"WordOnlyStartsLikeDirective", "ListenBacklog 511\nDocumentRootX /y\n", "before/", "before"},
        ReaderCase{"DirectiveCaseIgnored", "documentroot /c\nLISTEN 99\n", "/c/", "99"},
        ReaderCase{"ContinuationLine", "DocumentRoot \\\n  /cont\n", "/cont/", "before"},
        ReaderCase{"NothingGiven", "ServerName example\n", "before/", "before"}),
    [](const ::testing::TestParamInfo<ReaderCase> &info) { return std::string(info.param.name); });

// A file that cannot be opened must not clear what the caller already holds, so its defaults
// survive.
TEST(ApacheReader, AnUnreadableFileLeavesBothValues)
{
    FixtureTree tree;
    QString webPath = QStringLiteral("/kept/");
    QString port = QStringLiteral("80");
    toGETApacheConf(tree.path(QStringLiteral("/missing.conf")), webPath, port, tree.root());
    EXPECT_EQ(webPath, QStringLiteral("/kept/"));
    EXPECT_EQ(port, QStringLiteral("80"));
}

// Debian: Listen in ports.conf, DocumentRoot in a site file, both reached
// through Include lines; ssl's Listen 443 counts only while mod_ssl is loaded.
TEST(ApacheReader, FollowsDebianIncludes)
{
    FixtureTree tree;
    tree.copyFixture(QStringLiteral("debian-apache"), QString());
    QString webPath;
    QString port;
    toGETApacheConf(tree.path(QStringLiteral("/etc/apache2/apache2.conf")), webPath, port, tree.root());
    EXPECT_EQ(webPath, QStringLiteral("/srv/kwx/www/"));
    EXPECT_EQ(port, QStringLiteral("8081"));

    // The module is loaded only after the first read, so the same tree gives 8081 without it and
    // 443 with it. The second call has to read the files again for that.
    tree.write(QStringLiteral("/etc/apache2/mods-enabled/ssl.load"),
               "LoadModule ssl_module /usr/lib/apache2/modules/mod_ssl.so\n");
    toGETApacheConf(tree.path(QStringLiteral("/etc/apache2/apache2.conf")), webPath, port, tree.root());
    EXPECT_EQ(port, QStringLiteral("443"));
}

TEST(ApacheReader, IncludesAbsolutePathsBelowTheRootAndFoldersInNameOrder)
{
    FixtureTree tree;
    tree.write(QStringLiteral("/etc/web/main.conf"),
               "ServerRoot \"/etc/web\"\nInclude /etc/web/parts\nIncludeOptional missing/*.conf\nInclude main.conf\n");
    tree.write(QStringLiteral("/etc/web/parts/b.conf"), "DocumentRoot /from-b\n");
    tree.write(QStringLiteral("/etc/web/parts/a.conf"), "DocumentRoot /from-a\nListen 8000\n");
    QString webPath;
    QString port;
    // main.conf includes itself: the depth limit ends the recursion.
    toGETApacheConf(tree.path(QStringLiteral("/etc/web/main.conf")), webPath, port, tree.root());
    EXPECT_EQ(webPath, QStringLiteral("/from-b/"));
    EXPECT_EQ(port, QStringLiteral("8000"));
}

// The alias module is loaded and ssl is not. The first block negates a loaded module, named here
// by its source file, so Listen 1 is skipped; the second negates a missing one, so Listen 2
// counts. In the last block the inner condition holds but the outer does not, so 3 is skipped, and
// closing the inner block must not reopen the outer one, so 4 is skipped too. The port ends as 2.
TEST(ApacheReader, NegatedAndNestedModuleBlocks)
{
    FixtureTree tree;
    tree.write(QStringLiteral("/c.conf"),
               "LoadModule alias_module modules/mod_alias.so\n"
               "<IfModule !mod_alias.c>\nListen 1\n</IfModule>\n"
               "<IfModule !ssl_module>\nListen 2\n</IfModule>\n"
               "<IfModule ssl_module>\n<IfModule alias_module>\nListen 3\n</IfModule>\nListen 4\n</IfModule>\n");
    QString webPath;
    QString port;
    toGETApacheConf(tree.path(QStringLiteral("/c.conf")), webPath, port, tree.root());
    EXPECT_EQ(port, QStringLiteral("2"));
}

} // namespace
} // namespace kwx::setup
